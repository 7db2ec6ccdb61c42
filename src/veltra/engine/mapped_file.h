#pragma once
// A read-only memory mapping of a document, with reads that survive the file shrinking
// under the mapping (which would otherwise end the program with SIGBUS).
#include <cstddef>
#include <string>

class TKeyPattern;

class TMappedFile {
 public:
  TMappedFile() = default;
  ~TMappedFile();
  TMappedFile(const TMappedFile&) = delete;
  TMappedFile& operator=(const TMappedFile&) = delete;

  // Maps the whole file; false when it cannot be opened or mapped, or is empty.
  bool Open(const std::string& path);
  void Close();
  size_t Size() const { return size_; }

  // Copies data[offset, offset + length) into out; false when the bytes are gone.
  bool Copy(size_t offset, size_t length, std::string& out) const;
  // The key's leftmost occurrence in [from, end); -1 when none; -2 when the bytes are gone.
  int64_t Find(const TKeyPattern& pattern, size_t from, size_t end) const;

 private:
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
  int fd_ = -1;
};
