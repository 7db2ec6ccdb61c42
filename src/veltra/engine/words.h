#pragma once
// The word scanner: words and their trails of separators, word lists, particle words.
// Positions are 1-based character positions (characters are bytes); lengths in bytes.
// Text is single-byte text in the library code page.
#include <string>
#include <string_view>

#include "common/arrays.h"
#include "common/code_pages.h"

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

// The separators of ordinary Western text (Windows-1252): the word separators of its case
// table.
const TCharSet& DefaultWordSeparators();
// The separators of ordinary text in the table's code page.
inline const TCharSet& WordSeparators(const TCaseTable& table) {
  return table.separators;
}
const TCharSet& QuerySeparators();  // blank, CR, LF, TAB and "*"
// The punctuation set, as a list of bytes for TrimChars.
std::string_view PunctuationChars();
// The same in the table's code page: the bytes that hold those characters there, so that in
// Windows-1251 the bytes of "¨" and "¾", which are Ё and ѕ, stay.
const std::string& PunctuationChars(const TCaseTable& table);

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
// All tokens of a text, first to last; walking them backwards lets callers edit the text
// from its end without disturbing the positions of earlier words.
std::vector<TToken> Tokens(std::string_view text,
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

bool IsParticleWord(std::string_view w);
// Deletes (with their trails) the words whose lower-cased text plus a blank occurs in the
// particle list.
std::string RemoveParticleWords(std::string s);
// Overwrites words shorter than n with blanks.
std::string BlankShortWords(std::string s, int n);
