// veltra-sample-library [--books PROGRAM] [--bible PROGRAM] [--tree FOLDER] OUTPUT.run
// Builds the sample library from the King James text of the "bible" program and packs it
// into a books-collection installer.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <string>
#include <vector>

#include "common/files.h"
#include "pack_books.h"
#include "sample_library.h"
#include "veltra_cli.h"

namespace {

constexpr const char* kUsage =
    "usage: veltra-sample-library [--books PROGRAM] [--bible PROGRAM] [--tree FOLDER] OUTPUT.run\n"
    "       veltra-sample-library --help | --version\n"
    "  Builds the King James Bible printed by PROGRAM (default \"bible\") into a books\n"
    "  installer.\n"
    "  --tree FOLDER  also keep the library folders in FOLDER (which must not exist)\n";

// Bad arguments end with status 2 and the usage text on stderr; failures of the work itself go
// through Fail and end with 1.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "veltra-sample-library: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string books, bible = "bible", tree, output;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      return PrintVersion("veltra-sample-library");
    } else if ((arg == "--books" || arg == "--bible" || arg == "--tree") && i + 1 < argc) {
      (arg == "--books" ? books : arg == "--bible" ? bible : tree) = argv[++i];
    } else if (arg == "--books" || arg == "--bible" || arg == "--tree") {
      // Reached only when the option is the last argument, since the branch above takes whatever
      // follows it, even a word beginning with "-".
      std::fprintf(stderr, "veltra-sample-library: %s needs a value\n", arg.c_str());
      return Usage();
    } else if (!arg.empty() && arg.front() == '-') {
      std::fprintf(stderr, "veltra-sample-library: unknown option %s\n", arg.c_str());
      return Usage();
    } else if (arg.empty() || !output.empty()) {
      // One output name is accepted: a second one, or an empty argument, ends here.
      return Usage();
    } else {
      output = arg;
    }
  }
  if (output.empty()) return Usage();
  QCoreApplication app(argc, argv);

  const std::string program = FindBooksProgram(books);
  if (program.empty()) return Fail("the installer program \"books\" was not found");
  std::string error;
  const std::string text = RunBibleProgram(bible, &error);
  // RunBibleProgram returns an empty text both when it fails and when the program succeeds without
  // output. Only a failure sets error, so an empty error means nothing was printed.
  if (text.empty()) return Fail(error.empty() ? bible + " printed nothing" : error);
  std::vector<TBibleBook> parsed;
  if (!ParseBibleText(text, &parsed, &error)) return Fail(error);

  // Lives until main returns and then deletes its folder, so it must stay in this scope: PackBooks
  // still reads the files from there.
  QTemporaryDir scratch;
  if (tree.empty()) {
    if (!scratch.isValid()) return Fail("cannot make a temporary folder");
    tree = scratch.path().toStdString();
  } else if (FolderExists(tree) || FileExists(tree)) {
    // PackBooks takes every file below the library folders, so files already in an existing folder
    // would end up in the installer too.
    return Fail(tree + " already exists");
  }
  // Creates the English/ level below tree that PackBooks expects as a library folder.
  if (!WriteBibleLibrary(parsed, tree, &error)) return Fail(error);
  TPackResult result;
  if (!PackBooks(tree, output, program, &result, &error)) return Fail(error);
  std::printf("%s: %d books, %llu bytes, packed into %llu bytes\n", output.c_str(), result.files,
              result.bytes, result.outputBytes);
  return 0;
}
