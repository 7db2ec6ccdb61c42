#include "veltra/online/safe_paths.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "common/files.h"

namespace {

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return {};
  return resolved;
}

// lstat reports a dangling link as existing, so StaysInside stops at the link instead of treating
// its name as still free.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// "/a" gives "/", and a name without a slash gives empty text, which ends the walk in StaysInside
// with a refusal.
std::string ParentOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool HasControlCharacter(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

bool IsLibraryName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && TrimBlanks(name) == name &&
         name.find_first_of("/\\;") == std::string_view::npos && !HasControlCharacter(name);
}

bool IsSafeRelativePath(std::string_view relative) {
  if (TrimBlanks(relative).empty()) return false;
  // A name that carries terminal escapes or line breaks is nobody's book title.
  if (HasControlCharacter(relative)) return false;
  if (relative[0] == '/' || relative[0] == '\\') return false;
  std::size_t start = 0;
  bool first = true;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view element = relative.substr(start, end - start);
    if (TrimBlanks(element) == "..") return false;
    // "C:", "http:", "file:" all put a colon in the first element.
    if (first && element.find(':') != std::string_view::npos) return false;
    first = false;
    start = end + 1;
  }
  return true;
}

bool StaysInside(const std::string& root, const std::string& path) {
  std::string realRoot = RealPath(root);
  if (realRoot.empty()) return false;
  // The closing slash keeps "/lib2/x" from matching the root "/lib"; a root of "/" already has it.
  if (realRoot.back() != '/') realRoot += '/';
  // The deepest part of the path that exists decides; what is still to be created below it
  // holds no links.
  std::string probe = path;
  while (!probe.empty() && !Exists(probe)) probe = ParentOf(probe);
  if (probe.empty()) return false;
  std::string real = RealPath(probe);  // empty for a dangling link
  if (real.empty()) return false;
  if (real.back() != '/') real += '/';
  return real.compare(0, realRoot.size(), realRoot) == 0;
}

std::string SafeJoin(const std::string& root, const std::string& base, std::string_view relative) {
  if (!IsSafeRelativePath(relative)) return {};
  std::string joined = WithTrailingSlash(base);
  for (char c : relative) joined += c == '\\' ? '/' : c;
  if (!StaysInside(root, joined)) return {};
  return joined;
}
