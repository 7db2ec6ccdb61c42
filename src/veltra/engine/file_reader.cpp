#include "veltra/engine/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "veltra/engine/document_kinds.h"
#include "veltra/engine/key_scan.h"

namespace {

constexpr size_t kPiece = 1 << 20;

// Reads exactly length bytes at offset unless the file ends first; the count read.
size_t ReadAt(int fd, unsigned char* target, size_t length, size_t offset) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, target + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace

int OpenForReading(const std::string& path) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  const int fd = ::open(path.c_str(), kFlags);
  if (fd >= 0 || errno != ENAMETOOLONG) return fd;
  size_t at = 0;
  int folder = AT_FDCWD;
  if (path.front() == '/') {
    folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return -1;
    at = 1;
  }
  auto closeFolder = [&] {
    if (folder != AT_FDCWD) ::close(folder);
  };
  // Each stretch ends at a "/" and is shorter than PATH_MAX.
  while (path.size() - at >= PATH_MAX) {
    const size_t cut = path.rfind('/', at + PATH_MAX - 2);
    if (cut == std::string::npos || cut <= at) {  // one name longer than a path may be
      closeFolder();
      errno = ENAMETOOLONG;
      return -1;
    }
    const int next =
        ::openat(folder, path.substr(at, cut - at).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    closeFolder();
    if (next < 0) return -1;
    folder = next;
    at = cut + 1;
  }
  const int out = ::openat(folder, path.c_str() + at, kFlags);
  const int saved = errno;
  closeFolder();
  errno = saved;
  return out;
}

TFileReader::~TFileReader() {
  Close();
}

void TFileReader::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  bufferStart_ = 0;
  bufferLength_ = 0;
}

bool TFileReader::OpenDescriptor(const std::string& path, bool unscramble) {
  Close();
  unscramble_ = unscramble;
  fd_ = OpenForReading(path);
  error_ = fd_ < 0 ? errno : 0;
  return fd_ >= 0;
}

bool TFileReader::TakeSize() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    Close();
    return false;
  }
  size_ = static_cast<size_t>(st.st_size);
  return true;
}

bool TFileReader::Status(struct stat& status) const {
  return fd_ >= 0 && ::fstat(fd_, &status) == 0;
}

bool TFileReader::Open(const std::string& path, bool unscramble) {
  return OpenDescriptor(path, unscramble) && TakeSize();
}

bool TFileReader::OpenAndRead(const std::string& path) {
  if (!OpenDescriptor(path, false)) return false;
  // The first piece is read before the size is asked for: a file shorter than a piece ends
  // within that one read, so most books cost an open and a read, no more.
  if (buffer_.size() < kPiece) buffer_.resize(kPiece);
  ssize_t n;
  do {
    n = ::pread(fd_, buffer_.data(), kPiece, 0);
  } while (n < 0 && errno == EINTR);
  // Empty, or nothing to read as a file (a folder, a pipe put in a file's place).
  if (n <= 0) {
    Close();
    return false;
  }
  bufferLength_ = static_cast<size_t>(n);
  size_ = bufferLength_;
  if (bufferLength_ == kPiece) {
    if (!TakeSize()) return false;
    // A file that shrank since the read has nothing to hand out past its new end.
    bufferLength_ = std::min<size_t>(kPiece, size_);
  }
  const size_t trailer = kScrambleTrailer.size();
  if (bufferLength_ < size_) {
    char tail[8];
    unscramble_ =
        size_ >= trailer &&
        ReadAt(fd_, reinterpret_cast<unsigned char*>(tail), trailer, size_ - trailer) == trailer &&
        std::string_view(tail, trailer) == kScrambleTrailer;
  } else {
    unscramble_ =
        size_ >= trailer &&
        std::string_view(reinterpret_cast<const char*>(buffer_.data()) + (size_ - trailer),
                         trailer) == kScrambleTrailer;
  }
  if (unscramble_) UnscrambleInPlace(reinterpret_cast<char*>(buffer_.data()), bufferLength_);
  return true;
}

bool TFileReader::Fill(size_t offset, size_t length) {
  if (buffer_.size() < length) buffer_.resize(length);
  bufferStart_ = offset;
  bufferLength_ = ReadAt(fd_, buffer_.data(), length, offset);
  if (unscramble_) UnscrambleInPlace(reinterpret_cast<char*>(buffer_.data()), bufferLength_);
  return bufferLength_ == length;
}

int64_t TFileReader::Find(const TKeyPattern& pattern, size_t from, size_t end, size_t keepBefore) {
  if (fd_ < 0 || end > size_) return -1;
  const size_t m = pattern.Size();
  keepBefore = std::min(keepBefore, kPiece / 2);
  while (from < end && end - from >= m) {
    const size_t bufferEnd = bufferStart_ + bufferLength_;
    if (from < bufferStart_ || from >= bufferEnd || bufferEnd - from < m) {
      // The new piece holds at least a key's length from "from" on, so this cannot loop. It
      // starts on a page of the file, as the buffer does, which the kernel copies fastest.
      constexpr size_t kPage = 4096;
      const size_t start = (from - std::min(from, keepBefore)) / kPage * kPage;
      if (!Fill(start, std::min(kPiece, end - start))) return -2;
      continue;
    }
    const size_t scanEnd = std::min(bufferEnd, end);
    const int64_t at = pattern.Find(buffer_.data(), scanEnd - bufferStart_, from - bufferStart_);
    if (at >= 0) return static_cast<int64_t>(bufferStart_) + at;
    if (scanEnd == end) return -1;
    from = scanEnd - (m - 1);  // an occurrence may straddle the end of this piece
  }
  return -1;
}

const char* TFileReader::View(size_t offset, size_t length) const {
  if (fd_ < 0 || offset < bufferStart_ || offset > bufferStart_ + bufferLength_ ||
      length > bufferStart_ + bufferLength_ - offset)
    return nullptr;
  return reinterpret_cast<const char*>(buffer_.data() + (offset - bufferStart_));
}

bool TFileReader::Copy(size_t offset, size_t length, std::string& out) {
  if (fd_ < 0 || offset > size_ || length > size_ - offset) return false;
  out.resize(length);
  if (offset >= bufferStart_ && offset + length <= bufferStart_ + bufferLength_) {
    std::memcpy(out.data(), buffer_.data() + (offset - bufferStart_), length);
    return true;
  }
  if (ReadAt(fd_, reinterpret_cast<unsigned char*>(out.data()), length, offset) != length)
    return false;
  if (unscramble_) UnscrambleInPlace(out.data(), length);
  return true;
}
