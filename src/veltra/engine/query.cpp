#include "veltra/engine/query.h"

#include <algorithm>
#include <vector>

#include "common/files.h"
#include "veltra/engine/words.h"

namespace {

// A phrase's words as the phrase test takes them: folded, punctuation trimmed, "*" kept,
// single blanks between, no "*" in front.
std::string PhraseOf(std::string_view content, const TCaseTable& table) {
  std::string phrase;
  bool first = true;
  for (const std::string& word : WordsOf(content, WordSeparators(table))) {
    const std::string w = word == "*" ? word : TrimChars(word, PunctuationChars(table));
    if (!first) phrase += ' ';
    phrase += table.MatchText(w);
    first = false;
  }
  phrase = TrimBlanks(phrase);
  phrase.erase(0, phrase.find_first_not_of('*') == std::string::npos
                      ? phrase.size()
                      : phrase.find_first_not_of('*'));
  return TrimBlanks(phrase);
}

// Takes the phrases excluded by a "-" right before their opening quote, at the start or after
// white space, out of rest. Quotes pair from left to right as the phrase step pairs them, so
// a closing quote never opens an excluded phrase; a pair with nothing inside is not read
// there, and then neither is its "-", which stays a free word.
void TakeExcludedPhrases(std::string& rest, TSearchData& q, const TCaseTable& table) {
  for (size_t open = rest.find('"'); open != std::string::npos;) {
    const size_t close = rest.find('"', open + 1);
    const size_t contentEnd = close == std::string::npos ? rest.size() : close;
    if (contentEnd == open + 1) {
      open = close;  // the phrase step deletes only the first quote; its partner opens next
      continue;
    }
    const bool excluded =
        open > 0 && rest[open - 1] == '-' &&
        (open == 1 || std::string_view(" \t\r\n").find(rest[open - 2]) != std::string_view::npos);
    if (!excluded) {
      open = close == std::string::npos ? close : rest.find('"', close + 1);
      continue;
    }
    std::string phrase =
        PhraseOf(std::string_view(rest).substr(open + 1, contentEnd - open - 1), table);
    rest.erase(open - 1, close == std::string::npos ? std::string::npos : close - open + 2);
    open = rest.find('"', open - 1);
    const int words = CountWords(phrase, WordSeparators(table));
    if (words == 0) continue;  // an empty phrase excludes nothing
    q.ExcludedPhraseWordCounts.push_back(words);
    q.ExcludedPhrases.push_back(std::move(phrase));
  }
}

// Inserts into a list kept sorted ignoring case, without duplicates.
void InsertSortedDistinct(TStringArray& list, const std::string& item) {
  auto less = [](const std::string& a, const std::string& b) {
    return CompareIgnoringCase(a, b) < 0;
  };
  auto it = std::lower_bound(list.begin(), list.end(), item, less);
  if (it != list.end() && CompareIgnoringCase(*it, item) == 0) return;
  list.insert(it, item);
}

}  // namespace

bool HasSomethingToSearchFor(const TSearchData& q) {
  return !q.WordGroups.empty() || !q.Phrases.empty();
}

TSearchData ParseQuery(std::string_view query, const TLanguageProfile& profile) {
  TSearchData q;
  q.Query = query;
  q.Language = TrimBlanks(profile.Language);
  const TCaseTable& table = *profile.Case;
  // Typographic apostrophes and quotes, as pasted from a book, are read as typed ones.
  std::string rest = WithAsciiQuotes(q.Query, table);
  if (TrimBlanks(rest).empty()) return q;

  TakeExcludedPhrases(rest, q, table);

  // Exclusions: a leading hyphen on a word of two or more characters.
  {
    const std::vector<TToken> tokens = Tokens(rest, WordSeparators(table));
    for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
      if (it->Text.size() < 2 || it->Text[0] != '-') continue;
      q.Excluded += it->Text.substr(it->Text.find_first_not_of('-') == std::string::npos
                                        ? it->Text.size()
                                        : it->Text.find_first_not_of('-')) +
                    ",";
      TToken del = *it;
      DeleteTokenText(rest, del);
    }
    while (!q.Excluded.empty() && q.Excluded.back() == ',') q.Excluded.pop_back();
    q.Excluded = table.MatchText(q.Excluded);
  }

  // Folder filters belong to the file set; here they are only removed.
  for (size_t open; (open = rest.find('(')) != std::string::npos;) {
    const size_t close = rest.find(')', open + 1);
    rest.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
  }

  // Quoted phrases.
  for (size_t open; (open = rest.find('"')) != std::string::npos;) {
    const size_t close = rest.find('"', open + 1);
    const size_t contentEnd = close == std::string::npos ? rest.size() : close;
    if (contentEnd == open + 1) {
      rest.erase(open, 1);
      continue;
    }
    std::string phrase =
        PhraseOf(std::string_view(rest).substr(open + 1, contentEnd - open - 1), table);
    rest.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
    q.PhraseWordCounts.push_back(CountWords(phrase, WordSeparators(table)));
    q.Phrases.push_back(std::move(phrase));
  }

  // Free words, read with the query separators so that "*" splits them.
  TStringArray entries;
  {
    TToken t;
    const TCharSet& seps = QuerySeparators();
    if (FirstToken(rest, t, seps)) {
      do {
        const std::string w =
            TrimChars(table.MatchText(TrimBlanks(t.Text)), PunctuationChars(table));
        if (IsCommonWord(w, profile)) continue;
        InsertSortedDistinct(entries, StemWord(w, profile));
      } while (NextToken(rest, t, seps));
    }
  }
  for (const std::string& entry : entries) {
    std::string w = TrimChars(entry, "'");
    if (IsCommonWord(w, profile)) w.clear();
    if (w.empty()) continue;
    const std::string v = StemWord(w, profile);
    const bool variant = v != w && !IsCommonWord(v, profile) &&
                         std::find(entries.begin(), entries.end(), v) == entries.end();
    q.WordGroups.push_back(variant ? w + " " + v : w);
  }

  if (!HasSomethingToSearchFor(q)) return q;

  // The key: the heaviest candidate, ties to byte order. A phrase's "*" stands for a word and
  // is never in the text as such, so it is no candidate: as the key it would find nothing.
  TStringArray candidates;
  for (const std::string& group : q.WordGroups)
    for (const std::string& form : SplitBlanks(group))
      InsertSortedDistinct(candidates, StemWord(form, profile));
  for (const std::string& phrase : q.Phrases)
    for (const std::string& word : WordsOf(phrase, WordSeparators(table)))
      if (word != "*") InsertSortedDistinct(candidates, word);
  if (candidates.size() == 1) {
    q.Key = candidates.front();
  } else if (!candidates.empty()) {
    auto weight = [&](const std::string& c) -> int {
      if (IsParticleWord(c)) return 0;
      const int base = static_cast<int>(c.size()) + 8;
      if (IsCommonWord(c, profile)) return base;
      return EndsWithSuffix(c, profile).empty() ? base + 2 : base;
    };
    std::sort(candidates.begin(), candidates.end());
    int best = -1;
    for (const std::string& c : candidates) {
      const int w = weight(c);
      if (w > best) {
        best = w;
        q.Key = c;
      }
    }
  }
  return q;
}
