#pragma once
// Reading a document in parts whose ends fall on natural boundaries: line ends in plain
// text (a blank, or a character's start, in a line of more than 64 KiB), block tags in
// HTML. Offsets are 0-based file offsets; the file is opened read-only for the lifetime of
// the object and read with positioned reads.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TDocumentParts {
 public:
  // A missing or unreadable file gives an object that is not open; all its answers are 0.
  explicit TDocumentParts(const std::string& path);
  ~TDocumentParts();
  TDocumentParts(const TDocumentParts&) = delete;
  TDocumentParts& operator=(const TDocumentParts&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // Size of the file, the scramble trailer included.
  int64_t Size() const { return size_; }
  bool PlainText() const { return plainText_; }
  bool Scrambled() const { return scrambled_; }

  // Where a part that should start near n starts: plain text at the line end before n
  // (both bytes of a CR LF) or, in a huge line, at the blank before n; HTML at the "<" of a
  // block tag before n; 0 at the start.
  int64_t CutBack(int64_t n);
  // Where a part that should end near n ends: plain text after the line end at or after n
  // (both bytes of a CR LF) or, in a huge line, after the blank at or after n; HTML at the
  // "<" of the next block tag; the size at the end.
  // Parts cut this way meet without a byte lost or read twice.
  int64_t CutForward(int64_t n);
  // The text of [a, b), clamped to the file, unscrambled; never the trailer.
  std::string Read(int64_t a, int64_t b);

 private:
  int ByteAt(int64_t offset);  // -1 outside the file
  bool BlockTagAt(int64_t offset);

  int fd_ = -1;
  int64_t size_ = 0;
  int64_t textSize_ = 0;
  bool plainText_ = false;
  bool scrambled_ = false;
  // One block of the file, kept for the byte-wise scans of the cutting points.
  std::vector<char> block_;
  int64_t blockStart_ = -1;
};

// Block tags: the bytes after "<" begin with div, table, h, p, body, hr, blockquote, ol or
// ul (case-sensitive).
bool IsBlockTagName(std::string_view afterLt);
