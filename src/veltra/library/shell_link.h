#pragma once
// Shortcut files (".lnk") in the public binary shell-link format, so that a library folder
// with its shortcut bookshelves moves between systems. We write what a shortcut to a
// folder needs and read what other systems' tools write: ANSI and Unicode strings, the
// link-info local path and the relative path. Paths are UTF-8 with "/" separators.
#include <cstdint>
#include <string>
#include <string_view>

struct TShellLink {
  std::string localBasePath;  // link info: local base path plus the common path suffix
  std::string description;    // NAME_STRING
  std::string relativePath;   // RELATIVE_PATH, as stored ("\" separators kept)
  std::string workingDir;
  std::string arguments;
  uint32_t fileAttributes = 0;
};

// The parts of a shortcut file's bytes; false for anything that is not a whole, well-formed
// shortcut (then the link is left as far as it was read).
bool ParseShellLink(std::string_view bytes, TShellLink& link);
// The bytes of a shortcut holding link's parts.
std::string BuildShellLink(const TShellLink& link);

// The target of a shortcut file: the local path when it exists, else the relative path
// taken from the shortcut's folder when that exists, else the first of the two that the
// shortcut holds. A missing, unreadable or damaged file gives empty text.
std::string ResolveShellLink(const std::string& linkPath);

// When target exists as a file or folder, writes a shortcut to it into folder, named
// linkName plus ".lnk" (unless it already ends so), replacing a file of that name. The
// target's folder is the working directory. False when nothing was written.
bool CreateShellLink(const std::string& target, const std::string& arguments,
                     const std::string& linkName, const std::string& folder,
                     const std::string& description);

// The target of a shortcut through the "QuickLinks" cache of the settings store: a cached
// target that no longer exists is resolved again and stored.
std::string ResolveQuickLink(const std::string& linkPath);
// Drops a shortcut's cached target, when the shortcut is deleted or written anew.
void ForgetQuickLink(const std::string& linkPath);
