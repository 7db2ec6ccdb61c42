#pragma once
// Paths that come from outside (a server's file record, a picture link inside a document)
// are joined to local folders only through these checks, so that a hostile record such as
// "../../.profile" cannot write outside the library.
#include <string>
#include <string_view>

// Bytes below 32 (NUL, line breaks, escapes) or DEL.
bool HasControlCharacter(std::string_view text);

// A library's name as a plain folder name of the library root: not empty, not "." or "..",
// no separator, no ";" (queue entries carry it), no control character, no surrounding blanks.
bool IsLibraryName(std::string_view name);

// A relative path that stays below the folder it is joined to: not empty, not absolute, no
// ".." element, no drive prefix or scheme ("C:", "http:"), no control character. Backslashes
// and slashes both separate elements.
bool IsSafeRelativePath(std::string_view relative);

// base + relative with "/" separators, or empty text when relative is not safe or the
// result leads (through a symbolic link, or a dangling one) out of root. base is a folder at
// or below root; both carry a trailing "/".
std::string SafeJoin(const std::string& root, const std::string& base, std::string_view relative);
inline std::string SafeJoin(const std::string& root, std::string_view relative) {
  return SafeJoin(root, root, relative);
}

// Whether an existing or future path lies inside root once every symbolic link on the way
// is followed.
bool StaysInside(const std::string& root, const std::string& path);
