#include <QApplication>
#include <cstdio>
#include <string_view>

#include "common/program_folder.h"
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

// -1: go on and open the window; else the exit status. Answered before QApplication exists,
// so that --help needs no display and a mistyped option opens no window.
int AnswerCommandLine(int argc, char* argv[], bool* uninstall) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    bool valueFollows = false;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") return PrintVersion("veltra");
    if (IsUninstallArgument(std::string(arg))) {
      *uninstall = true;
      continue;
    }
    if (IsQtOption(arg, &valueFollows)) {
      i += valueFollows ? 1 : 0;
      continue;
    }
    std::fprintf(stderr, "veltra: %s %s\n",
                 arg.starts_with('-') ? "unknown option" : "unexpected argument", argv[i]);
    std::fputs(kUsage, stderr);
    return 2;
  }
  return -1;
}

}  // namespace

int main(int argc, char* argv[]) {
  bool uninstall = false;
  if (const int status = AnswerCommandLine(argc, argv, &uninstall); status >= 0) return status;
  // An installed Veltra starts a new library with the sample library; the start-up runs it.
  if (!uninstall) PlaceSampleLibrary(SharedDataFolder(ProgramFilePath()), LibraryRoot());
  QApplication app(argc, argv);
  QApplication::setApplicationName("Veltra");
  QApplication::setOrganizationName("Korvanta");
  QApplication::setApplicationVersion("218");
  QApplication::setWindowIcon(QIcon(ShellPixmap("bookshelves", TPictureLook::Normal, 64)));
  QStringList arguments = QApplication::arguments();
  if (!arguments.isEmpty()) arguments.removeFirst();
  return RunVeltra(app, arguments);
}
