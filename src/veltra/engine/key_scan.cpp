/*
 * Finds the leftmost case-blind occurrence of a key in raw bytes. The constructor folds the key
 * once and prepares two ways to search: a table of shifts, and two probe bytes that seldom occur
 * in text. Find takes the probes when there are any: on x86 it tests 32 or 16 starts at a time,
 * then finishes the remaining starts one by one, and elsewhere that plain loop does all the work.
 * A probe hit is only a candidate until MatchesAt has compared the whole key. Searching changes
 * nothing in the pattern.
 */
#include "veltra/engine/key_scan.h"

#include <algorithm>
#include <vector>

#include "common/files.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELTRA_X86 1
#endif

namespace {

// How common a lower-cased byte is in ordinary English text, higher is more common. Rough
// ranks are enough: they only choose which bytes of the key to compare first.
int Commonness(unsigned char c) {
  static constexpr std::string_view kLetters = "etaoinshrdlcumwfgypbvkjxqz";
  if (c == ' ') return 100;
  const size_t letter = kLetters.find(static_cast<char>(c));
  // "e" scores 90 and "z" 90 - 25 * 3 = 15, so a letter can rank below a comma (20) but stays
  // above a digit (8).
  if (letter != std::string_view::npos) return 90 - static_cast<int>(letter) * 3;
  if (c == '\r' || c == '\n' || c == ',' || c == '.') return 20;
  if (c < 0x80) return 8;
  return 2;
}

}  // namespace

// Only a pointer to the table's folding is kept, so the table must outlive the pattern.
TKeyPattern::TKeyPattern(std::string_view key, const TCaseTable& table) : fold_(table.match) {
  usable_ = !key.empty() && key.size() <= 256;
  if (!usable_) return;
  pattern_.resize(key.size());
  for (size_t i = 0; i < key.size(); ++i)
    pattern_[i] = static_cast<char>(fold_[static_cast<unsigned char>(key[i])]);
  const size_t m = pattern_.size();
  // Horspool shifts on the byte under the key's last position. A "?" matches every byte,
  // so no shift may jump past it.
  size_t limit = m;
  // The rightmost "?" before the last position sets the limit, as later rounds overwrite earlier
  // ones. For "a?cd" the limit is 4 - 1 - 1 = 2: "c" shifts by 1, while "a", which alone would
  // allow 3, and bytes not in the key shift by 2.
  for (size_t i = 0; i + 1 < m; ++i)
    if (pattern_[i] == '?') limit = m - 1 - i;
  std::array<size_t, 256> shiftOf;  // by folded byte
  shiftOf.fill(limit);
  // The last position is left out: it would give its byte a shift of 0, and the search would never
  // move on.
  for (size_t i = 0; i + 1 < m; ++i) {
    const unsigned char c = static_cast<unsigned char>(pattern_[i]);
    if (c == '?') continue;
    shiftOf[c] = std::min(shiftOf[c], m - 1 - i);
  }
  // Indexed by the raw text byte, so the search needs no folding before it looks up a shift.
  for (int x = 0; x < 256; ++x) skip_[x] = shiftOf[fold_[x]];

  // The vector scan looks for the two rarest bytes at their offsets, then checks the rest.
  // A byte that more than two text bytes fold to (the apostrophes) is compared last.
  auto probeable = [&](size_t i) {
    return table.matchCount[static_cast<unsigned char>(pattern_[i])] <= 2;
  };
  std::vector<size_t> candidates;
  for (size_t i = 0; i < m; ++i)
    if (pattern_[i] != '?' && probeable(i)) candidates.push_back(i);
  // probed_ stays false here, which sends Find to the shift table.
  if (candidates.empty()) return;
  auto rank = [&](size_t i) {
    const auto c = static_cast<unsigned char>(pattern_[i]);
    return Commonness(c);
  };
  // For "quiz" the ranks are q 18, u 54, i 78 and z 15, so the probes are "z" at offset 3 and "q"
  // at offset 0. Equal ranks keep their order in the key.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](size_t a, size_t b) { return rank(a) < rank(b); });
  // With a single case, fold stays 0 and other equals byte, so both tests ask for the same value.
  // A case-bit pair is covered by fold alone. Otherwise the one remaining byte that folds to this
  // one goes into other; there is just one, because candidates have a match count of at most 2.
  auto probe = [&](size_t i) {
    TProbe p;
    p.offset = i;
    p.byte = p.other = static_cast<unsigned char>(pattern_[i]);
    if (table.matchCount[p.byte] < 2) return p;
    const auto caseBitTwin = static_cast<unsigned char>(p.byte & ~0x20);
    if (caseBitTwin != p.byte && fold_[caseBitTwin] == p.byte) {
      p.fold = 0x20;
      return p;
    }
    for (int x = 0; x < 256; ++x)
      if (x != p.byte && fold_[x] == p.byte) p.other = static_cast<unsigned char>(x);
    others_ = true;
    return p;
  };
  first_ = probe(candidates[0]);
  // With a single candidate both probes are the same, which repeats a comparison but does not
  // change the result.
  second_ = probe(candidates.size() > 1 ? candidates[1] : candidates[0]);
  probed_ = true;
}

// Reads Size() bytes from at, so callers pass only starts that leave room for the whole key.
bool TKeyPattern::MatchesAt(const unsigned char* at) const {
  const auto* p = reinterpret_cast<const unsigned char*>(pattern_.data());
  for (size_t k = 0, m = pattern_.size(); k < m; ++k)
    if (p[k] != '?' && p[k] != fold_[at[k]]) return false;
  return true;
}

int64_t TKeyPattern::FindHorspool(const unsigned char* data, size_t size, size_t from) const {
  const size_t m = pattern_.size();
  const auto* p = reinterpret_cast<const unsigned char*>(pattern_.data());
  // The second condition ends the loop if at + m wraps around. Every shift is at least 1, so each
  // round moves forward.
  for (size_t at = from; at + m <= size && at + m > at;) {
    size_t k = m;
    while (k > 0 && (p[k - 1] == '?' || p[k - 1] == fold_[data[at + k - 1]])) --k;
    if (k == 0) return static_cast<int64_t>(at);
    at += skip_[data[at + m - 1]];
  }
  return -1;
}

#ifdef VELTRA_X86
namespace {

// Candidate starts in [at, last] whose two probe bytes match, 32 at a time; the caller
// checks each candidate. Returns the first full match, or the first start not yet looked at.
template <bool kOthers>
__attribute__((target("avx2"))) size_t ScanAvx2(
    const unsigned char* data, size_t at, size_t last, const TKeyPattern::TProbe& a,
    const TKeyPattern::TProbe& b, const TKeyPattern& pattern,
    bool (*matches)(const TKeyPattern&, const unsigned char*), bool& found) {
  const __m256i byteA = _mm256_set1_epi8(static_cast<char>(a.byte));
  const __m256i byteB = _mm256_set1_epi8(static_cast<char>(b.byte));
  const __m256i foldA = _mm256_set1_epi8(static_cast<char>(a.fold));
  const __m256i foldB = _mm256_set1_epi8(static_cast<char>(b.fold));
  const __m256i otherA = _mm256_set1_epi8(static_cast<char>(a.other));
  const __m256i otherB = _mm256_set1_epi8(static_cast<char>(b.other));
  // All 32 starts must be possible ones. The loads then end at last + offset at most, which is
  // inside the data because an offset is below the key's length. Once at is last + 1, last - at
  // wraps, and the second test stops the loop.
  for (; last - at >= 31 && at <= last; at += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + a.offset));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + b.offset));
    __m256i eqA = _mm256_cmpeq_epi8(_mm256_or_si256(x, foldA), byteA);
    __m256i eqB = _mm256_cmpeq_epi8(_mm256_or_si256(y, foldB), byteB);
    if constexpr (kOthers) {
      eqA = _mm256_or_si256(eqA, _mm256_cmpeq_epi8(x, otherA));
      eqB = _mm256_or_si256(eqB, _mm256_cmpeq_epi8(y, otherB));
    }
    const __m256i eq = _mm256_and_si256(eqA, eqB);
    // Bits are taken from the lowest up, and mask & (mask - 1) drops the one just tried, so the
    // first full match is also the leftmost.
    for (auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(eq)); mask; mask &= mask - 1) {
      const size_t start = at + static_cast<size_t>(__builtin_ctz(mask));
      if (matches(pattern, data + start)) {
        found = true;
        return start;
      }
    }
  }
  // Every start before at has been ruled out; the caller goes on from here.
  return at;
}

template <bool kOthers>
size_t ScanSse2(const unsigned char* data, size_t at, size_t last, const TKeyPattern::TProbe& a,
                const TKeyPattern::TProbe& b, const TKeyPattern& pattern,
                bool (*matches)(const TKeyPattern&, const unsigned char*), bool& found) {
  const __m128i byteA = _mm_set1_epi8(static_cast<char>(a.byte));
  const __m128i byteB = _mm_set1_epi8(static_cast<char>(b.byte));
  const __m128i foldA = _mm_set1_epi8(static_cast<char>(a.fold));
  const __m128i foldB = _mm_set1_epi8(static_cast<char>(b.fold));
  const __m128i otherA = _mm_set1_epi8(static_cast<char>(a.other));
  const __m128i otherB = _mm_set1_epi8(static_cast<char>(b.other));
  for (; last - at >= 15 && at <= last; at += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + a.offset));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + b.offset));
    __m128i eqA = _mm_cmpeq_epi8(_mm_or_si128(x, foldA), byteA);
    __m128i eqB = _mm_cmpeq_epi8(_mm_or_si128(y, foldB), byteB);
    if constexpr (kOthers) {
      eqA = _mm_or_si128(eqA, _mm_cmpeq_epi8(x, otherA));
      eqB = _mm_or_si128(eqB, _mm_cmpeq_epi8(y, otherB));
    }
    const __m128i eq = _mm_and_si128(eqA, eqB);
    for (auto mask = static_cast<uint32_t>(_mm_movemask_epi8(eq)); mask; mask &= mask - 1) {
      const size_t start = at + static_cast<size_t>(__builtin_ctz(mask));
      if (matches(pattern, data + start)) {
        found = true;
        return start;
      }
    }
  }
  return at;
}

// ScanAvx2 is built for AVX2 whatever the rest of the program targets, so it may run only when
// this is true.
const bool kHasAvx2 = __builtin_cpu_supports("avx2");

}  // namespace
#endif

int64_t TKeyPattern::Find(const unsigned char* data, size_t size, size_t from) const {
  if (!usable_) return -1;
  const size_t m = pattern_.size();
  // size < m is tested first, as size - m would wrap otherwise.
  if (size < m || from > size - m) return -1;
  if (!probed_) return FindHorspool(data, size, from);
  const size_t last = size - m;  // the last possible start
  size_t at = from;
#ifdef VELTRA_X86
  // A plain function keeps the vector loops free of member access through this.
  auto matches = [](const TKeyPattern& p, const unsigned char* where) {
    return p.MatchesAt(where);
  };
  bool found = false;
  if (others_)
    at = kHasAvx2 ? ScanAvx2<true>(data, at, last, first_, second_, *this, matches, found)
                  : ScanSse2<true>(data, at, last, first_, second_, *this, matches, found);
  else
    at = kHasAvx2 ? ScanAvx2<false>(data, at, last, first_, second_, *this, matches, found)
                  : ScanSse2<false>(data, at, last, first_, second_, *this, matches, found);
  if (found) return static_cast<int64_t>(at);
#endif
  // Takes the starts that no longer fill a block. With 100 bytes, a key of 4 and AVX2, last is 96:
  // blocks begin at 0, 32 and 64, and only start 96 is left. Testing one probe is enough here,
  // since MatchesAt decides.
  for (; at <= last; ++at) {
    const unsigned char x = data[at + first_.offset];
    if (((x | first_.fold) == first_.byte || x == first_.other) && MatchesAt(data + at))
      return static_cast<int64_t>(at);
  }
  return -1;
}
