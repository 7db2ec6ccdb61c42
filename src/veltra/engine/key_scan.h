#pragma once
// The raw scan for the key: the inner loop of every search, kept apart so that it can be
// tuned on its own. Matching ignores case as the library's case table folds it (Match) and
// "?" in the key matches any byte.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/code_pages.h"

class TKeyPattern {
 public:
  explicit TKeyPattern(std::string_view key, const TCaseTable& table = WesternCaseTable());
  // False for an empty key or one longer than 256 bytes: such a key finds nothing.
  bool Usable() const { return usable_; }
  size_t Size() const { return pattern_.size(); }
  // Offset of the leftmost occurrence in data[from, size); -1 when there is none.
  int64_t Find(const unsigned char* data, size_t size, size_t from) const;

  // One byte of the key that the vector scan compares first.
  // A byte x of the text matches when (x | fold) == byte or x == other.
  struct TProbe {
    size_t offset = 0;
    unsigned char byte = 0;   // folded
    unsigned char fold = 0;   // 0x20 for a letter whose cases differ in that bit alone
    unsigned char other = 0;  // the other case of a letter whose cases differ otherwise
  };

 private:
  int64_t FindHorspool(const unsigned char* data, size_t size, size_t from) const;
  bool MatchesAt(const unsigned char* at) const;

  std::string pattern_;        // folded
  const unsigned char* fold_;  // the case table's Match
  std::array<size_t, 256> skip_{};
  bool usable_ = false;
  // The two rarest bytes of the key; without any byte other than "?" the scan falls back
  // to the skip table.
  bool probed_ = false;
  TProbe first_, second_;
  bool others_ = false;  // a probe has a second byte that is not its case-bit twin

  friend struct TKeyScanAccess;
};
