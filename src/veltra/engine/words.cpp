/*
 * Cuts byte text into words and walks them in either direction, with the token itself as the
 * cursor: its Start and Length tell where the next step begins. TokenAt does the cutting; the
 * first, next, previous and last steps pick a position and hand it over. Counts and lists start
 * with FirstToken and repeat NextToken until it fails. The particle and short-word passes collect
 * the tokens beforehand and edit from the end, where a removal leaves earlier positions valid.
 */
#include "veltra/engine/words.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "common/files.h"

const TCharSet& DefaultWordSeparators() {
  return WesternCaseTable().separators;
}

const TCharSet& QuerySeparators() {
  static const TCharSet set(" \r\n\t*");
  return set;
}

std::string_view PunctuationChars() {
  static constexpr std::string_view kSet("~!@#$%^&*\x97()_\xAE\xBE\x92+|`=\\\xA8\x9B[]{};:\"<>?,./",
                                         36);
  return kSet;
}

const std::string& PunctuationChars(const TCaseTable& table) {
  return table.punctuation;
}

// --- word scanner -------------------------------------------------------------------------

bool TokenAt(std::string_view text, TToken& token, int& pos, const TCharSet& separators) {
  const int len = static_cast<int>(text.size());
  if (pos < 1 || pos > len) {
    // Start is kept here while the texts and lengths are cleared, so a token that ran off the end
    // still holds the position of the last word.
    token.Text.clear();
    token.Trail.clear();
    token.Full.clear();
    token.Length = 0;
    token.WordLength = 0;
    return false;
  }
  auto sep = [&](int p) { return separators.Has(text[p - 1]); };
  // A position on a separator belongs to the word before it: in "ab, cd" position 3 steps back to
  // 2 and then to 1, giving Start 1, WordLength 2 and Length 4. Separators in front of the first
  // word have no such word; i then stops at 1, WordLength is 0 and the result is false.
  int i = pos;
  while (i > 1 && sep(i)) --i;
  while (i > 1 && !sep(i - 1)) --i;
  int j = i;
  while (j <= len && !sep(j)) ++j;
  const int wordEnd = j;
  while (j <= len && sep(j)) ++j;
  token.Start = i;
  token.WordLength = wordEnd - i;
  token.Length = j - i;
  token.Text.assign(text.substr(i - 1, token.WordLength));
  token.Trail.assign(text.substr(wordEnd - 1, j - wordEnd));
  token.Full = token.Text + token.Trail;
  pos = token.Start;
  return !TrimBlanks(token.Text).empty();
}

bool FirstToken(std::string_view text, TToken& token, const TCharSet& separators) {
  const int len = static_cast<int>(text.size());
  // Stops at the last byte even if that is a separator, which keeps p in range for non-empty text;
  // TokenAt then finds no word in a text of separators only.
  int p = 1;
  while (p < len && separators.Has(text[p - 1])) ++p;
  return TokenAt(text, token, p, separators);
}

bool NextToken(std::string_view text, TToken& token, const TCharSet& separators) {
  const int oldStart = token.Start;
  int p = token.Start + token.Length;
  return TokenAt(text, token, p, separators) && token.Start > oldStart;
}

bool PrevToken(std::string_view text, TToken& token, const TCharSet& separators) {
  if (token.Start <= 1) return false;
  const int oldStart = token.Start;
  // The byte before a word lies in the previous word's trail, from which TokenAt walks back.
  // Separators that lead the text yield no word, hence false.
  int p = token.Start - 1;
  if (TokenAt(text, token, p, separators) && token.Start < oldStart) return true;
  token.Text.clear();
  return false;
}

bool LastToken(std::string_view text, TToken& token, const TCharSet& separators) {
  token.Clear();
  int p = static_cast<int>(text.size());
  TokenAt(text, token, p, separators);
  return token.Start > 0;
}

void PeekNextToken(std::string_view text, const TToken& token, TToken& next,
                   const TCharSet& separators) {
  next = token;
  if (!NextToken(text, next, separators)) next.Clear();
}

int CountWords(std::string_view text, const TCharSet& separators) {
  TToken t;
  if (!FirstToken(text, t, separators)) return 0;
  int n = 1;
  while (NextToken(text, t, separators)) ++n;
  return n;
}

TStringArray WordsOf(std::string_view text, const TCharSet& separators) {
  TStringArray out;
  TToken t;
  if (!FirstToken(text, t, separators)) return out;
  do out.push_back(t.Text);
  while (NextToken(text, t, separators));
  return out;
}

TStringArray SplitBlanks(std::string_view s) {
  TStringArray out;
  size_t i = 0;
  while (i < s.size()) {
    const size_t j = std::min(s.find(' ', i), s.size());
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string NthWord(std::string_view text, int n, const TCharSet& separators) {
  TToken t;
  if (!FirstToken(text, t, separators)) return {};
  // A copy is needed because a NextToken that runs off the end clears t.Text. An n below 1 gives
  // the first word.
  std::string last = t.Text;
  for (int k = 1; k < n; ++k) {
    if (!NextToken(text, t, separators)) break;
    last = t.Text;
  }
  return last;
}

void DeleteTokenText(std::string& text, TToken& token) {
  if (token.Start >= 1 && token.Start <= static_cast<int>(text.size()))
    text.erase(token.Start - 1, token.WordLength);
  token.Text.clear();
}

void DeleteToken(std::string& text, TToken& token) {
  if (token.Start >= 1 && token.Start <= static_cast<int>(text.size()))
    text.erase(token.Start - 1, token.Length);
  token.Text.clear();
}

std::vector<TToken> Tokens(std::string_view text, const TCharSet& separators) {
  std::vector<TToken> out;
  TToken t;
  if (!FirstToken(text, t, separators)) return out;
  do out.push_back(t);
  while (NextToken(text, t, separators));
  return out;
}
std::string TrimChars(std::string_view s, std::string_view set) {
  const size_t b = s.find_first_not_of(set);
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(set);
  return std::string(s.substr(b, e - b + 1));
}

// --- particles and blanking ------------------------------------------------------------------

static constexpr std::string_view kParticles =
    " upon in on by near far over under between with around from of at about to into off up "
    "down along  and or nor also but for its them him his her my our their they we us ye thy "
    "you it he she thine your here there me  were who when why where what is are was has "
    "shall should if how can  a the an  this that those these O  very highly mostly surely "
    "likely verily truly  its then could would which is are will be not aren't have haven't "
    "will won't any other any anyone anything  can am than been had did do don't have i've "
    "i'm too we'd it's ";

bool IsParticleWord(std::string_view w) {
  // Filled once, at the first call. The list is lower-cased as well because it holds an upper-case
  // "O", and double blanks in it add no item.
  static const std::unordered_set<std::string> kItems = [] {
    std::unordered_set<std::string> items;
    size_t i = 0;
    while (i < kParticles.size()) {
      const size_t j = std::min(kParticles.find(' ', i), kParticles.size());
      if (j > i) items.insert(AsciiLower(kParticles.substr(i, j - i)));
      i = j + 1;
    }
    return items;
  }();
  return kItems.count(AsciiLower(w)) > 0;
}

std::string RemoveParticleWords(std::string s) {
  const auto tokens = Tokens(s);
  for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
    // A substring test on the list, unlike the whole-item lookup of IsParticleWord: the end of an
    // item matches too, as "nder " does inside "under ".
    if (kParticles.find(AsciiLower(it->Text) + " ") == std::string_view::npos) continue;
    TToken t = *it;
    DeleteToken(s, t);
  }
  return s;
}

std::string BlankShortWords(std::string s, int n) {
  const auto tokens = Tokens(s);
  // Each word gets as many blanks as it had bytes, so positions hold: with n = 3, "an old ox"
  // keeps its 9 bytes and "old" stays at 5 - 1 = 4.
  for (auto it = tokens.rbegin(); it != tokens.rend(); ++it)
    if (it->WordLength < n) s.replace(it->Start - 1, it->WordLength, it->WordLength, ' ');
  return s;
}
