/*
 * Reads the file list carried in the installer's program file and writes the listed documents
 * below that program's folder. Open must come first: it sets base_ and fills lines_, where a
 * line's index also names the resource that holds its file. Install streams that resource through
 * TUnpacker, which bounds, sums and converts the bytes on their way to a temporary file, renamed
 * into place once the size and any listed checksum agree. Files that already stand are left alone,
 * so a run can be repeated after an interruption. VerifyInstaller sends the same streams to
 * /dev/null.
 */
#include "books/books_install.h"

#include <bzlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>

#include "common/checksums.h"
#include "common/files.h"
#include "common/lines.h"

namespace {

std::string WithoutExtension(std::string name) {
  // Only the last dot counts: "a.b.txt" gives "a.b".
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
  // The whole field must be one number that fits T: "42x" stops short of the end and gives
  // nothing, and so does a value too large for T.
  if (trimmed.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

namespace fs = std::filesystem;

// Whether folder, once links are followed, lies inside (or is) base.
bool LeadsInside(const std::string& base, const std::string& folder) {
  std::error_code ec;
  const fs::path realBase = fs::canonical(base, ec);
  if (ec) return false;
  const fs::path real = fs::canonical(folder, ec);
  if (ec) return false;
  // Compared step by step rather than as text, so that /lib2 does not pass as a folder inside
  // /lib.
  auto [b, r] = std::mismatch(realBase.begin(), realBase.end(), real.begin(), real.end());
  return b == realBase.end();
}

// The nearest folder on the way to path that already stands.
std::string ExistingAncestor(std::string folder) {
  while (!folder.empty() && !FolderExists(folder)) {
    // The slash goes first so that FolderOf moves up a level: "lib/new/" becomes "lib/new", then
    // "lib/".
    if (folder.back() == '/') folder.pop_back();
    folder = FolderOf(folder);
  }
  // A relative path with no standing folder left on it starts from the current folder.
  return folder.empty() ? "." : folder;
}

// Unpacks a stored resource into an open file: a bzip2 stream is decompressed, anything
// else taken as it is; text documents get CR LF line ends. The list's size and checksum
// apply to the unpacked bytes before the line ends change.
class TUnpacker {
 public:
  // limit: the most unpacked bytes taken before the stream is judged damaged.
  TUnpacker(int fd, bool text, uint64_t limit) : fd_(fd), text_(text), limit_(limit) {}
  // Releases the decompressor on every way out, a failed stream included; the descriptor stays the
  // caller's to close.
  ~TUnpacker() {
    if (bzipOpen_) BZ2_bzDecompressEnd(&bz_);
  }

  bool Add(std::string_view stored) {
    if (failed_) return false;
    if (started_) return Feed(stored);
    // The first four bytes tell a bzip2 stream from stored bytes.
    pending_ += stored;
    // Fewer than four bytes are only held back; Finish settles a stream that never grows longer.
    return pending_.size() < 4 || Start();
  }

  // True when the whole stream arrived intact and was written.
  bool Finish() {
    if (!started_ && !Start()) return false;
    // A bzip2 stream cut short has raised no error so far; only the missing end mark shows it.
    if (failed_ || (compressed_ && !ended_)) return false;
    // A CR as the very last byte is still held here, as no later byte came to release it.
    if (carriageReturn_) {
      carriageReturn_ = false;
      if (!Put("\r\n")) return false;
    }
    return true;
  }
  uint64_t Size() const { return size_; }
  uint16_t Checksum() const { return sum_.Value(); }

 private:
  bool Fail() {
    failed_ = true;
    return false;
  }
  bool Start() {
    started_ = true;
    compressed_ = pending_.compare(0, 4, "BZh9") == 0;
    if (compressed_) {
      if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) return Fail();
      bzipOpen_ = true;
    }
    std::string first;
    // Empties pending_ while first keeps the bytes alive for Feed to read.
    first.swap(pending_);
    return Feed(first);
  }
  bool Feed(std::string_view stored) {
    if (!compressed_) return Out(stored);
    if (ended_) return stored.empty() || Fail();  // bytes after the stream's end
    char block[1 << 16];
    // The library's next_in is not const, though it only reads the input through it.
    bz_.next_in = const_cast<char*>(stored.data());
    bz_.avail_in = static_cast<unsigned>(stored.size());
    // Goes on after the input is used up as long as the output block came back full: 70000
    // unpacked bytes take one round of 65536 and another of 4464.
    while (bz_.avail_in > 0 || !ended_) {
      bz_.next_out = block;
      bz_.avail_out = sizeof block;
      const int rc = BZ2_bzDecompress(&bz_);
      if (rc != BZ_OK && rc != BZ_STREAM_END) return Fail();
      if (!Out(std::string_view(block, sizeof block - bz_.avail_out))) return false;
      if (rc == BZ_STREAM_END) {
        ended_ = true;
        // Input left over after the end mark makes the stream damaged, just as a later non-empty
        // block does.
        if (bz_.avail_in > 0) return Fail();
        break;
      }
      if (bz_.avail_in == 0 && bz_.avail_out > 0) break;  // wants more input
    }
    return true;
  }
  bool Out(std::string_view bytes) {
    size_ += bytes.size();
    // Checked as the bytes come, so a stream that unpacks to more than its line says never
    // reaches the disk in full.
    if (size_ > limit_ || size_ > kMaxBookFileSize) return Fail();
    // Size and sum are taken before the line ends change, because the list describes the unpacked
    // bytes.
    sum_.Add(bytes);
    if (!text_) return Put(bytes);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 32 + 2);
    for (char c : bytes) {
      // A CR is held until the next byte is known, even across blocks: "a\r" followed by "\nb"
      // gives one line end, not two.
      if (carriageReturn_) {
        carriageReturn_ = false;
        out += "\r\n";
        if (c == '\n') continue;
      }
      if (c == '\r')
        carriageReturn_ = true;
      else if (c == '\n')
        out += "\r\n";
      else
        out += c;
    }
    return Put(out);
  }
  bool Put(std::string_view bytes) {
    while (!bytes.empty()) {
      // A write may take fewer bytes than it was given, so the rest is offered again.
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n <= 0) return Fail();
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  int fd_;
  bool text_;
  uint64_t limit_;
  bool started_ = false;
  bool compressed_ = false;
  bool bzipOpen_ = false;
  bool ended_ = false;
  bool failed_ = false;
  bool carriageReturn_ = false;
  std::string pending_;
  uint64_t size_ = 0;
  TFletcher16 sum_;
  bz_stream bz_{};
};

}  // namespace

// Both sums stay below 255 after each byte and live on between calls, so where the text is split
// makes no difference. "ab" gives sum1 97, then 195, and sum2 97, then 292 % 255 = 37, so Value is
// 37 * 256 + 195 = 9667.
void TFletcher16::Add(std::string_view bytes) {
  for (unsigned char c : bytes) {
    sum1_ = (sum1_ + c) % 255;
    sum2_ = (sum2_ + sum1_) % 255;
  }
}

std::string InstallerCaption(std::string_view programPath) {
  std::string name = WithoutExtension(FileNameOf(programPath));
  for (char& c : name)
    if (c == '_') c = ' ';
  return "Books Collection - " + name;
}

int PercentDone(int i, int n) {
  if (n <= 0) return 0;
  const long long done = static_cast<long long>(i) + 1;
  // Adding n to the doubled fraction rounds to nearest in whole numbers: for i = 1, n = 3 it is
  // (400 + 3) / 6 = 67. The 64-bit product keeps a large i from overflowing.
  return static_cast<int>((done * 200 + n) / (2LL * n));
}

std::optional<std::string> SafeRelativePath(std::string_view listPath) {
  std::string path(listPath);
  // Separators are unified first, so that the checks below see "\" and "/" alike.
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos)
    return std::nullopt;
  std::string result;
  // Counts only the steps that are kept: "./a.txt" has one and is refused, "Lib/a.txt" has two and
  // passes.
  int components = 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view part = std::string_view(path).substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;  // a doubled separator is harmless
    if (part == "..") return std::nullopt;
    // A colon is refused in the first step only, where it could name a drive, as in "C:".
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
      // The LF of a CR LF pair is skipped, as the pair has just been written; a lone CR or LF
      // becomes a pair of its own.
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
  // Takes at most three fields: in "a|1|2|3" the last one is ignored, and in "a" the numbers stay
  // unset.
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
    // A sum that does not fit 16 bits, such as 70000, leaves the checksum unset, like a field that
    // is absent.
    if (sum && *sum <= 0xFFFF) parsed.checksum = static_cast<uint16_t>(*sum);
  }
  if (count > 2) parsed.size = ParseNumber<uint64_t>(fields[2]);
  return parsed;
}

bool TBooksInstaller::Open(const std::string& programPath) {
  lines_.clear();
  base_ = FolderOf(programPath);
  // A program path without a folder means the current one; base_ is put directly in front of
  // relative paths, so it needs its slash.
  if (base_.empty()) base_ = "./";
  if (!payload_.Open(programPath)) return false;
  const auto list = payload_.Resource(kFileListName);
  if (!list) return false;
  // Refused lines are kept too: dropping one would shift the later indexes away from their
  // resource names.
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
  // Without its slash the folder's last step can be read as a name: "Lib/Sub/a.txt" is labelled
  // "Sub, a".
  if (!folder.empty()) folder.pop_back();
  return FileNameOf(folder) + ", " + WithoutExtension(FileNameOf(path));
}

TBooksInstaller::TStep TBooksInstaller::Install(int i) {
  if (i < 0 || i >= Count()) return TStep::Failed;
  const TListLine& line = lines_[i];
  if (!line.relPath) return TStep::Refused;
  const std::string path = base_ + *line.relPath;
  // Tested before the size, so a file that stands counts as present even when its line lists no
  // size.
  if (FileExists(path)) return TStep::Present;
  // Without its size the entry cannot be bounded while it is unpacked.
  if (!line.size) return TStep::Refused;

  // Never through a link that leads out of the installer's folder: neither a folder on
  // the way nor the file itself.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return TStep::Refused;  // a link to nowhere
  const std::string folder = FolderOf(path);
  // Checked on the part that stands before any folder is made, so that none is made outside base_,
  // and again afterwards on the full path, which can be resolved only once it exists.
  if (!LeadsInside(base_, ExistingAncestor(folder))) return TStep::Refused;
  if (!MakeFolders(folder) || !LeadsInside(base_, folder)) return TStep::Failed;

  // Written under a temporary name and renamed when whole: a stream that fails leaves
  // nothing that a later run would take as installed.
  const std::string temp = folder + "." + FileNameOf(path) + ".part";
  ::unlink(temp.c_str());
  // O_EXCL insists on a new file, which is why a .part file left by an interrupted run is removed
  // first.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return TStep::Failed;
  TUnpacker unpacker(fd, IsTextDocument(path), *line.size);
  bool ok = payload_.ReadResource(kFileResourcePrefix + std::to_string(i),
                                  [&](std::string_view block) { return unpacker.Add(block); }) &&
            unpacker.Finish();
  // The unpacker's limit stops only a stream that is too long; this comparison also catches one
  // that ends early.
  ok = ok && unpacker.Size() == *line.size &&
       (!line.checksum || unpacker.Checksum() == *line.checksum);
  // close stands first in the expression so that it runs after a failure too; its own result can
  // report a late write error.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return TStep::Failed;
  }
  SetLibraryTimeStamp(path);
  return TStep::Written;
}

uint64_t TBooksInstaller::BytesNeeded() const {
  uint64_t total = 0;
  for (int i = 0; i < Count(); ++i) {
    const TListLine& line = lines_[i];
    // Skips what Install would refuse for its path or size, or find already present, as none of it
    // takes new room.
    if (!line.relPath || !line.size || FileExists(base_ + *line.relPath)) continue;
    // Stops at the largest value instead of wrapping round to a small total that would seem to
    // fit.
    total = *line.size > UINT64_MAX - total ? UINT64_MAX : total + *line.size;
  }
  return total;
}

bool TBooksInstaller::FitsOnDisk() const {
  struct statvfs fs;
  if (::statvfs(ExistingAncestor(base_).c_str(), &fs) != 0) return false;
  // Blocks open to ordinary users times the block size: 1000 blocks of 4096 bytes are 4096000
  // bytes. The floating type avoids integer overflow in the product.
  const long double room = static_cast<long double>(fs.f_bavail) * fs.f_frsize;
  return static_cast<long double>(BytesNeeded()) <= room;
}

bool VerifyInstaller(const std::string& programPath, std::string* error) {
  // Returns false itself, so each check can report and leave in one statement; error may be null.
  auto fail = [&](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  TBooksPayload payload;
  if (!payload.Open(programPath))
    return fail("no intact collection (a damaged table, or resources that share bytes)");
  const auto list = payload.Resource(kFileListName);
  if (!list) return fail("no file list");
  const TStringArray lines = SplitLines(*list);
  const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (sink < 0) return fail("cannot open /dev/null");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TListLine line = ParseListLine(lines[i]);
    const std::string label = "line " + std::to_string(i + 1) + " (" + line.listPath + ")";
    // Stricter than Install, which accepts a line without a checksum.
    if (!line.size || !line.checksum) {
      ::close(sink);
      return fail(label + " lacks its size or checksum");
    }
    // Line ends are left unconverted, which changes neither result: size and checksum are taken
    // before that step.
    TUnpacker unpacker(sink, false, *line.size);
    const bool whole =
        payload.ReadResource(kFileResourcePrefix + std::to_string(i),
                             [&](std::string_view block) { return unpacker.Add(block); }) &&
        unpacker.Finish();
    if (!whole || unpacker.Size() != *line.size || unpacker.Checksum() != *line.checksum) {
      ::close(sink);
      return fail(label + " does not unpack to the size and checksum it lists");
    }
  }
  ::close(sink);
  return true;
}
