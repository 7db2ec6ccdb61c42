#pragma once
// The raw scan for the key: the inner loop of every search, kept apart so that it can be
// tuned on its own. Matching ignores ASCII case and "?" in the key matches any byte.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TKeyPattern {
 public:
  explicit TKeyPattern(std::string_view key);
  // False for an empty key or one longer than 256 bytes: such a key finds nothing.
  bool Usable() const { return usable_; }
  size_t Size() const { return pattern_.size(); }
  // Offset of the leftmost occurrence in data[from, size); -1 when there is none.
  int64_t Find(const unsigned char* data, size_t size, size_t from) const;

 private:
  std::string pattern_;  // lower-cased
  std::array<size_t, 256> skip_{};
  bool usable_ = false;
};
