#pragma once
// Reads a document for the key scan in pieces through one reused buffer. On this kind of
// machine reading is much cheaper than touching a memory mapping page by page, and the
// buffer stays in the processor's cache while it is scanned.
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

class TKeyPattern;
struct stat;

// Memory that starts on a page. The kernel copies a file's cached pages into a buffer slowly
// when the buffer sits a few bytes past a page boundary (a large allocation's header puts it
// 16 bytes on): more than twice the time on this kind of machine.
template <class T>
struct TPageAligned {
  using value_type = T;
  static constexpr std::align_val_t kPage{4096};
  TPageAligned() = default;
  template <class U>
  TPageAligned(const TPageAligned<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kPage)); }
  void deallocate(T* p, size_t) { ::operator delete(p, kPage); }
  friend bool operator==(const TPageAligned&, const TPageAligned&) { return true; }
};

// open(path, O_RDONLY) that never waits on a pipe or device; a path longer than the system
// takes at once (a file deep in a very deep tree) is opened a stretch of folders at a time.
// A descriptor, or -1 with errno set.
int OpenForReading(const std::string& path);

class TFileReader {
 public:
  TFileReader() = default;
  ~TFileReader();
  TFileReader(const TFileReader&) = delete;
  TFileReader& operator=(const TFileReader&) = delete;

  // A regular, non-empty file; false otherwise. Never waits on a pipe or device. A reader
  // may be opened again and again; it keeps its buffer. unscramble: the file is stored
  // scrambled, and every byte handed out (and scanned) is its plain text.
  bool Open(const std::string& path, bool unscramble = false);
  // Open that tells a scrambled file by its trailer itself and reads the first piece at
  // once: a small file costs one open, one fstat and one read.
  bool OpenAndRead(const std::string& path);
  // The file is scrambled: every byte handed out is its plain text.
  bool Scrambled() const { return unscramble_; }
  void Close();
  // errno of the last Open that could not open the file; 0 when it opened, or when the file
  // was only not a regular, non-empty one.
  int Error() const { return error_; }
  // The size when the file was opened; bytes added later are not read.
  size_t Size() const { return size_; }
  // The open file's status; false when it cannot be had.
  bool Status(struct stat& status) const;

  // The key's leftmost occurrence in [from, end); -1 when none; -2 when the file lost
  // bytes below end (it shrank under the scan). Each piece read also holds up to
  // keepBefore bytes before the first start it scans, so that later Copy calls for the
  // text around an occurrence are served from the buffer.
  int64_t Find(const TKeyPattern& pattern, size_t from, size_t end, size_t keepBefore = 0);
  // data[offset, offset + length) into out; false when the bytes are gone.
  bool Copy(size_t offset, size_t length, std::string& out);
  // The same bytes in place when the buffer holds them, valid until the next Find or Copy;
  // nullptr otherwise.
  const char* View(size_t offset, size_t length) const;

 private:
  // Closes what was open and opens path; errno goes to error_.
  bool OpenDescriptor(const std::string& path, bool unscramble);
  // The open file's size, when it is a regular, non-empty file; closes it otherwise.
  bool TakeSize();
  bool Fill(size_t offset, size_t length);

  std::vector<unsigned char, TPageAligned<unsigned char>> buffer_;
  int fd_ = -1;
  int error_ = 0;
  bool unscramble_ = false;
  size_t size_ = 0;
  size_t bufferStart_ = 0;  // file offset of the buffer's first byte
  size_t bufferLength_ = 0;
};
