/*
 * Finds offsets at which a document can be cut into parts and reads the bytes between two of them.
 * The constructor settles the descriptor, the sizes and the kind of text, and both cutting methods
 * branch on that kind. Their scans go byte by byte through one cached block, while Read bypasses
 * it. Cuts may lie as far as the end of the file, trailer included; Read clamps them to the text.
 */
#include "veltra/documents/document_parts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "veltra/documents/document_files.h"

namespace {
constexpr int64_t kBlockSize = 64 * 1024;
// How far a plain-text cut looks for a line end. A longer line is cut at a blank, or at a
// character when there is none: a book of one huge line is still read in parts.
constexpr int64_t kLineReach = 64 * 1024;

bool IsBlank(int c) {
  return c == ' ' || c == '\t';
}
// A UTF-8 continuation byte: a cut before it would split a character.
bool IsContinuation(int c) {
  return c >= 0x80 && c < 0xC0;
}
}  // namespace

bool IsBlockTagName(std::string_view afterLt) {
  // Prefixes are enough: "h" also accepts "h2" and "html". A closing tag starts with "/" and never
  // matches.
  for (std::string_view name : {"div", "table", "h", "p", "body", "hr", "blockquote", "ol", "ul"})
    if (afterLt.starts_with(name)) return true;
  return false;
}

TDocumentParts::TDocumentParts(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang before the regular-file check
  // could reject it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  size_ = st.st_size;
  textSize_ = size_;
  plainText_ = IsPlainTextDocument(path);
  if (size_ >= static_cast<int64_t>(kScrambleTrailer.size())) {
    // The buffer limits kScrambleTrailer to eight bytes.
    char tail[8] = {};
    const auto n = static_cast<ssize_t>(kScrambleTrailer.size());
    if (::pread(fd_, tail, n, size_ - n) == n && std::string_view(tail, n) == kScrambleTrailer) {
      scrambled_ = true;
      textSize_ = size_ - n;
    }
  }
}

TDocumentParts::~TDocumentParts() {
  if (fd_ >= 0) ::close(fd_);
}

int TDocumentParts::ByteAt(int64_t offset) {
  if (offset < 0 || offset >= size_) return -1;
  if (blockStart_ < 0 || offset < blockStart_ ||
      offset >= blockStart_ + static_cast<int64_t>(block_.size())) {
    // Blocks start at multiples of kBlockSize: offset 70000 loads the one at 65536, so a backward
    // scan reloads only when it crosses a boundary.
    blockStart_ = offset / kBlockSize * kBlockSize;
    block_.resize(static_cast<size_t>(std::min(kBlockSize, size_ - blockStart_)));
    const ssize_t got = ::pread(fd_, block_.data(), block_.size(), blockStart_);
    block_.resize(got > 0 ? static_cast<size_t>(got) : 0);
    if (offset >= blockStart_ + static_cast<int64_t>(block_.size())) return -1;
  }
  // Unsigned, so that byte 0xFF is not taken for the -1 of a failed read.
  return static_cast<unsigned char>(block_[static_cast<size_t>(offset - blockStart_)]);
}

bool TDocumentParts::BlockTagAt(int64_t offset) {
  std::string name;
  // Ten bytes hold the longest name, "blockquote".
  for (int64_t i = offset + 1; i <= offset + 10; ++i) {
    const int c = ByteAt(i);
    if (c < 0) break;
    name += static_cast<char>(c);
  }
  if (scrambled_) UnscrambleInPlace(name.data(), name.size());
  return IsBlockTagName(name);
}

int64_t TDocumentParts::CutBack(int64_t n) {
  if (!IsOpen()) return 0;
  n = std::min(n, size_);
  if (plainText_) {
    const int64_t floor = std::max<int64_t>(0, n - 2 - kLineReach);
    for (int64_t i = n - 2; i > floor; --i) {
      const int c = ByteAt(i);
      // In "ab\r\ncd\r\nef", n = 9 meets the "\n" at 7 and gives 6, so the pair stays whole.
      if (c == '\n') return ByteAt(i - 1) == '\r' ? i - 1 : i;
      if (c == '\r') return i;
    }
    if (floor == 0) return 0;
    for (int64_t i = n - 1; i > floor; --i)
      if (IsBlank(ByteAt(i))) return i;
    // A UTF-8 character has at most three continuation bytes, so four positions reach its start.
    for (int64_t i = n; i > n - 4; --i)
      if (!IsContinuation(ByteAt(i))) return i;
    return n;
  }
  for (int64_t i = n - 2; i > 0; --i)
    if (ByteAt(i) == '<' && BlockTagAt(i)) return i;
  return 0;
}

int64_t TDocumentParts::CutForward(int64_t n) {
  if (!IsOpen()) return 0;
  n = std::clamp<int64_t>(n, 0, size_);
  if (plainText_) {
    const int64_t ceiling = std::min(size_, n + kLineReach);
    for (int64_t i = n; i < ceiling; ++i) {
      const int c = ByteAt(i);
      if (c == '\r') return ByteAt(i + 1) == '\n' ? i + 2 : i + 1;
      if (c == '\n') return i + 1;
    }
    if (ceiling == size_) return size_;
    for (int64_t i = n; i < ceiling; ++i)
      if (IsBlank(ByteAt(i))) return i + 1;
    for (int64_t i = n; i < n + 3; ++i)
      if (!IsContinuation(ByteAt(i))) return i < textSize_ ? i : size_;
    return n + 3;
  }
  if (n >= size_ - 100) return size_;
  // Starting at n + 1 keeps a part that begins on a tag from ending there, empty. Tags in the last
  // 100 bytes are passed over, which avoids a tiny final part.
  for (int64_t i = n + 1; i < size_ - 100; ++i)
    if (ByteAt(i) == '<' && BlockTagAt(i)) return i;
  return size_;
}

std::string TDocumentParts::Read(int64_t a, int64_t b) {
  std::string text;
  if (!IsOpen()) return text;
  a = std::clamp<int64_t>(a, 0, textSize_);
  b = std::clamp<int64_t>(b, a, textSize_);
  text.resize(static_cast<size_t>(b - a));
  size_t got = 0;
  // pread may return less than asked; an error or the end of the file leaves the text shorter.
  while (got < text.size()) {
    const ssize_t r = ::pread(fd_, text.data() + got, text.size() - got, a + got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  text.resize(got);
  if (scrambled_) UnscrambleInPlace(text.data(), text.size());
  return text;
}
