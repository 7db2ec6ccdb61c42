#pragma once
// Builds a books-collection installer: a copy of the installer program with the collection
// appended (the file list and one bzip2 stream per file).
#include <functional>
#include <string>

struct TPackResult {
  int files = 0;
  unsigned long long bytes = 0;        // the files' own sizes
  unsigned long long outputBytes = 0;  // the finished installer
};

// The installer program to copy: requested when given, else $VELTRA_BOOKS_PROGRAM, else the
// one built with this tool, else "books" next to the running program. Empty when none exists.
std::string FindBooksProgram(const std::string& requested = {});

// Packs every file below sourceRoot's library folders (sourceRoot/English/...) into output.
// Files directly in sourceRoot and names beginning with "." are left out (reported through
// warn). The output is written under a temporary name and renamed when complete, so a
// failed run never leaves a half installer behind.
bool PackBooks(const std::string& sourceRoot, const std::string& output,
               const std::string& booksProgram, TPackResult* result, std::string* error,
               const std::function<void(const std::string&)>& warn = {});
