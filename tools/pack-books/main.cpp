// veltra-pack-books [--books PROGRAM] SOURCE_ROOT OUTPUT.run
#include <cstdio>
#include <string>
#include <vector>

#include "pack_books.h"
#include "veltra_cli.h"

namespace {

constexpr const char* kUsage =
    "usage: veltra-pack-books [--books PROGRAM] SOURCE_ROOT OUTPUT.run\n"
    "       veltra-pack-books --help | --version\n"
    "  Packs the library folders below SOURCE_ROOT (SOURCE_ROOT/English/...) into a\n"
    "  books-collection installer. PROGRAM is the installer program to carry them\n"
    "  (default: $VELTRA_BOOKS_PROGRAM, else the one built with this tool).\n";

// Status 2 is for a wrong command line; failures while finding the program or packing end with 1.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string books;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // As the last argument, "--books" has no value; it then falls through to the unknown option
    // branch below.
    if (arg == "--books" && i + 1 < argc) {
      books = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      return PrintVersion("veltra-pack-books");
    } else if (arg.size() > 1 && arg.front() == '-') {
      std::fprintf(stderr, "veltra-pack-books: unknown option %s\n", arg.c_str());
      return Usage();
    } else {
      args.push_back(arg);
    }
  }
  // Exactly the source root and the output, in that order; their place among the options does not
  // matter.
  if (args.size() != 2) return Usage();

  const std::string program = FindBooksProgram(books);
  if (program.empty()) {
    // The hint to use --books is shown only when it was not given; otherwise the message names the
    // path that failed, since a requested program is not replaced by a default.
    std::fprintf(stderr, "veltra-pack-books: the installer program \"books\" was not found%s\n",
                 books.empty() ? "; give it with --books" : (": " + books).c_str());
    return 1;
  }
  TPackResult result;
  std::string error;
  // Warnings only go to stderr: packing continues and the exit status stays as it was.
  auto warn = [](const std::string& text) {
    std::fprintf(stderr, "veltra-pack-books: %s\n", text.c_str());
  };
  if (!PackBooks(args[0], args[1], program, &result, &error, warn)) {
    std::fprintf(stderr, "veltra-pack-books: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s: %d files, %llu bytes, packed into %llu bytes\n", args[1].c_str(), result.files,
              result.bytes, result.outputBytes);
  return 0;
}
