/*
 * Finds the folder of the program's data by trying the environment, the executable's own place and
 * the user's home; the first match wins.
 */
#include "common/program_folder.h"

#include <unistd.h>

#include <cstdlib>

#include "common/files.h"

std::string ProgramFilePath() {
  char buf[4096];
  // readlink adds no terminating zero, so the length it returns has to bound the string.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string ProgramFolder() {
  if (const char* home = std::getenv("VELTRA_HOME"); home && *home) return WithTrailingSlash(home);
  const std::string exeFolder = FolderOf(ProgramFilePath());
  if (!exeFolder.empty() && FolderExists(exeFolder + "Library")) return exeFolder;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
    return WithTrailingSlash(data) + "veltra/";
  const char* userHome = std::getenv("HOME");
  return WithTrailingSlash(userHome ? userHome : "") + ".local/share/veltra/";
}
