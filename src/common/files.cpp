/*
 * Reads, writes, stamps and lists files through POSIX calls, with the path and case helpers this
 * needs. Failure comes back as a plain value such as empty text, false, 0 or -1, so an empty
 * result from ReadWholeFile may also mean an unreadable file. WriteWholeFile fills a temporary
 * file beside the target and renames it over the target, so readers see the old content or the
 * new, not a mixture. Time stamps are handled as packed DOS date and time in local time. Folder
 * listings all come from ListFolder, which fixes their order.
 */
#include "common/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

std::string ReadWholeFile(const std::string& path) {
  // Regular files only, opened without blocking: a pipe or device named as a document
  // must not hang the caller.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st;
  std::string out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // Only a hint for the allocation; the loop reads to the end even if the file has grown since.
    out.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    while (true) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      // A read interrupted by a signal has delivered nothing and is repeated, not taken for the
      // end.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

namespace {

// write may accept only part of the data, so the loop carries on behind what was taken.
bool WriteAll(int fd, std::string_view content) {
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// A replaced file keeps its permissions, made writable for its owner; a new file gets the
// usual ones.
mode_t NewFileMode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return (st.st_mode & 07777) | S_IWUSR;
  // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives 0644,
  // one of 077 gives 0600.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0644 & ~mask;
}

// Makes the rename itself last through a power failure. A failure here is ignored, as the file is
// already in place.
void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

bool WriteWholeFile(const std::string& rawPath, std::string_view content, std::string* error) {
  const std::string path = TrimBlanks(rawPath);
  auto fail = [&](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  if (path.size() > 260) return fail("Filename too long: \r" + path);
  if (path.empty() || path.back() == '/') return fail("Cannot write " + path);
  const std::string folder = FolderOf(path);
  if (!folder.empty() && !MakeFolders(folder)) return fail("Cannot create folder " + folder);

  // In the target's own folder, because rename works only within one file system.
  std::string temp = path + ".tmpXXXXXX";
  // mkstemp replaces the X's in temp and creates the file for its owner alone, hence the mode set
  // right after.
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail("Cannot write " + path + ": " + std::strerror(errno));
  ::fchmod(fd, NewFileMode(path));
  // Synced before the rename, so that after a crash the name does not stand for data that never
  // reached the disk.
  bool ok = WriteAll(fd, content) && ::fsync(fd) == 0;
  // close comes first in the expression so that it runs even when writing failed.
  ok = (::close(fd) == 0) && ok;
  if (ok) {
    // A read-only target is replaced, not written through: rename needs only the folder.
    ok = ::rename(temp.c_str(), path.c_str()) == 0;
  }
  if (!ok) {
    // Kept because unlink may change errno before the message is built.
    int saved = errno;
    ::unlink(temp.c_str());
    return fail("Cannot write " + path + ": " + std::strerror(saved));
  }
  SyncFolder(folder);
  return true;
}

// Adds the owner's write permission and keeps the others: 0444 becomes 0644.
bool ClearFileAttributes(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return ::chmod(path.c_str(), st.st_mode | S_IWUSR) == 0;
}

// Looks at the permission bits, not at what this process may do. A file that cannot be examined
// counts as not read-only.
bool IsReadOnlyFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// The date half holds 7 bits of year since 1980, 4 of month and 5 of day; the time half 5 bits of
// hour, 6 of minute and 5 of seconds halved. A time half of 0x3A10 gives 7, 16 and 16 * 2, or
// 07:16:32.
std::optional<std::time_t> DosDateTimeToTime(uint32_t packed) {
  const uint32_t date = packed >> 16;
  const uint32_t time = packed & 0xFFFF;
  std::tm tm{};
  tm.tm_year = static_cast<int>((date >> 9) + 1980 - 1900);
  tm.tm_mon = static_cast<int>(((date >> 5) & 15)) - 1;
  tm.tm_mday = static_cast<int>(date & 31);
  tm.tm_hour = static_cast<int>(time >> 11);
  tm.tm_min = static_cast<int>((time >> 5) & 63);
  tm.tm_sec = static_cast<int>((time & 31) * 2);
  // The bit fields can hold values no clock shows, such as month 0 or 15, hour 31 or second 62.
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 59)
    return std::nullopt;
  // Lets mktime work out whether daylight saving time applies.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

uint32_t TimeToDosDateTime(std::time_t t) {
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return 0;
  const int year = tm.tm_year + 1900;
  // Seven bits of year reach from 1980 to 1980 + 127; 0 stands for a time that cannot be packed.
  if (year < 1980 || year > 2107) return 0;
  const uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) |
                        (static_cast<uint32_t>(tm.tm_mon + 1) << 5) |
                        static_cast<uint32_t>(tm.tm_mday);
  // Odd seconds are rounded down, so 33 comes back as 32. A leap second is held to 59, since 60
  // would pack to a value that DosDateTimeToTime refuses.
  const uint32_t time = (static_cast<uint32_t>(tm.tm_hour) << 11) |
                        (static_cast<uint32_t>(tm.tm_min) << 5) |
                        static_cast<uint32_t>(std::min(tm.tm_sec, 59) / 2);
  return (date << 16) | time;
}

uint32_t FileDosDateTime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return TimeToDosDateTime(st.st_mtime);
}

bool SetFileDosDateTime(const std::string& path, uint32_t packed) {
  auto t = DosDateTimeToTime(packed);
  if (!t) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time as it is; only the modification time changes.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = *t;
  times[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool SetLibraryTimeStamp(const std::string& path) {
  return SetFileDosDateTime(path, kLibraryDocumentDosTime);
}

// A stamp set by SetLibraryTimeStamp compares equal because both directions go through the same
// local time conversion.
bool IsLibraryDocument(const std::string& path) {
  return FileDosDateTime(path) == kLibraryDocumentDosTime;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolders(const std::string& path) {
  if (FolderExists(path)) return true;
  std::error_code ec;
  fs::create_directories(path, ec);
  // The final state decides, not ec, so a folder made meanwhile by another process counts as
  // success.
  return FolderExists(path);
}

// -1 keeps a missing or non-regular file apart from an empty one, which gives 0.
int64_t FileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

namespace {

struct TEntry {
  std::string name;
  bool isFolder;
};

// One folder's entries (links followed), sorted by name ignoring case.
std::vector<TEntry> ListFolder(const std::string& folder) {
  std::vector<TEntry> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return entries;
  const std::string base = WithTrailingSlash(folder);
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // Links whose target is gone fail here and are left out.
    if (::stat((base + name).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      entries.push_back({name, true});
    else if (S_ISREG(st.st_mode))
      entries.push_back({name, false});
  }
  ::closedir(dir);
  // readdir promises no order, so sorting keeps results the same from run to run.
  std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
    return CompareIgnoringCase(a.name, b.name) < 0;
  });
  return entries;
}

}  // namespace

TStringArray SubFolders(const std::string& folder) {
  TStringArray result;
  const std::string base = WithTrailingSlash(folder);
  for (const TEntry& e : ListFolder(folder))
    if (e.isFolder) result.push_back(base + e.name);
  return result;
}

TStringArray FilesByExtension(const std::string& folder, std::string_view filter) {
  TStringArray result;
  const std::string base = WithTrailingSlash(folder);
  for (const TEntry& e : ListFolder(folder)) {
    if (e.isFolder) continue;
    std::string ext = FileExtension(e.name);
    if (!ext.empty()) ext.erase(0, 1);
    // ext is lower case without its dot and is searched for as a substring, so filter must be in
    // lower case. An empty filter takes every file.
    if (filter.empty() || filter.find(ext) != std::string_view::npos)
      result.push_back(base + e.name);
  }
  return result;
}

namespace {

bool TreeHasExtensionAt(const std::string& folder, std::string_view extensions, int depth) {
  if (depth > 64) return false;  // a link loop
  const std::string base = WithTrailingSlash(folder);
  const std::vector<TEntry> entries = ListFolder(folder);
  // Files are checked before any subfolder is entered, so a match near the top avoids deeper
  // listings. Names starting with a dot are skipped in both loops.
  for (const TEntry& e : entries) {
    if (e.name[0] == '.' || e.isFolder) continue;
    const std::string ext = FileExtension(e.name);
    // ext keeps its dot here, unlike in FilesByExtension, so extensions must list ".txt" and not
    // "txt".
    if (!ext.empty() && extensions.find(ext) != std::string_view::npos) return true;
  }
  for (const TEntry& e : entries)
    if (e.isFolder && e.name[0] != '.' && TreeHasExtensionAt(base + e.name, extensions, depth + 1))
      return true;
  return false;
}

}  // namespace

bool TreeHasExtension(const std::string& folder, std::string_view extensions) {
  return TreeHasExtensionAt(folder, extensions, 0);
}

// Looks only at the file name, so a dot in a folder name does not count. The dot is part of the
// result: "a.tar.GZ" gives ".gz".
std::string FileExtension(std::string_view path) {
  const std::string name = FileNameOf(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  return AsciiLower(std::string_view(name).substr(dot));
}

std::string FileNameOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Keeps the slash, so that FolderOf and FileNameOf joined give the path back: "a/b.txt" splits
// into "a/" and "b.txt".
std::string FolderOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// An empty path becomes "/", the root.
std::string WithTrailingSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// Bytes compare as unsigned, so those from 0x80 up sort after ASCII. When one text begins the
// other, the shorter comes first: "Ab" before "abc".
int CompareIgnoringCase(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(AsciiLower(a[i]));
    const auto y = static_cast<unsigned char>(AsciiLower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareIgnoringCase(a, b) == 0;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// Drops every byte up to 0x20 at both ends, line ends and control bytes included. The unsigned
// casts above keep bytes from 0x80 up from counting as negative and being trimmed too.
std::string TrimBlanks(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return std::string(s.substr(b, e - b));
}
