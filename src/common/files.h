#pragma once
// File and folder helpers shared by both programs.
// Paths are UTF-8 byte strings as the file system takes them.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "common/arrays.h"

// Whole file as bytes; a missing or unreadable file, or one that is not a regular file
// (a pipe, a folder), gives empty text.
std::string ReadWholeFile(const std::string& path);

// Writes content as the new whole file. The path is trimmed; a path over 260 characters
// fails with "Filename too long: " + CR + path in *error. Missing folders are created and
// a read-only file is replaced. The new content reaches the disk (temporary file, fsync,
// rename) before the call returns, so a crash never leaves half a file behind.
bool WriteWholeFile(const std::string& path, std::string_view content,
                    std::string* error = nullptr);

// Makes a file writable for its owner (the nearest thing to clearing its attributes).
bool ClearFileAttributes(const std::string& path);
bool IsReadOnlyFile(const std::string& path);

// Packed DOS date-time values (date in the high word, time in the low word, local time,
// two-second resolution).
constexpr uint32_t kLibraryDocumentDosTime = 725191000;  // 25 Sep 2001 17:10:48
std::optional<std::time_t> DosDateTimeToTime(uint32_t packed);
uint32_t TimeToDosDateTime(std::time_t t);          // 0 for times a DOS value cannot hold
uint32_t FileDosDateTime(const std::string& path);  // 0 when the file does not exist
bool SetFileDosDateTime(const std::string& path, uint32_t packed);

// The time stamp that marks documents of the distributed library.
bool SetLibraryTimeStamp(const std::string& path);
bool IsLibraryDocument(const std::string& path);

bool FileExists(const std::string& path);    // a regular file (or a link to one)
bool FolderExists(const std::string& path);  // a folder (or a link to one)
bool MakeFolders(const std::string& path);   // the folder and every missing parent
int64_t FileSize(const std::string& path);   // -1 when missing

// Folder listings. Listing order is by name, compared ignoring ASCII case then by bytes,
// so results do not depend on the file system's order.
// Sub-folders of a folder as full paths ("." and ".." skipped).
TStringArray SubFolders(const std::string& folder);
// Files of one folder (not recursive) whose lower-cased extension without its dot occurs
// as a substring of filter; an empty filter lists every file. Full paths.
TStringArray FilesByExtension(const std::string& folder, std::string_view filter);
// Whether the tree below folder holds a file whose lower-cased extension (with its dot)
// occurs in extensions. Names beginning with "." are skipped; depth first, stops at the
// first match.
bool TreeHasExtension(const std::string& folder, std::string_view extensions);

// Lower-cased extension with its dot ("" when there is none).
std::string FileExtension(std::string_view path);
std::string FileNameOf(std::string_view path);    // last path element
std::string FolderOf(std::string_view path);      // everything up to the last "/", with it
std::string WithTrailingSlash(std::string path);  // folder paths carry one trailing "/"

// Compare ignoring case: ASCII letters folded to lower case, then bytes.
int CompareIgnoringCase(std::string_view a, std::string_view b);
bool EqualIgnoringCase(std::string_view a, std::string_view b);
// The one lower-casing of the programs: ASCII letters only, every other byte unchanged.
inline char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
std::string AsciiLower(std::string_view s);
// Trim: removes every byte up to and including the blank (0x00-0x20) at both ends.
std::string TrimBlanks(std::string_view s);
