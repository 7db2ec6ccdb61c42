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

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: veltra-sample-library [--books PROGRAM] [--bible PROGRAM] [--tree FOLDER] "
               "OUTPUT.run\n"
               "  --tree FOLDER  also keep the library folders in FOLDER (which must not exist)\n");
  return 2;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "veltra-sample-library: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::string books, bible = "bible", tree, output;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--books" || arg == "--bible" || arg == "--tree") && i + 1 < argc) {
      (arg == "--books" ? books : arg == "--bible" ? bible : tree) = argv[++i];
    } else if (arg.empty() || arg.front() == '-' || !output.empty()) {
      return Usage();
    } else {
      output = arg;
    }
  }
  if (output.empty()) return Usage();

  const std::string program = FindBooksProgram(books);
  if (program.empty()) return Fail("the installer program \"books\" was not found");
  std::string error;
  const std::string text = RunBibleProgram(bible, &error);
  if (text.empty()) return Fail(error.empty() ? bible + " printed nothing" : error);
  std::vector<TBibleBook> parsed;
  if (!ParseBibleText(text, &parsed, &error)) return Fail(error);

  QTemporaryDir scratch;
  if (tree.empty()) {
    if (!scratch.isValid()) return Fail("cannot make a temporary folder");
    tree = scratch.path().toStdString();
  } else if (FolderExists(tree) || FileExists(tree)) {
    return Fail(tree + " already exists");
  }
  if (!WriteBibleLibrary(parsed, tree, &error)) return Fail(error);
  TPackResult result;
  if (!PackBooks(tree, output, program, &result, &error)) return Fail(error);
  std::printf("%s: %d books, %llu bytes, packed into %llu bytes\n", output.c_str(), result.files,
              result.bytes, result.outputBytes);
  return 0;
}
