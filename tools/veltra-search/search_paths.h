#pragma once
// The paths veltra-search is given: folders, books named one by one, and standard input,
// which is kept for the search in a file of its own until the program ends.
#include <string>
#include <vector>

#include "common/arrays.h"

struct TSearchPaths {
  TStringArray folders;       // absolute, with a trailing "/"
  TStringArray files;         // absolute
  std::string standardInput;  // the file that holds it; empty when it is not read
  TSearchPaths() = default;
  TSearchPaths(const TSearchPaths&) = delete;
  TSearchPaths& operator=(const TSearchPaths&) = delete;
  ~TSearchPaths();
};

// The name standard input is listed by.
inline constexpr const char* kStandardInputName = "(standard input)";

// Whether standard input is a pipe or a file, to be read when no path is given.
bool StandardInputIsData();

// Sorts args into paths; "-" reads standard input, as one book in plain text: converted from
// UTF-8 when it is UTF-8 (as for files), in the library's code page otherwise. False with
// error "PATH: reason" for a path that does not exist or cannot be read.
bool ResolvePaths(const std::vector<std::string>& args, int codePage, bool english,
                  TSearchPaths& paths, std::string& error);

// Whether a file found below one of the folders is kept by the globs: those without "!" (if
// any) must match one, those with "!" none. A glob with "/" is matched against the path
// below the folder, any other against the file's name.
bool KeptByGlobs(const std::string& file, const TStringArray& folders, const TStringArray& globs);
