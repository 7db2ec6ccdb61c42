/*
 * Converts text between UTF-8 and the Windows code pages, and builds the byte tables used for
 * letter case, matching and word splitting. A library's name is searched for a language word,
 * which gives a character set and a code page; the code page then picks the iconv converter and
 * the case table. Conversions go on past whatever iconv refuses and put a substitute there. Case
 * tables are made once, kept in one shared TCaseTables and handed out by reference.
 */
#include "common/code_pages.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

#include "common/files.h"

// The first row with a word anywhere in the lower-cased name wins, so "Modern Greek" gives {161,
// 1253}. Unused places in words are null and are skipped.
TLibraryEncoding EncodingForLibrary(std::string_view libraryName) {
  struct TRow {
    std::array<const char*, 4> words;
    TLibraryEncoding encoding;
  };
  static const TRow kRows[] = {
      {{"english"}, {0, 0}},
      {{"greek"}, {161, 1253}},
      {{"russian", "bulgarian", "croation", "mongolian"}, {204, 1251}},
      {{"hebrew"}, {177, 1255}},
      {{"arabic", "persian"}, {178, 1256}},
      {{"japanese"}, {128, 932}},
      {{"chinese"}, {136, 0}},
      {{"thai"}, {222, 874}},
      {{"baltic"}, {186, 1257}},
      {{"korean"}, {129, 0}},
  };
  const std::string name = AsciiLower(libraryName);
  for (const TRow& row : kRows)
    for (const char* word : row.words)
      if (word && name.find(word) != std::string::npos) return row.encoding;
  return {1, 0};
}

std::string CodePageCharset(int codePage) {
  if (codePage == 0) codePage = 1252;
  if (codePage == 874) return "CP874";
  if (codePage == 932) return "CP932";
  return "CP" + std::to_string(codePage);
}

// Each branch puts the length in the lead byte and six bits in each byte after it: U+2014 becomes
// E2 80 94.
void AppendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// left must be at least 1. Returns 0 for a bad lead byte, a missing continuation or a character
// cut off by the end. Only the form of the bytes is checked here; Utf8Prefix checks the range of
// the value as well.
size_t DecodeUtf8(const unsigned char* p, size_t left, unsigned& cp) {
  if (p[0] < 0x80) {
    cp = p[0];
    return 1;
  }
  size_t len = (p[0] & 0xE0) == 0xC0   ? 2
               : (p[0] & 0xF0) == 0xE0 ? 3
               : (p[0] & 0xF8) == 0xF0 ? 4
                                       : 0;
  if (len == 0 || len > left) return 0;
  // The mask keeps the value bits of the lead byte: for length 3 it is 0x0F.
  cp = p[0] & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  return len;
}

namespace {

// Owns one iconv descriptor and cannot be copied, since two owners would close it twice. Callers
// ask ok before Run, because iconv_open fails for a charset the system does not know.
class TIconv {
 public:
  TIconv(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~TIconv() {
    if (ok()) iconv_close(cd_);
  }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Converts as much as it can; returns false at a sequence it cannot convert, with in and
  // left pointing at it.
  bool Run(const char*& in, size_t& left, std::string& out) {
    char buf[4096];
    while (left > 0) {
      char* dst = buf;
      size_t room = sizeof buf;
      const size_t rc = iconv(cd_, const_cast<char**>(&in), &left, &dst, &room);
      out.append(buf, sizeof buf - room);
      // E2BIG only means that buf was full: its bytes are already in out and the loop goes on.
      // Other errors end the run, also for a sequence cut short by the end of the text.
      if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
        Flush(out);
        return false;
      }
    }
    Flush(out);
    return true;
  }

 private:
  // Windows-1255 and -1258 hold back each letter until they know no combining mark follows:
  // without this the last letter of a text, or the one before an unconvertible byte, is lost.
  void Flush(std::string& out) {
    char buf[64];
    char* dst = buf;
    size_t room = sizeof buf;
    // A null input makes iconv write out what it holds and return to its initial state, so the
    // next Run starts afresh.
    iconv(cd_, nullptr, nullptr, &dst, &room);
    out.append(buf, sizeof buf - room);
  }

  iconv_t cd_;
};

}  // namespace

std::string CodePageToUtf8(std::string_view text, int codePage) {
  TIconv cv("UTF-8", CodePageCharset(codePage));
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  // Without a converter each byte is taken as the code point of the same number, so ASCII still
  // comes through.
  if (!cv.ok()) {
    for (unsigned char c : text) AppendUtf8(out, c);
    return out;
  }
  const char* in = text.data();
  size_t left = text.size();
  // Each round passes one refused byte: 0x81 in code page 1252 becomes U+0081, written C2 81. With
  // nothing left Run returns true, which ends the loop.
  while (!cv.Run(in, left, out)) {
    // An undefined byte keeps its own value as a code point.
    AppendUtf8(out, static_cast<unsigned char>(*in));
    ++in;
    --left;
  }
  return out;
}

std::string Utf8ToCodePage(std::string_view text, int codePage) {
  TIconv cv(CodePageCharset(codePage), "UTF-8");
  TIconv back("UTF-8", CodePageCharset(codePage));
  std::string out;
  out.reserve(text.size());
  const char* in = text.data();
  size_t left = text.size();
  while (left > 0) {
    // Run stops at the first character the page lacks, and the rest of the loop deals with that
    // one alone. Without a converter the whole text goes through character by character.
    if (cv.ok() && cv.Run(in, left, out)) break;
    unsigned cp = 0;
    const size_t len = DecodeUtf8(reinterpret_cast<const unsigned char*>(in), left, cp);
    char mapped = '?';
    if (len > 0 && cp >= 0x80 && cp < 0x100 && back.ok()) {
      // A byte the code page leaves undefined comes back as itself.
      const char byte = static_cast<char>(cp);
      const char* bin = &byte;
      size_t bleft = 1;
      std::string probe;
      // A refusal shows that the page gives this byte no character, so U+0081 goes back to 0x81 in
      // code page 1252, which undoes the substitution of CodePageToUtf8. A character such as
      // U+4E2D becomes a question mark there.
      if (!back.Run(bin, bleft, probe)) mapped = byte;
    } else if (len > 0 && cp < 0x80) {
      mapped = static_cast<char>(cp);
    }
    out += mapped;
    // Invalid input has length 0 and is passed one byte at a time, so the loop keeps moving.
    const size_t step = len ? len : 1;
    in += step;
    left -= step;
  }
  return out;
}

// Returns how many bytes at the start are complete, valid UTF-8. A character cut off at n is not
// bad: E2 80 alone returns 0 and leaves bad as it was, so a caller can tell it from a wrong
// sequence. high and bad are only ever set to true, so the caller clears them first.
size_t Utf8Prefix(const unsigned char* p, size_t n, bool& high, bool& bad) {
  size_t i = 0;
  while (i < n) {
    // Most library text is ASCII: eight bytes at a time while no high bit is set.
    while (i + 8 <= n) {
      uint64_t word;
      // Copied because p + i need not be aligned for a 64-bit read.
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned min;
    // C0 and C1 could only begin overlong forms, and F5 upward would pass U+10FFFF, so neither is
    // taken as a lead byte.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      min = 0x10000;
    } else {
      bad = true;
      return i;
    }
    const size_t have = std::min(len, n - i);
    unsigned cp = c & (0x7F >> len);
    for (size_t k = 1; k < have; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        bad = true;
        return i;
      }
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (have < len) return i;
    // min catches overlong forms: E0 80 80 decodes to 0, which is below 0x800. Surrogates are not
    // allowed in UTF-8 either.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      bad = true;
      return i;
    }
    high = true;
    i += len;
  }
  return i;
}

namespace {

// Upper-case and lower-case byte of each letter pair beyond ASCII, as four hex digits.
struct TCasePairs {
  int codePage;
  const char* pairs;
};
// TCaseTables has one slot per row and finds it by codePage, so a code page added here gets its
// table without further change there.
constexpr TCasePairs kCasePairs[] = {
    {1252,
     "8A9A 8C9C 8E9E 9FFF C0E0 C1E1 C2E2 C3E3 C4E4 C5E5 C6E6 C7E7 C8E8 C9E9 CAEA CBEB CCEC CDED "
     "CEEE CFEF D0F0 D1F1 D2F2 D3F3 D4F4 D5F5 D6F6 D8F8 D9F9 DAFA DBFB DCFC DDFD DEFE"},
    {1251,
     "8090 8183 8A9A 8C9C 8D9D 8E9E 8F9F A1A2 A3BC A5B4 A8B8 AABA AFBF B2B3 BDBE C0E0 C1E1 C2E2 "
     "C3E3 C4E4 C5E5 C6E6 C7E7 C8E8 C9E9 CAEA CBEB CCEC CDED CEEE CFEF D0F0 D1F1 D2F2 D3F3 D4F4 "
     "D5F5 D6F6 D7F7 D8F8 D9F9 DAFA DBFB DCFC DDFD DEFE DFFF"},
    {1253,
     "A2DC B8DD B9DE BADF BCFC BEFD BFFE C1E1 C2E2 C3E3 C4E4 C5E5 C6E6 C7E7 C8E8 C9E9 CAEA CBEB "
     "CCEC CDED CEEE CFEF D0F0 D1F1 D3F3 D4F4 D5F5 D6F6 D7F7 D8F8 D9F9 DAFA DBFB"},
    {1255, ""},
    {1256, "8C9C"},
    {1257,
     "A8B8 AABA AFBF C0E0 C1E1 C2E2 C3E3 C4E4 C5E5 C6E6 C7E7 C8E8 C9E9 CAEA CBEB CCEC CDED CEEE "
     "CFEF D0F0 D1F1 D2F2 D3F3 D4F4 D5F5 D6F6 D8F8 D9F9 DAFA DBFB DCFC DDFD DEFE"},
    {874, ""},
};

// Takes upper-case digits only: 'F' gives 15, but 'f' would give 47.
int HexDigit(char c) {
  return c <= '9' ? c - '0' : c - 'A' + 10;
}

// Needs t.codePage to be set. A value of 0 marks a byte beyond ASCII that has no character, and
// all of them keep it when there is no converter.
void FillUnicode(TCaseTable& t) {
  for (int b = 0; b < 0x80; ++b) t.unicode[b] = static_cast<char32_t>(b);
  for (int b = 0x80; b < 0x100; ++b) t.unicode[b] = 0;
  // The byte order is named so that iconv puts no byte order mark in front; one character is then
  // exactly four bytes.
  TIconv cv("UTF-32LE", CodePageCharset(t.codePage));
  if (!cv.ok()) return;
  for (int b = 0x80; b < 0x100; ++b) {
    const char byte = static_cast<char>(b);
    const char* in = &byte;
    size_t left = 1;
    std::string out;
    if (!cv.Run(in, left, out) || out.size() != 4) continue;
    uint32_t cp;
    std::memcpy(&cp, out.data(), 4);
    t.unicode[b] = cp;
  }
}

// The word classes of a code page from what its bytes are: a byte beyond ASCII belongs to a
// class when it holds one of the class's characters in this code page.
void FillWordClasses(TCaseTable& t) {
  // Reads t.unicode, so it must run after that is filled.
  std::string separators("=@+;!.,?_/\\&[]<>#`{}:$%^();\"|");
  // Old plain texts hold form feeds between pages, vertical tabs, NULs and an end mark 0x1A:
  // every control byte parts words as a blank does.
  for (int c = 0; c <= 0x20; ++c) separators += static_cast<char>(c);
  std::string punctuation("~!@#$%^&*()_+|`=\\[]{};:\"<>?,./");
  static constexpr char32_t kSeparators[] = {
      0x00A0,                                  // no-break space, as French sets it in « »
      0x2014, 0x2022, 0x00A5, 0x00A3, 0x00B6,  // em dash, bullet, yen, pound, pilcrow
      0x201C, 0x201D, 0x201E,                  // double quotes
      0x00AB, 0x00BB, 0x2039, 0x203A,          // guillemets
      0x060C, 0x061B, 0x061F,                  // Arabic comma, semicolon, question mark
  };
  static constexpr char32_t kPunctuation[] = {
      0x2014, 0x00AE, 0x00BE, 0x2019, 0x00A8,  // em dash, registered, three quarters,
                                               // right single quote, diaeresis
      0x00AB, 0x00BB, 0x2039, 0x203A,          // guillemets
      0x060C, 0x061B, 0x061F,                  // Arabic comma, semicolon, question mark
  };
  const auto holds = [&](int b, const auto& chars) {
    return t.unicode[b] != 0 &&
           std::find(std::begin(chars), std::end(chars), t.unicode[b]) != std::end(chars);
  };
  // A byte may join both classes: in code page 1252, 0x97 is the em dash and goes into both, while
  // 0x93 is a double quote and goes only into separators.
  for (int b = 0x80; b < 0x100; ++b) {
    if (holds(b, kSeparators)) separators += static_cast<char>(b);
    if (holds(b, kPunctuation)) punctuation += static_cast<char>(b);
  }
  t.separators = TCharSet(separators);
  t.punctuation = punctuation;
  t.punctuationSet = TCharSet(punctuation);
}

// Null pairs ask for a table that knows ASCII alone, in which bytes beyond it fold to themselves
// and have no Unicode value.
TCaseTable MakeCaseTable(int codePage, const char* pairs) {
  TCaseTable t;
  t.codePage = codePage;
  for (int c = 0; c < 256; ++c) t.lower[c] = t.upper[c] = static_cast<unsigned char>(c);
  for (int c = 'A'; c <= 'Z'; ++c) {
    t.lower[c] = static_cast<unsigned char>(c + 32);
    t.upper[c + 32] = static_cast<unsigned char>(c);
  }
  for (const char* p = pairs; p && p[0] && p[1] && p[2] && p[3];) {
    const auto up = static_cast<unsigned char>(HexDigit(p[0]) * 16 + HexDigit(p[1]));
    const auto low = static_cast<unsigned char>(HexDigit(p[2]) * 16 + HexDigit(p[3]));
    t.lower[up] = low;
    t.upper[low] = up;
    // Five characters for a pair and its blank, four for the last pair, so that p stops on the
    // closing zero and not beyond it.
    p += p[4] == ' ' ? 5 : 4;
  }
  // match starts as lower, so it is copied only once the pairs are in, and folds further from
  // there: curly single quotes become the plain apostrophe.
  std::memcpy(t.match, t.lower, sizeof t.match);
  if (pairs) {
    FillUnicode(t);
    for (int b = 0x80; b < 0x100; ++b) {
      const char32_t u = t.unicode[b];
      if (u == 0x2018 || u == 0x2019) t.match[b] = '\'';
    }
  } else {
    for (int b = 0; b < 0x80; ++b) t.unicode[b] = static_cast<char32_t>(b);
    for (int b = 0x80; b < 0x100; ++b) t.unicode[b] = 0;
  }
  std::memset(t.matchCount, 0, sizeof t.matchCount);
  for (int b = 0; b < 0x100; ++b) ++t.matchCount[t.match[b]];
  // LowerUtf8 looks letters up here by code point, and its binary search needs the sort below. In
  // code page 1252 byte C9 gives the pair U+00C9, U+00E9.
  for (int b = 0x80; b < 0x100; ++b)
    if (t.lower[b] != b && t.unicode[b] && t.unicode[t.lower[b]])
      t.unicodeLower.emplace_back(t.unicode[b], t.unicode[t.lower[b]]);
  std::sort(t.unicodeLower.begin(), t.unicodeLower.end());
  FillWordClasses(t);
  // These go one way, so they cannot stand among the pairs: lower of D3 must stay F3. As a result
  // D3, F3 and F2 all match as F3, while LowerText leaves F2 as it is.
  if (codePage == 1253) {
    // Final sigma and the micro sign are small letters whose capitals are sigma and mu.
    t.upper[0xF2] = 0xD3;
    t.match[0xF2] = 0xF3;
    t.upper[0xB5] = 0xCC;
    t.match[0xB5] = 0xEC;
  }
  return t;
}

// Each table is made the first time it is asked for: making one loads its code page's
// converter, and a run of veltra-search needs one or two of them, not all.
class TCaseTables {
 public:
  static constexpr size_t kCount = std::size(kCasePairs);

  const TCaseTable& For(int codePage) {
    for (size_t i = 0; i < kCount; ++i)
      if (kCasePairs[i].codePage == codePage) {
        // Threads that ask at the same time wait for the one that makes the table. The slot does
        // not move afterwards, so the reference stays valid.
        std::call_once(made_[i], [&] {
          tables_[i] = MakeCaseTable(kCasePairs[i].codePage, kCasePairs[i].pairs);
        });
        return tables_[i];
      }
    // A code page without a row, such as 932, gets the ASCII table.
    return AsciiOnly();
  }
  const TCaseTable& AsciiOnly() {
    std::call_once(asciiMade_, [&] { asciiOnly_ = MakeCaseTable(0, nullptr); });
    return asciiOnly_;
  }

 private:
  std::once_flag made_[kCount];
  TCaseTable tables_[kCount];
  std::once_flag asciiMade_;
  TCaseTable asciiOnly_;
};

TCaseTables& CaseTables() {
  // A local static is built at first use, so the tables are ready even for a caller that runs
  // before main.
  static TCaseTables tables;
  return tables;
}

}  // namespace

std::string TCaseTable::LowerText(std::string_view s) const {
  std::string out(s);
  // Without the cast a signed char of 0xC9 would index at -55.
  for (char& c : out) c = static_cast<char>(lower[static_cast<unsigned char>(c)]);
  return out;
}

// One byte gives one byte, so a position in the result is the same position in s.
std::string TCaseTable::MatchText(std::string_view s) const {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(match[static_cast<unsigned char>(c)]);
  return out;
}

// Gives the same answer as comparing two MatchText results, without making the copies.
bool TCaseTable::EqualMatching(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (match[static_cast<unsigned char>(a[i])] != match[static_cast<unsigned char>(b[i])])
      return false;
  return true;
}

const TCaseTable& CaseTableFor(int codePage) {
  return CaseTables().For(codePage == 0 ? 1252 : codePage);
}

const TCaseTable& CaseTableForLibrary(std::string_view libraryName) {
  // The character set is looked at before the code page because Chinese and Korean libraries have
  // code page 0, which CaseTableFor would take as 1252 and so fold parts of their characters as
  // Western letters.
  const TLibraryEncoding e = EncodingForLibrary(libraryName);
  // Shift-JIS, Hangul, Johab, GB2312 and Big5 are double-byte whatever the code page says.
  switch (e.charSet) {
    case 128:
    case 129:
    case 130:
    case 134:
    case 136:
      return CaseTables().AsciiOnly();
    default:
      return CaseTableFor(e.codePage);
  }
}

const TCaseTable& WesternCaseTable() {
  // Keeping the reference spares later calls the search through the rows.
  static const TCaseTable& table = CaseTableFor(1252);
  return table;
}

// Lowers ASCII and the letters that table pairs. Other characters pass unchanged, and so do bytes
// that are not valid UTF-8.
std::string LowerUtf8(std::string_view utf8, const TCaseTable& table) {
  std::string out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  for (size_t i = 0; i < utf8.size();) {
    if (p[i] < 0x80) {
      out += static_cast<char>(table.lower[p[i]]);
      ++i;
      continue;
    }
    bool high = false, bad = false;
    // A stray continuation byte also gets length 4 here; Utf8Prefix then returns 0 and the byte is
    // copied alone.
    const size_t len = (p[i] & 0xE0) == 0xC0 ? 2 : (p[i] & 0xF0) == 0xE0 ? 3 : 4;
    if (Utf8Prefix(p + i, std::min(len, utf8.size() - i), high, bad) != len) {
      out += utf8[i++];
      continue;
    }
    unsigned cp = 0;
    DecodeUtf8(p + i, len, cp);
    const auto& pairs = table.unicodeLower;
    // With 0 as its second half the key sorts before a pair that begins with cp, so the search
    // lands on that pair if there is one.
    const auto it =
        std::lower_bound(pairs.begin(), pairs.end(), std::pair<char32_t, char32_t>(cp, 0));
    if (it == pairs.end() || it->first != cp)
      out.append(utf8.substr(i, len));
    else
      AppendUtf8(out, it->second);
    i += len;
  }
  return out;
}

// Three bytes shrink to one, so positions after a replaced quote differ from those in utf8.
std::string WithAsciiQuotes(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    // U+2018 to U+201F are E2 80 98 to E2 80 9F.
    if (i + 2 < utf8.size() && utf8[i] == '\xE2' && utf8[i + 1] == '\x80' &&
        static_cast<unsigned char>(utf8[i + 2]) >= 0x98 &&
        static_cast<unsigned char>(utf8[i + 2]) <= 0x9F) {
      // 98 to 9B are the single quotes and 9C to 9F the double ones. The step of two and the
      // loop's own step pass all three bytes.
      out += static_cast<unsigned char>(utf8[i + 2]) <= 0x9B ? '\'' : '"';
      i += 2;
    } else {
      out += utf8[i];
    }
  }
  return out;
}

// Works on code page text and keeps its length. In code page 1252 byte 0x93 is U+201C and becomes
// a plain double quote; a byte with no character holds 0 and stays.
std::string WithAsciiQuotes(std::string_view text, const TCaseTable& table) {
  std::string out(text);
  for (char& c : out) {
    const char32_t u = table.unicode[static_cast<unsigned char>(c)];
    if (u >= 0x2018 && u <= 0x201B)
      c = '\'';
    else if (u >= 0x201C && u <= 0x201F)
      c = '"';
  }
  return out;
}
