/*
 * Answers the command line, prepares a new library and hands over to the window, with the early
 * exits placed before QApplication is made.
 */
#include <QApplication>
#include <cstdio>
#include <string_view>

#include "common/program_folder.h"
#include "common/window_start.h"
#include "veltra/library/library_paths.h"
#include "veltra/shell/app_state.h"
#include "veltra/shell/first_start.h"
#include "veltra/shell/startup.h"
#include "veltra/shell/veltra_app.h"
#include "veltra/widgets/pictures.h"
#include "veltra_cli.h"

namespace {

constexpr const char* kUsage =
    "usage: veltra [--uninstall | /u]\n"
    "       veltra --help | --version\n"
    "Opens the research library window. --uninstall (or /u) removes Veltra's settings and\n"
    "data, closes its other windows and ends; the books stay.\n";

}  // namespace

int main(int argc, char* argv[]) {
  bool uninstall = false;
  const int status =
      AnswerWindowCommandLine(argc, argv, "veltra", kUsage, [&](std::string_view arg) {
        // The assignment runs just when the argument is recognised, so the answer given back and
        // the flag agree.
        return IsUninstallArgument(std::string(arg)) && (uninstall = true);
      });
  // Zero or more is the exit code of a run that ends here; a negative status means go on.
  if (status >= 0) return status;
  if (!DisplayAvailable(argc, argv, "veltra")) return 1;
  // An installed Veltra starts a new library with the sample library; the start-up runs it.
  if (!uninstall) PlaceSampleLibrary(PackageFilesFolder(ProgramFilePath()), LibraryRoot());
  TWindowStartGuard guard(argc, argv, "veltra");
  QApplication app(argc, argv);
  guard.Release();
  QApplication::setApplicationName("Veltra");
  QApplication::setOrganizationName("Korvanta");
  QApplication::setApplicationVersion("218");
  QApplication::setWindowIcon(QIcon(ShellPixmap("bookshelves", TPictureLook::Normal, 64)));
  QStringList arguments = QApplication::arguments();
  // The first entry is the program's name; RunVeltra gets what follows it, so the removal argument
  // stands first.
  if (!arguments.isEmpty()) arguments.removeFirst();
  return RunVeltra(app, arguments);
}
