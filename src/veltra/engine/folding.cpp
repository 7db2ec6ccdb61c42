/*
 * Maps accented Latin bytes to base letters and finds a pattern in text without regard to case,
 * forwards or backwards. Both finds fold the pattern's first byte through the case table, choose a
 * way to locate that byte, and let one shared comparison confirm the rest. Offsets are 0-based
 * inside and become 1-based on return, which leaves 0 free to mean no match. Only the accent
 * table, built on first use, is kept between calls.
 */
#include "veltra/engine/folding.h"

#include <algorithm>
#include <array>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/files.h"

std::string FoldAccents(std::string_view s) {
  // Starts as the identity, so a byte without a pair passes through unchanged. One byte always
  // gives one byte, so positions in the result still fit the input: 0xC6 becomes a single "A".
  static const std::array<unsigned char, 256> kTable = [] {
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(i);
    static constexpr std::string_view kFrom(
        "\xC0\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD0\xD1\xD2\xD3\xD4"
        "\xD5\xD6\xD8\xD9\xDA\xDB\xDC\xDD\xE0\xE1\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9\xEA\xEB\xEC"
        "\xED\xEE\xEF\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF9\xFA\xFB\xFC\xFD\xFF\x8A\x9A\x9F");
    static constexpr std::string_view kTo(
        "AAAAAAACEEEEIIIIDNOOOOOOUUUUYaaaaaaaceeeeiiiionooooouuuuyySsY");
    static_assert(kFrom.size() == 61 && kTo.size() == 61);
    for (size_t i = 0; i < kFrom.size(); ++i)
      t[static_cast<unsigned char>(kFrom[i])] = static_cast<unsigned char>(kTo[i]);
    return t;
  }();
  std::string out(s);
  for (char& c : out) c = static_cast<char>(kTable[static_cast<unsigned char>(c)]);
  return out;
}

// The caller must ensure that at + pattern.size() stays within text, as nothing is checked here.
static bool MatchesAt(std::string_view text, size_t at, std::string_view pattern,
                      const unsigned char* fold) {
  for (size_t k = 0; k < pattern.size(); ++k)
    if (pattern[k] != '?' && fold[static_cast<unsigned char>(text[at + k])] !=
                                 fold[static_cast<unsigned char>(pattern[k])])
      return false;
  return true;
}

namespace {

// How a scan finds the bytes that fold to a pattern's first byte.
enum class TFirstScan { Any, Exact, CaseBit, Table };

// Expects first already folded. For "a" (0x61), clearing 0x20 gives "A" (0x41); if the table folds
// that back and no third byte does, a single OR with 0x20 tests both cases.
TFirstScan FirstScanFor(unsigned char first, const TCaseTable& table) {
  if (first == '?') return TFirstScan::Any;
  const int count = table.matchCount[first];
  if (count <= 1) return TFirstScan::Exact;
  const auto other = static_cast<unsigned char>(first & ~0x20);
  return count == 2 && other != first && table.match[other] == first ? TFirstScan::CaseBit
                                                                     : TFirstScan::Table;
}

}  // namespace

// Scans run on the pattern's first byte: through memchr when it has one case only, sixteen
// bytes at a time when its two cases differ in the case bit, else by folding. Sentences and
// windows are searched for every key occurrence of a search.
int FindIgnoringCase(std::string_view text, std::string_view pattern, int from,
                     const TCaseTable& table) {
  if (pattern.empty() || from < 1) from = std::max(from, 1);
  // The length check must come before the subtraction below, which would wrap for a pattern longer
  // than the text.
  if (pattern.empty() || pattern.size() > text.size()) return 0;
  const unsigned char* fold = table.match;
  const size_t last = text.size() - pattern.size();
  const unsigned char first = fold[static_cast<unsigned char>(pattern[0])];
  const TFirstScan scan = FirstScanFor(first, table);
  if (scan == TFirstScan::Any || scan == TFirstScan::Table) {
    for (size_t at = from - 1; at <= last; ++at)
      if ((scan == TFirstScan::Any || fold[static_cast<unsigned char>(text[at])] == first) &&
          MatchesAt(text, at, pattern, fold))
        return static_cast<int>(at) + 1;
    return 0;
  }
  for (size_t at = from - 1; at <= last; ++at) {
    if (scan == TFirstScan::Exact) {
      const void* hit = std::memchr(text.data() + at, first, last - at + 1);
      if (!hit) return 0;
      at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    } else {
#ifdef __SSE2__
      // Sixteen bytes at a time: a letter matches in either case when its case bit is set.
      const __m128i wanted = _mm_set1_epi8(static_cast<char>(first));
      const __m128i caseBit = _mm_set1_epi8(0x20);
      // At least 16 starts must remain, so the load stays inside text. The at <= last test is
      // needed because at can reach last + 1, where last - at wraps to a huge value.
      while (at <= last && last - at >= 15) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(x, caseBit), wanted));
        if (mask) {
          at += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
          break;
        }
        at += 16;
      }
      if (at > last) return 0;
#endif
      if ((static_cast<unsigned char>(text[at]) | 0x20) != first) continue;
    }
    if (MatchesAt(text, at, pattern, fold)) return static_cast<int>(at) + 1;
  }
  return 0;
}

int FindLastIgnoringCase(std::string_view text, std::string_view pattern, int from,
                         const TCaseTable& table) {
  if (pattern.empty() || pattern.size() > text.size() || from < 1) return 0;
  const unsigned char* fold = table.match;
  // A start past the last possible one is pulled back: "abc" in "abcabc" with from 10 gives min(9,
  // 3) = 3, returned as 4.
  size_t at = std::min<size_t>(from - 1, text.size() - pattern.size());
  const unsigned char first = fold[static_cast<unsigned char>(pattern[0])];
  const bool plain = FirstScanFor(first, table) == TFirstScan::Exact;
  for (;; --at) {
    if (plain) {
      const void* hit = memrchr(text.data(), first, at + 1);
      if (!hit) return 0;
      at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    }
    if (MatchesAt(text, at, pattern, fold)) return static_cast<int>(at) + 1;
    // Tested before the decrement, since at is unsigned and would wrap below 0.
    if (at == 0) return 0;
  }
}
