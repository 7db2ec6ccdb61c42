#include <QApplication>
#include <cstdio>
#include <string_view>

#include "books/books_form.h"
#include "common/program_folder.h"
#include "veltra_cli.h"

namespace {

constexpr const char* kUsage =
    "usage: books\n"
    "       books --help | --version\n"
    "Installs the books carried in this program file into the Veltra library folder.\n";

// -1: go on and open the window; else the exit status. Answered before QApplication exists,
// so that --help needs no display and a mistyped option installs nothing.
int AnswerCommandLine(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    bool valueFollows = false;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") return PrintVersion("books");
    if (IsQtOption(arg, &valueFollows)) {
      i += valueFollows ? 1 : 0;
      continue;
    }
    std::fprintf(stderr, "books: %s %s\n",
                 arg.starts_with('-') ? "unknown option" : "unexpected argument", argv[i]);
    std::fputs(kUsage, stderr);
    return 2;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status = AnswerCommandLine(argc, argv); status >= 0) return status;
  QApplication app(argc, argv);
  TForm1 form(ProgramFilePath());
  QObject::connect(&form, &TForm1::Finished, &app, &QApplication::quit, Qt::QueuedConnection);
  form.show();
  const int status = app.exec();
  // Scripts that run the installer learn that files are missing.
  return form.Failed() ? 1 : status;
}
