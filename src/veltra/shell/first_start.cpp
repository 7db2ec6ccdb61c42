/*
 * Works out the package's folder from the program's path and puts its installer into an empty
 * library; an empty result from the first function makes the second do nothing.
 */
#include "veltra/shell/first_start.h"

#include <filesystem>
#include <system_error>

#include "common/files.h"

namespace fs = std::filesystem;

std::string PackageFilesFolder(const std::string& programFile) {
  if (programFile.empty()) return {};
  const fs::path bin = fs::path(programFile).parent_path();
  const fs::path folder = bin.parent_path() / "lib" / "veltra";
  std::error_code ec;
  // "/usr/bin/veltra" leads to "/usr/lib/veltra/"; a program whose folder is not named "bin" gets
  // empty text.
  if (bin.filename() != "bin" || !fs::is_directory(folder, ec)) return {};
  return WithTrailingSlash(folder.string());
}

bool PlaceSampleLibrary(const std::string& packageFolder, const std::string& libraryRoot) {
  if (packageFolder.empty() || libraryRoot.empty()) return false;
  const std::string source = WithTrailingSlash(packageFolder) + kSampleLibraryInstaller;
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) return false;
  // A missing root passes, while a single empty folder inside it is enough to stop the copy.
  if (fs::exists(libraryRoot, ec) && !fs::is_empty(libraryRoot, ec)) return false;
  fs::create_directories(libraryRoot, ec);
  if (ec) return false;
  // Copied under another name first: the start-up must never run half a file.
  const std::string target = WithTrailingSlash(libraryRoot) + kSampleLibraryInstaller;
  const std::string part = target + ".part";
  if (!fs::copy_file(source, part, fs::copy_options::overwrite_existing, ec)) return false;
  fs::permissions(part,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  ec);
  // Both names are in one folder, so the rename needs no second copy of the data.
  fs::rename(part, target, ec);
  if (ec) fs::remove(part, ec);
  return fs::is_regular_file(target, ec);
}
