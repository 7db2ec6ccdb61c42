#include "veltra/shell/veltra_app.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>

#include "veltra/shell/main_form.h"

namespace {

int signalPipe[2] = {-1, -1};

void OnCloseSignal(int) {
  const char byte = 1;
  // Only async-signal-safe work here; the window reacts in its own loop.
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[0], &byte, 1);
}

}  // namespace

void InstallCloseSignals(Tmainform* form) {
  static QSocketNotifier* notifier = nullptr;
  if (!notifier) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
    notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
      char byte;
      [[maybe_unused]] const ssize_t n = ::read(signalPipe[1], &byte, 1);
    });
    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
  }
  // The window closes as its Close command does; with no window left, the program quits.
  QObject::connect(notifier, &QSocketNotifier::activated, form, [form] { form->CloseWindow(); });
}

int RunVeltra(QApplication& app, const QStringList& arguments) {
  Tmainform form(arguments);
  if (form.UninstallMode()) {
    form.FinishUninstall();
    return 0;
  }
  InstallCloseSignals(&form);
  form.show();
  return app.exec();
}
