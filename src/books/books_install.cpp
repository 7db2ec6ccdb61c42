#include "books/books_install.h"

#include <charconv>

#include "common/bzip.h"
#include "common/checksums.h"
#include "common/files.h"
#include "common/lines.h"

namespace {

std::string WithoutExtension(std::string name) {
  const auto dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

template <typename T>
std::optional<T> ParseNumber(std::string_view field) {
  const std::string trimmed = TrimBlanks(field);
  T value{};
  const char* end = trimmed.data() + trimmed.size();
  auto [ptr, ec] = std::from_chars(trimmed.data(), end, value);
  if (trimmed.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

std::string InstallerCaption(std::string_view programPath) {
  std::string name = WithoutExtension(FileNameOf(programPath));
  for (char& c : name)
    if (c == '_') c = ' ';
  return "Books Collection - " + name;
}

int PercentDone(int i, int n) {
  if (n <= 0) return 0;
  const long long done = static_cast<long long>(i) + 1;
  return static_cast<int>((done * 200 + n) / (2LL * n));
}

std::optional<std::string> SafeRelativePath(std::string_view listPath) {
  std::string path(listPath);
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos)
    return std::nullopt;
  std::string result;
  int components = 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view part = std::string_view(path).substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;  // a doubled separator is harmless
    if (part == "..") return std::nullopt;
    if (components == 0 && part.find(':') != std::string_view::npos) return std::nullopt;
    if (components > 0) result += '/';
    result += part;
    ++components;
  }
  // The first step names the library folder; a file directly in the library root is refused.
  if (components < 2 || path.back() == '/') return std::nullopt;
  return result;
}

std::string NormaliseLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

bool IsTextDocument(std::string_view path) {
  const std::string ext = FileExtension(path);
  if (ext.empty()) return false;
  static constexpr std::string_view kTextExtensions[] = {".txt",  ".vlt", ".vlt1", ".vlt2",
                                                         ".vlt3", ".htm", ".html"};
  for (std::string_view known : kTextExtensions)
    if (ext == known) return true;
  return false;
}

TListLine ParseListLine(std::string_view line) {
  TListLine parsed;
  std::string_view fields[3];
  int count = 0;
  std::size_t start = 0;
  while (count < 3) {
    const std::size_t bar = line.find('|', start);
    fields[count++] = line.substr(start, bar == std::string_view::npos ? bar : bar - start);
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  parsed.listPath = TrimBlanks(fields[0]);
  for (char& c : parsed.listPath)
    if (c == '\\') c = '/';
  parsed.relPath = SafeRelativePath(parsed.listPath);
  if (count > 1) {
    auto sum = ParseNumber<uint32_t>(fields[1]);
    if (sum && *sum <= 0xFFFF) parsed.checksum = static_cast<uint16_t>(*sum);
  }
  if (count > 2) parsed.size = ParseNumber<uint64_t>(fields[2]);
  return parsed;
}

bool TBooksInstaller::Open(const std::string& programPath) {
  lines_.clear();
  base_ = FolderOf(programPath);
  if (base_.empty()) base_ = "./";
  if (!payload_.Open(programPath)) return false;
  const auto list = payload_.Resource(kFileListName);
  if (!list) return false;
  for (const std::string& line : SplitLines(*list)) lines_.push_back(ParseListLine(line));
  return true;
}

std::string TBooksInstaller::TargetPath(int i) const {
  if (i < 0 || i >= Count() || !lines_[i].relPath) return {};
  return base_ + *lines_[i].relPath;
}

std::string TBooksInstaller::FileLabel(int i) const {
  if (i < 0 || i >= Count()) return {};
  const std::string& path = lines_[i].listPath;
  std::string folder = FolderOf(path);
  if (!folder.empty()) folder.pop_back();
  return FileNameOf(folder) + ", " + WithoutExtension(FileNameOf(path));
}

TBooksInstaller::TStep TBooksInstaller::Install(int i) {
  if (i < 0 || i >= Count()) return TStep::Failed;
  const TListLine& line = lines_[i];
  if (!line.relPath) return TStep::Refused;
  const std::string path = base_ + *line.relPath;
  if (FileExists(path)) return TStep::Present;

  auto stored = payload_.Resource(kFileResourcePrefix + std::to_string(i));
  if (!stored) return TStep::Failed;
  std::string content = BunzipIfCompressed(*stored);
  stored.reset();
  // A damaged stream decompresses to nothing; writing that would leave an empty document
  // that no later run replaces, so the list's size and checksum decide.
  if (line.size && content.size() != *line.size) return TStep::Failed;
  if (line.checksum && Fletcher16(content) != *line.checksum) return TStep::Failed;
  if (IsTextDocument(path)) content = NormaliseLineEnds(content);
  if (!WriteWholeFile(path, content)) return TStep::Failed;
  SetLibraryTimeStamp(path);
  return TStep::Written;
}
