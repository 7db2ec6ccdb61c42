// The "QuickLinks" cache of resolved shortcuts, kept in the settings store.
#include "common/files.h"
#include "veltra/library/shell_link.h"
#include "veltra/settings/settings_store.h"

namespace {

bool Exists(const std::string& path) {
  return !path.empty() && (FileExists(path) || FolderExists(path));
}

}  // namespace

std::string ResolveQuickLink(const std::string& linkPath) {
  const std::string key = std::string(kRegRoot) + "\\QuickLinks";
  const std::string name = AsciiLower(TrimBlanks(linkPath));
  std::string target = ReadRegString(key, name, "");
  if (!Exists(target)) {
    const std::string resolved = ResolveShellLink(TrimBlanks(linkPath));
    // Every write reaches the disk; a dangling shortcut must not cost one per listing.
    if (resolved != target) WriteRegString(key, name, resolved);
    target = resolved;
  }
  return target;
}

void ForgetQuickLink(const std::string& linkPath) {
  DeleteRegValue(std::string(kRegRoot) + "\\QuickLinks", AsciiLower(TrimBlanks(linkPath)));
}
