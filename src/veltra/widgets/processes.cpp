#include "veltra/widgets/processes.h"

#include <QDesktopServices>
#include <QEventLoop>
#include <QProcess>
#include <QUrl>

#include "common/files.h"
#include "common/program_folder.h"
#include "common/qt_text.h"

int RunAndWait(const std::string& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.setInputChannelMode(QProcess::ForwardedInputChannel);
  QEventLoop loop;
  bool ended = false;
  QObject::connect(&process, &QProcess::finished, &loop, [&] {
    ended = true;
    loop.quit();
  });
  // A program that fails to start never emits finished, so this handler must end the wait. Other
  // errors are left alone here, as a crash still brings finished.
  QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) {
      ended = true;
      loop.quit();
    }
  });
  process.start(PathToQString(program), arguments);
  // start() may report failure at once, before the loop runs; quit() would then have no effect and
  // exec() would wait forever, hence the flag.
  if (!ended) loop.exec();
  if (process.error() == QProcess::FailedToStart) return -1;
  if (process.exitStatus() != QProcess::NormalExit) return -1;
  return process.exitCode();
}

bool ShellOpen(const std::string& pathOrUrl) {
  const QString text = PathToQString(pathOrUrl);
  QUrl url;
  if (FileExists(pathOrUrl) || FolderExists(pathOrUrl))
    url = PathToUrl(pathOrUrl);
  else
    url = QUrl::fromUserInput(text);
  return QDesktopServices::openUrl(url);
}

bool OpenInTextEditor(const std::string& path) {
  for (const char* variable : {"VISUAL", "EDITOR"}) {
    const QString editor = qEnvironmentVariable(variable).trimmed();
    if (editor.isEmpty()) continue;
    QStringList command = QProcess::splitCommand(editor);
    if (command.isEmpty()) continue;
    const QString program = command.takeFirst();
    command << PathToQString(path);
    if (QProcess::startDetached(program, command)) return true;
  }
  return QDesktopServices::openUrl(PathToUrl(path));
}

bool StartNewInstance() {
  return QProcess::startDetached(PathToQString(ProgramFilePath()), {});
}
