#include "veltra/library/shell_link.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "common/code_pages.h"
#include "common/files.h"
#include "common/path_text.h"

namespace {

constexpr uint32_t kHeaderSize = 0x4C;
constexpr unsigned char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
enum : uint32_t {
  kHasIdList = 0x1,
  kHasLinkInfo = 0x2,
  kHasName = 0x4,
  kHasRelativePath = 0x8,
  kHasWorkingDir = 0x10,
  kHasArguments = 0x20,
  kHasIconLocation = 0x40,
  kIsUnicode = 0x80,
};
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeArchive = 0x20;
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr uint32_t kLinkInfoHeaderWithUnicode = 0x24;

std::optional<uint32_t> U32At(std::string_view b, size_t at) {
  if (at > b.size() || b.size() - at < 4) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::optional<uint16_t> U16At(std::string_view b, size_t at) {
  if (at > b.size() || b.size() - at < 2) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return uint16_t(p[0] | p[1] << 8);
}

// The Unicode fields carry names byte for byte: a byte that is not part of valid UTF-8 is a
// lone surrogate U+DC80..U+DCFF there (the escape other programs use for such names), so a
// shelf whose name is not UTF-8 is found again. A leading U+FEFF is a character, not a mark.
std::string Utf16ToUtf8(const char16_t* units, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      out += static_cast<char>(c & 0xFF);
      continue;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string Utf16LeToUtf8(std::string_view bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = char16_t(static_cast<unsigned char>(bytes[2 * i]) |
                        static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  return Utf16ToUtf8(units.data(), units.size());
}

// "ANSI" strings are in the writer's code page. Tools on this system write UTF-8 there;
// anything that is not valid UTF-8 is taken as Windows-1252, the common Western page.
std::string AnsiToUtf8(std::string_view bytes) {
  if (IsUtf8(bytes)) return std::string(bytes);
  return CodePageToUtf8(bytes, 1252);
}

// A NUL-terminated string that must end before limit.
std::optional<std::string_view> AnsiZAt(std::string_view b, size_t at, size_t limit) {
  if (at >= limit || limit > b.size()) return std::nullopt;
  const size_t end = b.find('\0', at);
  if (end == std::string_view::npos || end >= limit) return std::nullopt;
  return b.substr(at, end - at);
}

std::optional<std::string> UnicodeZAt(std::string_view b, size_t at, size_t limit) {
  if (limit > b.size()) return std::nullopt;
  for (size_t i = at; i + 1 < limit; i += 2)
    if (b[i] == '\0' && b[i + 1] == '\0') return Utf16LeToUtf8(b.substr(at, i - at));
  return std::nullopt;
}

bool ParseLinkInfo(std::string_view b, size_t start, size_t size, TShellLink& link) {
  const size_t end = start + size;
  const auto headerSize = U32At(b, start + 4);
  const auto flags = U32At(b, start + 8);
  const auto localOffset = U32At(b, start + 16);
  const auto suffixOffset = U32At(b, start + 24);
  if (!headerSize || !flags || !localOffset || !suffixOffset) return false;
  if (*headerSize < 0x1C || *headerSize > size) return false;
  if (!(*flags & kVolumeIdAndLocalBasePath)) return true;  // a network share: nothing local
  std::string base, suffix;
  if (*headerSize >= kLinkInfoHeaderWithUnicode) {
    const auto localUnicode = U32At(b, start + 0x1C);
    const auto suffixUnicode = U32At(b, start + 0x20);
    if (!localUnicode || !suffixUnicode) return false;
    const auto l = UnicodeZAt(b, start + *localUnicode, end);
    if (!l) return false;
    base = *l;
    if (*suffixUnicode != 0) {
      const auto s = UnicodeZAt(b, start + *suffixUnicode, end);
      if (!s) return false;
      suffix = *s;
    }
  } else {
    const auto l = AnsiZAt(b, start + *localOffset, end);
    if (!l) return false;
    base = AnsiToUtf8(*l);
    if (*suffixOffset != 0) {
      const auto s = AnsiZAt(b, start + *suffixOffset, end);
      if (!s) return false;
      suffix = AnsiToUtf8(*s);
    }
  }
  link.localBasePath = base + suffix;
  return true;
}

void PutU16(std::string& out, uint16_t v) {
  out += char(v & 0xFF);
  out += char(v >> 8);
}

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

std::u16string ToUtf16(const std::string& bytes) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < bytes.size();) {
    unsigned code = 0;
    size_t length = DecodeUtf8(p + i, bytes.size() - i, code);
    // Only the shortest form of a character is one: an overlong form, an encoded surrogate
    // or a code point past U+10FFFF is bytes of a name, escaped one by one like any other.
    static constexpr unsigned kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (length > 0 && (code < kLeast[length] || (code >= 0xD800 && code < 0xE000) ||
                       code > 0x10FFFF))
      length = 0;
    if (length == 0) {
      out += static_cast<char16_t>(0xDC00 | p[i++]);
    } else if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
    i += length;
  }
  return out;
}

void PutUnicodeZ(std::string& out, const std::string& utf8) {
  for (char16_t u : ToUtf16(utf8)) PutU16(out, u);
  PutU16(out, 0);
}

// Counted UTF-16 string of the string-data section; false when it is too long to count.
bool PutCounted(std::string& out, const std::string& utf8) {
  const std::u16string units = ToUtf16(utf8);
  if (units.size() > 0xFFFF) return false;
  PutU16(out, static_cast<uint16_t>(units.size()));
  for (char16_t u : units) PutU16(out, u);
  return true;
}

std::string LinkInfoBytes(const std::string& path) {
  // Header, then a volume id for a fixed drive without a label, then the ANSI and the
  // Unicode forms of the path; readers of either kind find it.
  const std::string ansi = Utf8ToCodePage(path, 1252);
  const uint32_t volumeOffset = kLinkInfoHeaderWithUnicode;
  const uint32_t volumeSize = 0x11;
  const uint32_t localOffset = volumeOffset + volumeSize;
  const uint32_t suffixOffset = localOffset + static_cast<uint32_t>(ansi.size()) + 1;
  const uint32_t localUnicodeOffset = suffixOffset + 1;
  std::string body;
  PutU32(body, 0x10);  // volume id size
  PutU32(body, 3);     // fixed drive
  PutU32(body, 0);     // serial number
  PutU32(body, 0x10);  // label offset
  body += '\0';        // empty label
  body += ansi;
  body += '\0';
  body += '\0';  // empty common path suffix
  PutUnicodeZ(body, path);
  const uint32_t suffixUnicodeOffset =
      localUnicodeOffset + static_cast<uint32_t>(ToUtf16(path).size() + 1) * 2;
  PutU16(body, 0);  // empty Unicode suffix
  std::string out;
  PutU32(out, kLinkInfoHeaderWithUnicode + static_cast<uint32_t>(body.size()));
  PutU32(out, kLinkInfoHeaderWithUnicode);
  PutU32(out, kVolumeIdAndLocalBasePath);
  PutU32(out, volumeOffset);
  PutU32(out, localOffset);
  PutU32(out, 0);  // no network link
  PutU32(out, suffixOffset);
  PutU32(out, localUnicodeOffset);
  PutU32(out, suffixUnicodeOffset);
  return out + body;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool Exists(const std::string& path) {
  return !path.empty() && (FileExists(path) || FolderExists(path));
}

}  // namespace

bool ParseShellLink(std::string_view b, TShellLink& link) {
  const auto headerSize = U32At(b, 0);
  if (!headerSize || *headerSize != kHeaderSize || b.size() < kHeaderSize) return false;
  if (b.substr(4, 16) != std::string_view(reinterpret_cast<const char*>(kLinkClsid), 16))
    return false;
  const uint32_t flags = *U32At(b, 20);
  link.fileAttributes = *U32At(b, 24);
  size_t pos = kHeaderSize;
  if (flags & kHasIdList) {
    const auto size = U16At(b, pos);
    if (!size || b.size() - pos - 2 < *size) return false;
    pos += 2 + *size;
  }
  if (flags & kHasLinkInfo) {
    const auto size = U32At(b, pos);
    if (!size || *size < 0x1C || b.size() - pos < *size) return false;
    if (!ParseLinkInfo(b, pos, *size, link)) return false;
    pos += *size;
  }
  const bool unicode = flags & kIsUnicode;
  std::string* const fields[] = {&link.description, &link.relativePath, &link.workingDir,
                                 &link.arguments, nullptr};
  const uint32_t fieldFlags[] = {kHasName, kHasRelativePath, kHasWorkingDir, kHasArguments,
                                 kHasIconLocation};
  for (int i = 0; i < 5; ++i) {
    if (!(flags & fieldFlags[i])) continue;
    const auto count = U16At(b, pos);
    if (!count) return false;
    pos += 2;
    const size_t bytes = unicode ? size_t(*count) * 2 : *count;
    if (b.size() - pos < bytes) return false;
    const std::string_view data = b.substr(pos, bytes);
    if (fields[i]) *fields[i] = unicode ? Utf16LeToUtf8(data) : AnsiToUtf8(data);
    pos += bytes;
  }
  // Extra data blocks may follow; a shortcut to a folder needs none of them.
  return true;
}

std::string BuildShellLink(const TShellLink& link) {
  uint32_t flags = kHasLinkInfo | kIsUnicode;
  if (!link.description.empty()) flags |= kHasName;
  if (!link.relativePath.empty()) flags |= kHasRelativePath;
  if (!link.workingDir.empty()) flags |= kHasWorkingDir;
  if (!link.arguments.empty()) flags |= kHasArguments;
  std::string out;
  PutU32(out, kHeaderSize);
  out.append(reinterpret_cast<const char*>(kLinkClsid), 16);
  PutU32(out, flags);
  PutU32(out, link.fileAttributes);
  out.append(24, '\0');  // creation, access and write times: unknown
  PutU32(out, 0);        // file size
  PutU32(out, 0);        // icon index
  PutU32(out, 1);        // shown in a normal window
  out.append(12, '\0');  // hot key and reserved fields
  out += LinkInfoBytes(link.localBasePath);
  for (const std::string* s :
       {&link.description, &link.relativePath, &link.workingDir, &link.arguments})
    if (!s->empty() && !PutCounted(out, *s)) return {};
  PutU32(out, 0);  // end of the extra data
  return out;
}

std::string ResolveShellLink(const std::string& linkPath) {
  // Shortcuts are a few hundred bytes; a large file is not one of ours to read whole.
  const int64_t size = FileSize(linkPath);
  if (size <= 0 || size > (1 << 20)) return {};
  TShellLink link;
  if (!ParseShellLink(ReadWholeFile(linkPath), link)) return {};
  std::string local;
  if (!link.localBasePath.empty() && link.localBasePath.front() == '/')
    local = WithoutTrailingSlashes(link.localBasePath);
  std::string relative;
  if (!link.relativePath.empty()) {
    std::string rel = link.relativePath;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    if (!rel.starts_with('/')) rel = FolderOf(linkPath) + rel;
    relative = WithoutTrailingSlashes(CleanPath(rel));
  }
  if (Exists(local)) return local;
  if (Exists(relative)) return relative;
  if (!local.empty()) return local;
  if (!relative.empty()) return relative;
  return WithoutTrailingSlashes(link.localBasePath);
}

bool CreateShellLink(const std::string& target, const std::string& arguments,
                     const std::string& linkName, const std::string& folder,
                     const std::string& description) {
  const std::string path = WithoutTrailingSlashes(target);
  if (!Exists(path) || TrimBlanks(linkName).empty()) return false;
  TShellLink link;
  link.localBasePath = path;
  link.fileAttributes = FolderExists(path) ? kAttributeDirectory : kAttributeArchive;
  link.arguments = arguments;
  link.description = description;
  link.workingDir = WithoutTrailingSlashes(FolderOf(path));
  // The relative path lets the library folder and its shelves move together.
  std::string rel = RelativePath(folder, path);
  if (!rel.starts_with("..")) rel = "./" + rel;
  std::replace(rel.begin(), rel.end(), '/', '\\');
  link.relativePath = rel;
  const std::string bytes = BuildShellLink(link);
  if (bytes.empty()) return false;
  // A name such as "Essays.1890" keeps its dot; only an existing ".lnk" is not doubled.
  std::string name = linkName;
  if (FileExtension(name) != ".lnk") name += ".lnk";
  return WriteWholeFile(WithTrailingSlash(folder) + name, bytes);
}
