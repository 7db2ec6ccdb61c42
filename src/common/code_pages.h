#pragma once
// Library code pages: documents are single-byte text in the code page of the library's
// language; UTF-8 exists only at the edges (widgets, JSON, terminals).
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct TLibraryEncoding {
  int charSet = 1;   // a Windows font character-set code
  int codePage = 0;  // 0 = the Western default, Windows-1252 here
};

// First row of the encoding table whose word occurs in the library name, ignoring case.
TLibraryEncoding EncodingForLibrary(std::string_view libraryName);

// iconv name of a Windows code page ("CP1252" for 0 and 1252).
std::string CodePageCharset(int codePage);

// Conversions between library text and UTF-8. Bytes that the code page leaves undefined
// map to the code points of the same value (so Windows-1252's five holes survive a round
// trip); characters the code page cannot hold become "?".
std::string CodePageToUtf8(std::string_view text, int codePage);
std::string Utf8ToCodePage(std::string_view text, int codePage);

// One code point as UTF-8; and the length of the UTF-8 sequence at p (left bytes there) with
// its code point, 0 when the bytes there are no whole sequence.
void AppendUtf8(std::string& out, unsigned cp);
size_t DecodeUtf8(const unsigned char* p, size_t left, unsigned& cp);

// Checks UTF-8 from p up to n; returns how many bytes form whole valid sequences. Stops at a
// byte that cannot be UTF-8 (bad set) or at a sequence cut off by n (bad left clear). high
// is set once a sequence beyond ASCII has been read.
size_t Utf8Prefix(const unsigned char* p, size_t n, bool& high, bool& bad);

// A set of bytes, such as the separators of words. The scanner takes one explicitly instead
// of sharing a global one, so that the engine can run on a worker thread while the window
// walks words.
class TCharSet {
 public:
  TCharSet() = default;
  explicit TCharSet(std::string_view members) {
    for (char c : members) bits_[static_cast<unsigned char>(c)] = true;
  }
  bool Has(unsigned char c) const { return bits_[c]; }
  bool Has(char c) const { return bits_[static_cast<unsigned char>(c)]; }

 private:
  std::array<bool, 256> bits_{};
};

// The letters of one code page and how their case pairs up: one table per code page, read by
// every comparison that ignores case (the key scan, the sentence tests, the viewer's marks,
// folder filters, history) and by the sentence splitter's upper-case test.
struct TCaseTable {
  unsigned char lower[256];  // an upper-case letter to its lower-case one; others unchanged
  unsigned char upper[256];  // a lower-case letter to its upper-case one; others unchanged
  // lower, and what the matcher takes as one character besides: the typographic
  // apostrophes as "'" (where the code page has them), Greek final sigma as sigma.
  unsigned char match[256];
  unsigned char matchCount[256];  // how many bytes Match gives each byte value
  char32_t unicode[256];          // each byte's code point; 0 where the code page has none
  // The code points of the upper-case letters beyond ASCII and of their lower-case letters,
  // sorted.
  std::vector<std::pair<char32_t, char32_t>> unicodeLower;
  // What parts words in this code page: the ASCII separators, every control byte, and the
  // bytes that hold dashes, bullets, currency signs, the pilcrow and the typographic double
  // quotes and guillemets here. A byte that is a letter in this code page (Ґ and Ј in
  // Windows-1251, Thai letters where Windows-1252 has « and ») is none.
  TCharSet separators;
  // The punctuation that is trimmed from the ends of words, in this code page's bytes: as a
  // list for TrimChars and as a set.
  std::string punctuation;
  TCharSet punctuationSet;
  int codePage = 1252;

  unsigned char Lower(unsigned char c) const { return lower[c]; }
  unsigned char Match(unsigned char c) const { return match[c]; }
  // Upper-casing leaves c as it is: digits, punctuation and upper-case letters.
  bool IsNotLowerCase(unsigned char c) const { return upper[c] == c; }
  // c is a letter that has another case in the code page.
  bool HasCase(unsigned char c) const { return lower[c] != c || upper[c] != c; }
  std::string LowerText(std::string_view s) const;
  std::string MatchText(std::string_view s) const;
  // a and b are the same text, letters compared as Match gives them.
  bool EqualMatching(std::string_view a, std::string_view b) const;
};

// The table of a code page (0: the Western default). Double-byte code pages fold ASCII only:
// their second bytes would otherwise be taken for letters.
const TCaseTable& CaseTableFor(int codePage);
// The table of a library, by the encoding its name picks.
const TCaseTable& CaseTableForLibrary(std::string_view libraryName);
// The Western table: ASCII and the letters of Windows-1252.
const TCaseTable& WesternCaseTable();

// UTF-8 text (such as a path) with the upper-case letters of the table's code page, ASCII
// included, made lower-case; bytes that are not valid UTF-8 pass unchanged.
std::string LowerUtf8(std::string_view utf8, const TCaseTable& table);

// UTF-8 text with the typographic apostrophes and quotes (U+2018 to U+201F) as ' and ".
std::string WithAsciiQuotes(std::string_view utf8);
// Library text with the code page's typographic apostrophes and quotes as ' and ".
std::string WithAsciiQuotes(std::string_view text, const TCaseTable& table);
