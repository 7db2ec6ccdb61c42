#include "veltra/engine/sentences.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELTRA_X86 1
#endif
#include <unordered_set>

#include "common/files.h"

static void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    at += to.size();
  }
}

std::string BlankTags(std::string s, bool keepLength) {
  if (!keepLength) s = TrimBlanks(s);
  size_t at = 0;
  while ((at = s.find('<', at)) != std::string::npos) {
    const size_t close = s.find('>', at + 1);
    if (close == std::string::npos) break;
    if (keepLength) {
      std::fill(s.begin() + at, s.begin() + close + 1, ' ');
      at = close + 1;
    } else {
      s.erase(at, close - at + 1);
    }
  }
  ReplaceAll(s, "&nbsp;", keepLength ? "      " : " ");
  return s;
}

// One pass gives what the passes for 7, 6, ... 2 give: each pass turns a run of k blanks
// into k / n + k % n blanks and never joins two runs.
std::string CollapseBlankRuns(std::string s) {
  size_t to = 0;
  while (to + 1 < s.size() && !(s[to] == ' ' && s[to + 1] == ' ')) ++to;
  if (to + 1 >= s.size()) return s;  // no run of two: nothing changes
  for (size_t from = to; from < s.size();) {
    if (s[from] != ' ') {
      s[to++] = s[from++];
      continue;
    }
    size_t run = 0;
    while (from < s.size() && s[from] == ' ') ++run, ++from;
    if (run > 1)
      for (size_t n = 7; n >= 2; --n) run = run / n + run % n;
    while (run-- > 0) s[to++] = ' ';
  }
  s.resize(to);
  return s;
}

// --- sentences -----------------------------------------------------------------------------

// The abbreviations that a full stop may follow inside a sentence (case-sensitive).
static bool IsAbbreviation(std::string_view word) {
  static const std::unordered_set<std::string_view> kWords = [] {
    static constexpr std::string_view kList =
        " a acct approx appt apr apt assoc asst ave avg b c co cont corp ct d defn dept dr e "
        "equip esp est etc excl ext f ft g gov govt h hr hrs ib ibid in inc int j jr k l lit ln "
        "m max mi misc mun n nat natl ne neg no norm nos o obj org orig p pl pos prev proj psi "
        "q qty r rd rec rel req reqd resp rev s sci se spec specif sq sr st subj sw t temp tot "
        "u univ USA Mon Tues Wed Thur Fri Sat Sun Jan Feb Mar Apr Jun Jul Aug Sept Oct Nov Dec "
        "Mr Ms Mrs Mons Dr Prof Sir Messr v var vs w x y z hr is vol mt Mt";
    static const TStringArray kSplit = SplitBlanks(kList);
    return std::unordered_set<std::string_view>(kSplit.begin(), kSplit.end());
  }();
  // None is longer than six letters; most words that end a sentence are.
  return word.size() <= 6 && kWords.count(word) > 0;
}

static bool HasAny(std::string_view s, std::string_view chars) {
  return s.find_first_of(chars) != std::string_view::npos;
}

bool IsSentenceBoundary(std::string_view s, const TToken& a, const TToken& b,
                        const TCaseTable& table) {
  const int len = static_cast<int>(s.size());
  if (a.Start >= b.Start || a.Start == 0 || b.Start == 0 || a.WordLength == 0 ||
      b.WordLength == 0 || b.Text.empty())
    return true;
  if (a.Start + a.Length >= len || b.Start + b.Length >= len) return true;
  const std::string_view trail = a.Trail;
  const bool bNotLower = table.IsNotLowerCase(static_cast<unsigned char>(b.Text[0]));
  if (HasAny(trail, ":[]()") && HasAny(trail, "\r\n") && bNotLower) return true;
  if (HasAny(trail, "\t") && HasAny(trail, "\r") && bNotLower) return true;
  if (trail.find("\r\r") != std::string_view::npos ||
      trail.find("\r\n\r\n") != std::string_view::npos)
    return true;
  if (trail.find("\r\n \r\n") != std::string_view::npos && bNotLower) return true;
  if (HasAny(trail, "?!.") && bNotLower && a.Text.size() >= 2 && !IsAbbreviation(a.Text))
    return true;
  return false;
}

namespace {

// The window with tags and "&nbsp;" blanked as BlankTags(window, true) gives it, worked out
// only for the stretch around the position that the splitter actually reads: a sentence is
// short beside the window, and the search cuts one for every key occurrence. Positions are
// 1-based; a read outside the stretch widens it.
class TBlankedWindow {
 public:
  TBlankedWindow(std::string_view window, int pos, TTagMemo* memo, int64_t windowStart)
      : w_(window), memo_(memo), windowStart_(windowStart) {
    Cover(pos - 300, pos + 300);
  }
  int Size() const { return static_cast<int>(w_.size()); }
  // The stretch blanked so far: the byte at position i in [lo, hi] is data[i - lo].
  const char* Stretch(int& lo, int& hi) const {
    lo = lo_;
    hi = hi_;
    return data_;
  }
  char At(int i) {
    if (i < lo_ || i > hi_) Widen(i);
    return data_[i - lo_];
  }
  // The blanked bytes [i, i + length), valid until the next read outside the stretch.
  std::string_view View(int i, int length) {
    if (length <= 0) return {};
    if (i < lo_ || i + length - 1 > hi_) {
      At(i);
      At(i + length - 1);
    }
    return std::string_view(data_ + (i - lo_), static_cast<size_t>(length));
  }
  // while (i < stop && keep(At(i))) ++i, without a range check per byte.
  template <class TKeep>
  int SkipForward(int i, int stop, TKeep keep) {
    while (i < stop) {
      if (i < lo_ || i > hi_) Widen(i);
      const int limit = std::min(stop, hi_ + 1);
      const char* p = data_ + (i - lo_);
      const int from = i;
      while (i < limit && keep(p[i - from])) ++i;
      if (i < limit) break;
    }
    return i;
  }
  // while (i > stop && keep(At(i))) --i.
  template <class TKeep>
  int SkipBack(int i, int stop, TKeep keep) {
    while (i > stop) {
      if (i < lo_ || i > hi_) Widen(i);
      const int limit = std::max(stop, lo_ - 1);
      const char* base = data_;
      while (i > limit && keep(base[i - lo_])) --i;
      if (i > limit) break;
    }
    return i;
  }
  // SkipForward to the first byte that is in set.
  template <class TSet>
  int FindForward(int i, int stop, const TSet& set) {
    while (i < stop) {
      if (i < lo_ || i > hi_) Widen(i);
      const int limit = std::min(stop, hi_ + 1);
      const int k = set.First(data_ + (i - lo_), limit - i);
      if (k < limit - i) return i + k;
      i = limit;
    }
    return i;
  }
  // SkipBack to the last byte that is in set.
  template <class TSet>
  int FindBack(int i, int stop, const TSet& set) {
    while (i > stop) {
      if (i < lo_ || i > hi_) Widen(i);
      const int limit = std::max(stop, lo_ - 1);
      const int k = set.Last(data_ + (limit + 1 - lo_), i - limit);  // positions limit + 1..i
      if (k >= 0) return limit + 1 + k;
      i = limit;
    }
    return i;
  }

 private:
  void Widen(int i) {
    const int span = std::max(hi_ - lo_ + 1, 400);
    Cover(std::min(lo_, i) - span, std::max(hi_, i) + span);
  }

  // Where the search for tags that reach into the stretch from before it may start: after
  // the last ">" before the stretch, since no tag spans a ">"; and at the stretch itself
  // when no "<" lies between. Window offsets; from is the stretch's first byte.
  size_t TagScanStart(size_t from) {
    const char* w = w_.data();
    const int64_t fileFrom = windowStart_ + static_cast<int64_t>(from);
    memoUsed_ = memo_ && windowStart_ >= memo_->windowStart && fileFrom >= memo_->searchedTo;
    if (memoUsed_) {
      // Occurrences come in file order: only the bytes since the last cut are new, and of
      // those only the ones that no cut has seen to be free of "<".
      const int64_t ws = windowStart_;
      int64_t scanFrom = std::max(memo_->searchedTo, ws);
      if (memo_->noOpenFrom <= scanFrom && scanFrom < memo_->noOpenTo)
        scanFrom = std::min(memo_->noOpenTo, fileFrom);
      if (memo_->plainFrom <= scanFrom && scanFrom < memo_->plainTo)
        scanFrom = std::min(memo_->plainTo, fileFrom);
      if (scanFrom < fileFrom)
        if (const void* l =
                memrchr(w + (scanFrom - ws), '<', static_cast<size_t>(fileFrom - scanFrom)))
          memo_->lastOpen = ws + (static_cast<const char*>(l) - w);
      memo_->searchedTo = fileFrom;
      memo_->windowStart = ws;
      // Brackets before the window do not count: the window is all the splitter sees.
      if (memo_->lastOpen < ws) return from;
      // A tag that closed before the stretch leaves it alone. Markers stand thousands of
      // bytes apart: the ">" that closes the last one is looked for once.
      if (memo_->closedOpen == memo_->lastOpen && memo_->closeAt < fileFrom) return from;
      const size_t open = static_cast<size_t>(memo_->lastOpen - ws);
      if (const void* g = std::memchr(w + open + 1, '>', from - open - 1)) {
        memo_->closedOpen = memo_->lastOpen;
        memo_->closeAt = ws + (static_cast<const char*>(g) - w);
        return from;
      }
      // A tag open across the start: search from after the last ">" before it.
      if (const void* g = memrchr(w, '>', open))
        return static_cast<size_t>(static_cast<const char*>(g) - w) + 1;
      return 0;
    }
    if (from > 0)
      if (const void* g = memrchr(w, '>', from))
        return static_cast<size_t>(static_cast<const char*>(g) - w) + 1;
    return 0;
  }

  // Blanks the stretch [lo, hi] (clamped to the window) and five bytes either side, so that
  // an "&nbsp;" across either end is seen whole. A stretch without tags or entities is read
  // in place.
  void Cover(int lo, int hi) {
    const size_t n = w_.size();
    lo_ = std::max(1, std::min(lo, static_cast<int>(n)));
    hi_ = std::max(lo_ - 1, std::min(hi, static_cast<int>(n)));
    const size_t from = static_cast<size_t>(lo_ - 1) - std::min<size_t>(lo_ - 1, 5);
    const size_t to = std::min(n, static_cast<size_t>(hi_) + 5);
    const char* w = w_.data();
    size_t at = TagScanStart(from);
    // The bytes [from, plain) are known to hold neither "<" nor "&".
    size_t plain = from;
    const int64_t fileFrom = windowStart_ + static_cast<int64_t>(from);
    const int64_t fileTo = windowStart_ + static_cast<int64_t>(to);
    if (memo_ && memo_->plainFrom <= fileFrom && fileFrom < memo_->plainTo)
      plain = static_cast<size_t>(std::min(memo_->plainTo, fileTo) - windowStart_);
    // A search that starts before the stretch has a "<" to find there.
    const size_t openFrom = at == from ? plain : at;
    const void* firstOpen = openFrom < to ? std::memchr(w + openFrom, '<', to - openFrom) : nullptr;
    if (!firstOpen && at == from && memoUsed_) {
      // What the page labels need to know: where there is no "<" to look at.
      memo_->noOpenFrom = std::max(memo_->lastOpen + 1, windowStart_);
      memo_->noOpenTo = windowStart_ + static_cast<int64_t>(to);
    }
    if (!firstOpen && !(plain < to && std::memchr(w + plain, '&', to - plain))) {
      if (memo_ && at == from) {
        if (memo_->plainFrom <= fileFrom && fileFrom <= memo_->plainTo) {
          memo_->plainTo = std::max(memo_->plainTo, fileTo);
        } else {
          memo_->plainFrom = fileFrom;
          memo_->plainTo = fileTo;
        }
      }
      data_ = w + (lo_ - 1);
      return;
    }
    std::string& part = Scratch();
    part.assign(w_.substr(from, to - from));
    auto blank = [&](size_t b, size_t e) {  // [b, e) in window offsets, clipped to the part
      b = std::max(b, from);
      e = std::min(e, to);
      if (b < e) std::fill(part.begin() + (b - from), part.begin() + (e - from), ' ');
    };
    while (firstOpen) {
      const size_t o = static_cast<size_t>(static_cast<const char*>(firstOpen) - w);
      const void* close = std::memchr(w + o + 1, '>', n - o - 1);
      if (!close) break;  // no ">" follows: nothing further is a tag
      const size_t c = static_cast<size_t>(static_cast<const char*>(close) - w);
      blank(o, c + 1);
      at = c + 1;
      firstOpen = at < to ? std::memchr(w + at, '<', to - at) : nullptr;
    }
    static constexpr std::string_view kNbsp = "&nbsp;";
    for (size_t k = part.find(kNbsp); k != std::string::npos; k = part.find(kNbsp, k + 6))
      std::fill(part.begin() + k, part.begin() + k + 6, ' ');
    data_ = part.data() + (static_cast<size_t>(lo_ - 1) - from);
  }

  // One buffer per thread, kept between calls: a search cuts a sentence per occurrence.
  static std::string& Scratch() {
    thread_local std::string buffer;
    return buffer;
  }

  std::string_view w_;
  TTagMemo* memo_;
  int64_t windowStart_;
  bool memoUsed_ = false;       // the last stretch's tag search started from what memo_ knew
  const char* data_ = nullptr;  // the blanked byte at position i is data_[i - lo_]
  int lo_ = 1, hi_ = 0;
};

// A word by its place only: TToken without the copies.
struct TWordSpan {
  int Start = 0;
  int Length = 0;  // word plus trail
  int WordLength = 0;
  bool Found = false;  // the word holds a byte above a blank (what TokenAt returns)
};

// TokenAt on the blanked window, reading as far as it must.
TWordSpan SpanAtAnywhere(TBlankedWindow& s, int pos, const TCharSet& separators) {
  const auto separator = [&separators](char c) { return separators.Has(c); };
  const auto other = [&separators](char c) { return !separators.Has(c); };
  const int len = s.Size();
  int i = s.SkipBack(pos, 1, separator);
  i = s.SkipBack(i - 1, 0, other) + 1;
  bool found = false;
  const int wordEnd = s.SkipForward(i, len + 1, [&found, &separators](char c) {
    if (separators.Has(c)) return false;
    found = found || static_cast<unsigned char>(c) > 0x20;
    return true;
  });
  const int j = s.SkipForward(wordEnd, len + 1, separator);
  return {i, j - i, wordEnd - i, found};
}

// TokenAt on the blanked window; pos is within the window. The same steps as above on the
// stretch already blanked, which nearly always holds the word; a read beyond it hands over to
// the version that widens the stretch.
TWordSpan SpanAt(TBlankedWindow& s, int pos, const TCharSet& separators) {
  const int len = s.Size();
  int lo, hi;
  const char* d = s.Stretch(lo, hi);
  if (pos < lo || pos > hi) return SpanAtAnywhere(s, pos, separators);
  const auto sep = [&](int i) { return separators.Has(d[i - lo]); };
  int i = pos;
  const int floor = std::max(lo, 2);  // while (i > 1 && sep(i)) --i
  while (i >= floor && sep(i)) --i;
  if (i < floor && i > 1) return SpanAtAnywhere(s, pos, separators);
  const int floor2 = std::max(lo + 1, 2);  // while (i > 1 && !sep(i - 1)) --i
  while (i >= floor2 && !sep(i - 1)) --i;
  if (i < floor2 && i > 1) return SpanAtAnywhere(s, pos, separators);
  const int ceiling = std::min(len, hi);
  int j = i;
  bool found = false;
  while (j <= ceiling && !sep(j)) {
    found = found || static_cast<unsigned char>(d[j - lo]) > 0x20;
    ++j;
  }
  if (j > ceiling && j <= len) return SpanAtAnywhere(s, pos, separators);
  const int wordEnd = j;
  while (j <= ceiling && sep(j)) ++j;
  if (j > ceiling && j <= len) return SpanAtAnywhere(s, pos, separators);
  return {i, j - i, wordEnd - i, found};
}

// SpanAt(s, c) for a separator c, as the splitter asks for it: the bytes between the word
// before c and c are known separators, so the word and its trail are each read once.
TWordSpan SpanBeforeSeparator(TBlankedWindow& s, int c, const TCharSet& separators) {
  const int len = s.Size();
  int lo, hi;
  const char* d = s.Stretch(lo, hi);
  if (c < lo || c > hi) return SpanAt(s, c, separators);
  const auto sep = [&](int i) { return separators.Has(d[i - lo]); };
  int i = c;
  const int floor = std::max(lo, 2);
  while (i >= floor && sep(i)) --i;
  // Down to the first byte, or a byte outside the stretch: the general way.
  if (i < floor) return SpanAt(s, c, separators);
  const int wordEnd = i + 1;  // bytes wordEnd..c are separators
  bool found = false;
  for (;;) {
    found = found || static_cast<unsigned char>(d[i - lo]) > 0x20;
    if (i <= 1) break;
    if (i - 1 < lo) return SpanAt(s, c, separators);
    if (sep(i - 1)) break;
    --i;
  }
  const int ceiling = std::min(len, hi);
  int j = c + 1;
  while (j <= ceiling && sep(j)) ++j;
  if (j > ceiling && j <= len) return SpanAt(s, c, separators);
  return {i, j - i, wordEnd - i, found};
}

// PeekNextToken: the following word, or an empty span.
TWordSpan SpanAfter(TBlankedWindow& s, const TWordSpan& a, const TCharSet& separators) {
  const int p = a.Start + a.Length;
  if (p < 1 || p > s.Size()) return {};
  const TWordSpan b = SpanAt(s, p, separators);
  if (!b.Found || b.Start <= a.Start) return {};
  return b;
}

enum : unsigned char { kBracket = 1, kLineBreak = 2, kCr = 4, kTab = 8, kStop = 16 };
// The kind of each byte that the boundary tests look for in a trail; 0 for the others.
constexpr std::array<unsigned char, 256> kTrailBytes = [] {
  std::array<unsigned char, 256> t{};
  for (const char c : std::string_view(":[]()")) t[static_cast<unsigned char>(c)] = kBracket;
  t['\r'] = kCr | kLineBreak;
  t['\n'] = kLineBreak;
  t['\t'] = kTab;
  for (const char c : std::string_view("?!.")) t[static_cast<unsigned char>(c)] = kStop;
  return t;
}();

unsigned TrailKinds(std::string_view trail) {
  unsigned kinds = 0;
  for (const char c : trail) kinds |= kTrailBytes[static_cast<unsigned char>(c)];
  return kinds;
}

// IsSentenceBoundary's tests of a's trail, for words a and b well inside the text; kinds is
// TrailKinds(trail), and word gives a's word, read only when it is needed.
template <class TWord>
bool TrailEndsASentence(std::string_view trail, unsigned kinds, bool bNotLower, int aWordLength,
                        TWord word) {
  const bool bracket = kinds & kBracket, lineBreak = kinds & kLineBreak, cr = kinds & kCr,
             tab = kinds & kTab, stop = kinds & kStop;
  if (bracket && lineBreak && bNotLower) return true;
  if (tab && cr && bNotLower) return true;
  if (cr) {
    // Trails are a few bytes long: one look at each CR instead of three searches.
    bool blankLine = false;
    for (size_t k = 0; k + 1 < trail.size(); ++k) {
      if (trail[k] != '\r') continue;
      const std::string_view rest = trail.substr(k + 1);
      if (rest[0] == '\r' || rest.starts_with("\n\r\n")) return true;
      blankLine = blankLine || rest.starts_with("\n \r\n");
    }
    if (blankLine && bNotLower) return true;
  }
  if (stop && bNotLower && aWordLength >= 2 && !IsAbbreviation(word())) return true;
  return false;
}

// The spans' own tests of IsSentenceBoundary: no word on either side, or one at the window's end.
bool SpansAtAnEnd(int len, const TWordSpan& a, const TWordSpan& b) {
  return a.Start >= b.Start || a.Start == 0 || b.Start == 0 || a.WordLength == 0 ||
         b.WordLength == 0 || a.Start + a.Length >= len || b.Start + b.Length >= len;
}

// IsSentenceBoundary on spans.
bool SpansEndASentence(TBlankedWindow& s, const TWordSpan& a, const TWordSpan& b,
                       const TCaseTable& table) {
  if (SpansAtAnEnd(s.Size(), a, b)) return true;
  const bool bNotLower = table.IsNotLowerCase(static_cast<unsigned char>(s.At(b.Start)));
  const std::string_view trail = s.View(a.Start + a.WordLength, a.Length - a.WordLength);
  return TrailEndsASentence(trail, TrailKinds(trail), bNotLower, a.WordLength,
                            [&] { return s.View(a.Start, a.WordLength); });
}

class TSeparatorMask;
#ifdef VELTRA_X86
// Which of 64 bytes are word separators, as a bit mask from two vector loads: the words and
// trails on either side of a separator are then found with a few bit operations instead of
// byte by byte.
class TSeparatorMask {
 public:
  // The mask for the separators of the text, or nullptr where this processor or the set
  // leaves the byte-by-byte way to it. One set is kept per thread: each search has one.
  // sameAsBefore: the set is the one of the thread's last call when it has the same address.
  static const TSeparatorMask* For(const TCharSet& separators, bool sameAsBefore) {
    static const bool hasAvx2 = __builtin_cpu_supports("avx2");
    if (!hasAvx2) return nullptr;
    thread_local TSeparatorMask mask;
    thread_local const TCharSet* madeFor = nullptr;
    if (madeFor != &separators || !sameAsBefore) {
      if (!madeFor || std::memcmp(&mask.set_, &separators, sizeof separators) != 0)
        mask = TSeparatorMask(separators);
      madeFor = &separators;
    }
    return mask.usable_ ? &mask : nullptr;
  }

  // Bit t of separators set when p[t] is a separator, of marks when it is one of the bytes
  // that the boundary tests look for in a trail; t in [0, 64).
  __attribute__((target("avx2"))) void Of(const char* p, uint64_t& separators,
                                          uint64_t& marks) const {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    separators = Members64(x, y, separatorRows_);
    marks = Members64(x, y, markRows_);
  }

 private:
  // For the bytes below 0x80 and those from it: bit h & 7 of row l for the byte (h << 4) | l.
  struct TRows {
    unsigned char low[16] = {};
    unsigned char high[16] = {};
    void Add(int c) {
      unsigned char(&rows)[16] = c < 0x80 ? low : high;
      rows[c & 15] |= static_cast<unsigned char>(1u << ((c >> 4) & 7));
    }
  };

  TSeparatorMask() = default;
  explicit TSeparatorMask(const TCharSet& separators) : set_(separators) {
    usable_ = true;
    for (int c = 0; c < 256; ++c) {
      const bool member = separators.Has(static_cast<unsigned char>(c));
      // A word is taken to hold a byte above a blank: every byte up to the blank parts words.
      if (c <= 0x20 && !member) usable_ = false;
      if (member) separatorRows_.Add(c);
    }
    for (const char c : std::string_view(":[]()\r\n\t?!."))
      markRows_.Add(static_cast<unsigned char>(c));
  }

  __attribute__((target("avx2"))) static uint64_t Members64(__m256i x, __m256i y,
                                                            const TRows& rows) {
    const __m256i low = _mm256_broadcastsi128_si256(
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.low))),
                  high = _mm256_broadcastsi128_si256(
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.high)));
    const uint64_t first = Members32(x, low, high);
    const uint64_t second = Members32(y, low, high);
    return first | second << 32;
  }

  __attribute__((target("avx2"))) static uint32_t Members32(__m256i x, __m256i low, __m256i high) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i lowNibble = _mm256_and_si256(x, nibble);
    const __m256i highNibble = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
    // The row of the byte's low nibble, from the table of its half of the code page.
    const __m256i row = _mm256_blendv_epi8(_mm256_shuffle_epi8(low, lowNibble),
                                           _mm256_shuffle_epi8(high, lowNibble), x);
    const __m256i bits =
        _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16,
                         32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m256i bit = _mm256_shuffle_epi8(bits, highNibble);
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(row, bit), bit)));
  }

  TCharSet set_;
  bool usable_ = false;
  TRows separatorRows_, markRows_;
};

// WeighSeparator where the 32 bytes before c and the 31 after it lie inside the stretch and
// away from the window's ends (at[i]: the byte at position i); false when a word or trail
// reaches beyond them.
bool WeighSeparatorByMask(const TSeparatorMask& mask, const char* at, int c, int len,
                          const TCaseTable& table, TWordSpan& a, TWordSpan& b, bool& ends) {
  uint64_t s, marked;  // bit t: the byte at position c - 32 + t
  mask.Of(at + c - 32, s, marked);
  constexpr uint64_t kC = uint64_t{1} << 32;
  if (!(s & kC)) return false;
  const auto above = [](uint64_t bits, int t) {  // bits above bit t
    return t >= 63 ? uint64_t{0} : bits & ~((uint64_t{2} << t) - 1);
  };
  const uint64_t wordBelow = ~s & (kC - 1);
  if (!wordBelow) return false;
  const int wordLast = 63 - __builtin_clzll(wordBelow);
  const uint64_t sepBelowWord = s & ((uint64_t{1} << wordLast) - 1);
  if (!sepBelowWord) return false;
  const int wordFirst = 64 - __builtin_clzll(sepBelowWord);
  const uint64_t next = above(~s, 32);
  if (!next) return false;
  const int nextFirst = __builtin_ctzll(next);
  const uint64_t nextTrail = above(s, nextFirst);
  if (!nextTrail) return false;
  const int nextWordEnd = __builtin_ctzll(nextTrail);
  const uint64_t afterNext = above(~s, nextWordEnd);
  if (!afterNext) return false;
  const int nextEnd = __builtin_ctzll(afterNext);
  const int base = c - 32;
  const int i = base + wordFirst, wordEnd = base + wordLast + 1, j = base + nextFirst;
  a = {i, j - i, wordEnd - i, true};
  b = {j, nextEnd - nextFirst, nextWordEnd - nextFirst, true};
  if (SpansAtAnEnd(len, a, b)) {
    ends = true;
    return true;
  }
  // Only the trail's marked bytes have a kind: most trails are a blank or two.
  unsigned kinds = 0;
  for (uint64_t marks =
           marked & ((uint64_t{1} << nextFirst) - 1) & ~((uint64_t{1} << (wordLast + 1)) - 1);
       marks; marks &= marks - 1)
    kinds |= kTrailBytes[static_cast<unsigned char>(at[base + __builtin_ctzll(marks)])];
  ends =
      kinds != 0 && TrailEndsASentence(
                        std::string_view(at + wordEnd, static_cast<size_t>(j - wordEnd)), kinds,
                        table.IsNotLowerCase(static_cast<unsigned char>(at[j])), a.WordLength,
                        [&] { return std::string_view(at + i, static_cast<size_t>(wordEnd - i)); });
  return true;
}
#endif

// SpanBeforeSeparator, SpanAfter and SpansEndASentence for the separator c at once, where the
// words around it lie in the stretch already blanked: a cut weighs a few separators for every
// key occurrence. False when it cannot tell; the functions above then read on.
bool WeighSeparator(TBlankedWindow& s, int c, const TSeparatorMask* mask, const TCaseTable& table,
                    TWordSpan& a, TWordSpan& b, bool& ends) {
#ifdef VELTRA_X86
  if (!mask) return false;
  int lo, hi;
  const char* d = s.Stretch(lo, hi);
  const int len = s.Size();
  // The 64 bytes read lie in the stretch, after the window's first byte and before its last.
  if (c - 32 < std::max(lo, 2) || c + 31 > std::min(len, hi)) return false;
  return WeighSeparatorByMask(*mask, d - lo, c, len, table, a, b, ends);
#else
  (void)s, (void)c, (void)mask, (void)table, (void)a, (void)b, (void)ends;
  return false;
#endif
}

// A small set of bytes looked for many at a time. A byte x is a member when the bucket bits
// kept for its low nibble and for its high nibble meet: one bucket per high nibble of the
// members, so the tables hold the set exactly (up to eight different high nibbles).
class TByteSet {
 public:
  explicit TByteSet(std::string_view members) : set_(members) {
    unsigned char bucketOfHigh[16] = {};
    int buckets = 0;
    for (const char m : members) {
      const unsigned char c = static_cast<unsigned char>(m);
      unsigned char& bucket = bucketOfHigh[c >> 4];
      if (!bucket) {
        if (buckets == 8) std::abort();  // a programming error: no set here comes near
        bucket = static_cast<unsigned char>(1u << buckets++);
      }
      low_[c & 15] |= bucket;
      high_[c >> 4] = bucket;
    }
  }
  bool Has(char c) const { return set_.Has(c); }
  // The offset of the first member in p[0, n), or n.
  int First(const char* p, int n) const {
#ifdef VELTRA_X86
    if (kHasAvx2) return FirstAvx2(p, n);
#endif
    for (int k = 0; k < n; ++k)
      if (Has(p[k])) return k;
    return n;
  }
  // The offset of the last member in p[0, n), or -1.
  int Last(const char* p, int n) const {
#ifdef VELTRA_X86
    if (kHasAvx2) return LastAvx2(p, n);
#endif
    for (int k = n; k > 0; --k)
      if (Has(p[k - 1])) return k - 1;
    return -1;
  }

 private:
#ifdef VELTRA_X86
  static inline const bool kHasAvx2 = __builtin_cpu_supports("avx2");

  // Bit k set when p[k] is a member.
  __attribute__((target("avx2"))) static uint32_t Members32(const char* p, __m256i low,
                                                            __m256i high) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i bucket = _mm256_and_si256(
        _mm256_shuffle_epi8(low, _mm256_and_si256(x, nibble)),
        _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
    return ~static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(bucket, _mm256_setzero_si256())));
  }
  __attribute__((target("avx2"))) __m256i Table(const unsigned char (&t)[16]) const {
    const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    return _mm256_broadcastsi128_si256(half);
  }
  __attribute__((target("avx2"))) int FirstAvx2(const char* p, int n) const {
    const __m256i low = Table(low_), high = Table(high_);
    int k = 0;
    for (; k + 32 <= n; k += 32)
      if (const uint32_t mask = Members32(p + k, low, high)) return k + __builtin_ctz(mask);
    for (; k < n; ++k)
      if (Has(p[k])) return k;
    return n;
  }
  __attribute__((target("avx2"))) int LastAvx2(const char* p, int n) const {
    const __m256i low = Table(low_), high = Table(high_);
    int k = n;
    for (; k >= 32; k -= 32)
      if (const uint32_t mask = Members32(p + k - 32, low, high))
        return k - 32 + (31 - __builtin_clz(mask));
    for (; k > 0; --k)
      if (Has(p[k - 1])) return k - 1;
    return -1;
  }
#endif

  TCharSet set_;
  unsigned char low_[16] = {};
  unsigned char high_[16] = {};
};

}  // namespace

TSentence ExtractSentence(std::string_view window, int pos, const TCaseTable& table) {
  return ExtractSentence(window, pos, -1, nullptr, table);
}

TSentence ExtractSentence(std::string_view window, int pos, int64_t windowStart, TTagMemo* memo,
                          const TCaseTable& table) {
  TSentence out = PlaceSentence(window, pos, windowStart, memo, table);
  if (out.TextLength > 0) {
    out.Text.reserve(static_cast<size_t>(out.TextLength) + 1);  // room for a search's blank
    out.Text.assign(
        window.substr(static_cast<size_t>(out.TextStart - 1), static_cast<size_t>(out.TextLength)));
  }
  return out;
}

TSentence PlaceSentence(std::string_view window, int pos, int64_t windowStart, TTagMemo* memo,
                        const TCaseTable& table) {
  TBlankedWindow s(window, pos, memo, windowStart);
  const TCharSet& separators = WordSeparators(table);
#ifdef VELTRA_X86
  const TSeparatorMask* mask = TSeparatorMask::For(separators, memo && memo->separatorsChecked);
  if (memo) memo->separatorsChecked = true;
#else
  const TSeparatorMask* mask = nullptr;
#endif
  const int len = s.Size();
  static const TByteSet kBackward(std::string_view("?!.:[(\r\n\t"));
  static const TByteSet kForward(std::string_view("?!.]):\r\n\t"));

  int start = 1;
  for (int p = std::min(pos, len);;) {
    const int c = s.FindBack(p, 0, kBackward);
    if (c < 1) {
      start = 1;
      break;
    }
    TWordSpan a, b;
    bool ends;
    if (!WeighSeparator(s, c, mask, table, a, b, ends)) {
      a = SpanBeforeSeparator(s, c, separators);
      b = SpanAfter(s, a, separators);
      ends = SpansEndASentence(s, a, b, table);
    }
    if (ends || a.Start >= p - 1) {
      start = b.Start;
      break;
    }
    if (a.Start < 1) {
      start = 1;
      break;
    }
    p = a.Start;
  }

  int end = 0;
  for (int q = std::max(pos + 1, 1);;) {
    const int c = s.FindForward(q, len + 1, kForward);
    if (c > len) break;
    TWordSpan a, b;
    bool ends = false;
    const bool weighed = WeighSeparator(s, c, mask, table, a, b, ends);
    if (!weighed) {
      a = SpanBeforeSeparator(s, c, separators);
      b = SpanAfter(s, a, separators);
    }
    if (len <= a.Start + a.WordLength + 1) break;
    if (weighed ? ends : SpansEndASentence(s, a, b, table)) {
      end = b.Start;
      break;
    }
    if (b.Start <= q) break;  // cannot happen with adjacent words; guards the loop
    q = b.Start;
  }
  if (end == 0 || end < start) end = static_cast<int>(window.size());

  TSentence out;
  out.Start = start;
  const int rawLength = end - start - 1;
  if (rawLength <= 0 || start < 1 || start > len) {
    out.TextStart = std::max(start, 1);
    return out;
  }
  // White space, control bytes included, is dropped at both ends.
  int b = start, e = start + rawLength;  // [b, e)
  while (b < e && static_cast<unsigned char>(s.At(b)) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s.At(e - 1)) <= 0x20) --e;
  out.TextStart = b;
  if (out.TextStart <= len) out.TextLength = e - b;
  return out;
}
