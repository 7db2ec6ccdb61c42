#include "key_scan.h"

static inline unsigned char Fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

TKeyPattern::TKeyPattern(std::string_view key) {
  usable_ = !key.empty() && key.size() <= 256;
  if (!usable_) return;
  pattern_.resize(key.size());
  for (size_t i = 0; i < key.size(); ++i)
    pattern_[i] = static_cast<char>(Fold(static_cast<unsigned char>(key[i])));
  const size_t m = pattern_.size();
  // Horspool shifts on the byte under the key's last position. A "?" matches every byte,
  // so no shift may jump past it.
  size_t limit = m;
  for (size_t i = 0; i + 1 < m; ++i)
    if (pattern_[i] == '?') limit = m - 1 - i;
  skip_.fill(limit);
  for (size_t i = 0; i + 1 < m; ++i) {
    const unsigned char c = static_cast<unsigned char>(pattern_[i]);
    if (c == '?') continue;
    const size_t shift = m - 1 - i;
    if (shift < skip_[c]) skip_[c] = shift;
    if (c >= 'a' && c <= 'z' && shift < skip_[c - 32]) skip_[c - 32] = shift;
  }
}

int64_t TKeyPattern::Find(const unsigned char* data, size_t size, size_t from) const {
  if (!usable_) return -1;
  const size_t m = pattern_.size();
  const auto* p = reinterpret_cast<const unsigned char*>(pattern_.data());
  for (size_t at = from; at + m <= size && at + m > at;) {
    size_t k = m;
    while (k > 0 && (p[k - 1] == '?' || p[k - 1] == Fold(data[at + k - 1]))) --k;
    if (k == 0) return static_cast<int64_t>(at);
    at += skip_[data[at + m - 1]];
  }
  return -1;
}
