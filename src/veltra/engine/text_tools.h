#pragma once
// Word scanner, folding helpers and the sentence splitter.
// Positions are 1-based character positions (characters are bytes); lengths in bytes.
// Text is single-byte text in the library code page.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/arrays.h"

// One word of a text with the separators that follow it.
struct TToken {
  std::string Text;   // the word: a maximal run of non-separators
  std::string Trail;  // the separators after the word
  std::string Full;   // Text + Trail
  int Start = 0;      // position of the word's first character
  int Length = 0;     // word plus trail
  int WordLength = 0;

  void Clear() { *this = TToken{}; }
  bool Empty() const { return Text.empty(); }
};

// A set of separator bytes. The scanner takes one explicitly instead of sharing a global one,
// so that the engine can run on a worker thread while the window walks words.
class TCharSet {
 public:
  TCharSet() = default;
  explicit TCharSet(std::string_view members);
  bool Has(unsigned char c) const { return bits_[c]; }
  bool Has(char c) const { return bits_[static_cast<unsigned char>(c)]; }

 private:
  std::array<bool, 256> bits_{};
};

const TCharSet& DefaultWordSeparators();  // the 39 separators of ordinary text
const TCharSet& QuerySeparators();        // blank, CR, LF, TAB and "*"
// The punctuation set, as a list of bytes for TrimChars.
std::string_view PunctuationChars();

// Word scanner. Each takes the separator set; the default is the ordinary one.
bool TokenAt(std::string_view text, TToken& token, int& pos,
             const TCharSet& separators = DefaultWordSeparators());
bool FirstToken(std::string_view text, TToken& token,
                const TCharSet& separators = DefaultWordSeparators());
bool NextToken(std::string_view text, TToken& token,
               const TCharSet& separators = DefaultWordSeparators());
bool PrevToken(std::string_view text, TToken& token,
               const TCharSet& separators = DefaultWordSeparators());
bool LastToken(std::string_view text, TToken& token,
               const TCharSet& separators = DefaultWordSeparators());
// A copy of token moved to the next word; a cleared token when there is none.
void PeekNextToken(std::string_view text, const TToken& token, TToken& next,
                   const TCharSet& separators = DefaultWordSeparators());
int CountWords(std::string_view text, const TCharSet& separators = DefaultWordSeparators());
// Every word of text, first to last.
TStringArray WordsOf(std::string_view text, const TCharSet& separators = DefaultWordSeparators());
// The non-empty items of s between single blanks.
TStringArray SplitBlanks(std::string_view s);
// The n-th word (1-based); the last word when there are fewer; empty without words.
std::string NthWord(std::string_view text, int n,
                    const TCharSet& separators = DefaultWordSeparators());
// Removes the word (not its trail); the token's Text becomes empty.
void DeleteTokenText(std::string& text, TToken& token);
// Removes trail and word.
void DeleteToken(std::string& text, TToken& token);

// s without leading and trailing bytes that occur in set.
std::string TrimChars(std::string_view s, std::string_view set);
// Accented Latin letters (code page 1252) replaced by their base letters.
std::string FoldAccents(std::string_view s);
// ASCII-only case changes, as everywhere in the engine.
std::string LowerAscii(std::string_view s);
std::string UpperAscii(std::string_view s);

// 1-based position of the first occurrence of pattern in text at or after from, ignoring
// ASCII case, "?" in the pattern matching any byte; 0 when there is none.
int FindIgnoringCase(std::string_view text, std::string_view pattern, int from = 1);
// 1-based position of the last occurrence that starts at or before from; 0 when none.
int FindLastIgnoringCase(std::string_view text, std::string_view pattern, int from);

bool IsParticleWord(std::string_view w);
// Deletes (with their trails) the words whose lower-cased text plus a blank occurs in the
// particle list.
std::string RemoveParticleWords(std::string s);
// Overwrites words shorter than n with blanks.
std::string BlankShortWords(std::string s, int n);
// keepLength: tags and "&nbsp;" become blanks of the same length (positions stay valid);
// otherwise the text is trimmed, tags are removed and "&nbsp;" becomes one blank.
std::string BlankTags(std::string s, bool keepLength);
// Runs of 2 to 7 blanks become one blank (passes for 7, 6, ... 2).
std::string CollapseBlankRuns(std::string s);

// Whether a sentence ends between the adjacent words a and b of s (tags blanked).
bool IsSentenceBoundary(std::string_view s, const TToken& a, const TToken& b);

struct TSentence {
  std::string Text;    // cut from the unblanked window, tags kept, trimmed
  int Start = 1;       // 1-based start in the window, before leading white space
  int TextStart = 1;   // 1-based window position of Text's first character
  int TextLength = 0;  // Text's length, also when Text is not filled in
};
// The sentence of window that holds pos (1-based).
TSentence ExtractSentence(std::string_view window, int pos);
// What the splitter remembers of one text between cuts, so that a cut does not search all
// the window before it again for a tag it might stand in. Fresh for each text.
struct TTagMemo {
  int64_t searchedTo = 0;   // text bytes below this offset have been searched for "<"
  int64_t lastOpen = -1;    // text offset of the last "<" found there
  int64_t windowStart = 0;  // the latest window's start: a window further back is cut afresh
  // A cut found no "<" in the text offsets [noOpenFrom, noOpenTo).
  int64_t noOpenFrom = 0;
  int64_t noOpenTo = 0;
};
// The same for a window that starts at text offset windowStart, for cuts made in text order
// (windows and positions never moving back); the result is that of the call above.
TSentence ExtractSentence(std::string_view window, int pos, int64_t windowStart, TTagMemo* memo);
// The same with Text left empty: the text is window.substr(TextStart - 1, TextLength).
TSentence PlaceSentence(std::string_view window, int pos, int64_t windowStart, TTagMemo* memo);
