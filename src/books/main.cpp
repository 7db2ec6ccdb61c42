/*
 * Answers the command line and checks for a display before it makes the application, then shows
 * one form until that reports it has finished.
 */
#include <QApplication>
#include <cstdio>
#include <string_view>

#include "books/books_form.h"
#include "common/program_folder.h"
#include "common/window_start.h"
#include "veltra_cli.h"

namespace {

constexpr const char* kUsage =
    "usage: books\n"
    "       books --help | --version\n"
    "Installs the books carried in this program file into the Veltra library folder.\n";

}  // namespace

int main(int argc, char** argv) {
  if (const int status = AnswerWindowCommandLine(argc, argv, "books", kUsage,
                                                 [](std::string_view) { return false; });
      status >= 0)
    return status;
  if (!DisplayAvailable(argc, argv, "books")) return 1;
  TWindowStartGuard guard(argc, argv, "books");
  QApplication app(argc, argv);
  guard.Release();
  TForm1 form(ProgramFilePath());
  // Queued, so that quit runs from the event loop once the code that emitted Finished has
  // returned; before exec has started the loop, quit would have no effect.
  QObject::connect(&form, &TForm1::Finished, &app, &QApplication::quit, Qt::QueuedConnection);
  form.show();
  const int status = app.exec();
  // Scripts that run the installer learn that files are missing.
  return form.Failed() ? 1 : status;
}
