/*
 * Turns command-line paths into absolute folders and files, and filters found files by glob.
 * ResolvePaths checks each argument with stat and stops at the first failure, leaving earlier
 * results in paths. Standard input is copied to a file in a fresh temporary folder, which the
 * TSearchPaths destructor removes, so the object must outlive the search. KeptByGlobs relies on
 * the trailing slash that ResolvePaths gives folders.
 */
#include "search_paths.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/files.h"
#include "veltra/documents/conversion.h"

namespace {

std::string Absolute(const std::string& path) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec).lexically_normal();
  return ec ? path : absolute.string();
}

bool ReadStandardInput(std::string& text) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) return true;
    // A signal can interrupt the read before any data arrives; that is no failure, so the read is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    text.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

// Removes the whole temporary folder, not just the file in it. The error code overload reports a
// failed removal without throwing from the destructor.
TSearchPaths::~TSearchPaths() {
  if (standardInput.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(standardInput).parent_path(), ec);
}

bool StandardInputIsData() {
  struct stat st {};
  return fstat(STDIN_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode));
}

bool ResolvePaths(const std::vector<std::string>& args, int codePage, bool english,
                  TSearchPaths& paths, std::string& error) {
  for (const std::string& arg : args) {
    if (arg == "-") {
      // Standard input can be read to its end only once, so a repeated "-" is skipped.
      if (!paths.standardInput.empty()) continue;
      std::string text;
      if (!ReadStandardInput(text)) {
        error = std::string(kStandardInputName) + ": " + std::strerror(errno);
        return false;
      }
      const char* tmp = std::getenv("TMPDIR");
      std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/veltra-search.XXXXXX";
      if (!mkdtemp(folder.data())) {
        error = folder + ": " + std::strerror(errno);
        return false;
      }
      // Set before the file is written, so that the destructor also removes the folder when
      // conversion or writing fails.
      paths.standardInput = folder + "/standard-input.txt";
      if (IsUtf8Text(text)) text = Utf8TextForLibrary(text, codePage, english);
      if (!WriteWholeFile(paths.standardInput, text)) {
        error = paths.standardInput + ": " + std::strerror(errno);
        return false;
      }
      paths.files.push_back(paths.standardInput);
      continue;
    }
    struct stat st {};
    if (::stat(arg.c_str(), &st) != 0) {
      error = arg + ": " + std::strerror(errno);
      return false;
    }
    if (S_ISDIR(st.st_mode))
      paths.folders.push_back(WithTrailingSlash(Absolute(arg)));
    else
      paths.files.push_back(Absolute(arg));
  }
  return true;
}

bool KeptByGlobs(const std::string& file, const TStringArray& folders, const TStringArray& globs) {
  if (globs.empty()) return true;
  std::string below = file;
  // The longest matching folder wins: with /a/ and /a/b/, the file /a/b/c.txt is matched as c.txt.
  // A file below none of them keeps its full path.
  for (const std::string& folder : folders)
    if (file.starts_with(folder) && file.size() - folder.size() < below.size())
      below = file.substr(folder.size());
  const std::string name = below.substr(below.rfind('/') + 1);
  bool anyInclude = false, included = false;
  for (const std::string& glob : globs) {
    const bool exclude = glob.starts_with('!');
    const std::string pattern = exclude ? glob.substr(1) : glob;
    const std::string& subject = pattern.find('/') == std::string::npos ? name : below;
    const bool match = fnmatch(pattern.c_str(), subject.c_str(), 0) == 0;
    if (exclude && match) return false;
    if (!exclude) {
      anyInclude = true;
      included = included || match;
    }
  }
  // With only "!" globs, whatever they did not exclude is kept.
  return !anyInclude || included;
}
