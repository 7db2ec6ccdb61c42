#include "veltra/engine/sherlock.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <thread>

#include "common/files.h"
#include "veltra/engine/document_kinds.h"
#include "veltra/engine/file_reader.h"
#include "veltra/engine/folding.h"
#include "veltra/engine/key_scan.h"
#include "veltra/engine/scan_window.h"
#include "veltra/engine/sentences.h"
#include "veltra/engine/words.h"

namespace {

constexpr size_t kBackReach = 5000;    // bytes before an occurrence that a window holds
constexpr size_t kForwardReach = 750;  // bytes from an occurrence on

void AddDistinct(TStringArray& list, const std::string& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// AddDistinct of the text lower-cased and trimmed of punctuation, without a copy for the
// usual case of a word the list already holds. What is trimmed is punctuation that is no
// letter of the code page, so trimming before lower-casing gives the same.
void AddFound(TStringArray& list, std::string_view text, const TCaseTable& table) {
  auto trimmed = [&](char c) { return table.punctuationSet.Has(c); };
  size_t b = 0, e = text.size();
  while (b < e && trimmed(text[b])) ++b;
  while (e > b && trimmed(text[e - 1])) --e;
  text = text.substr(b, e - b);
  for (const std::string& item : list)
    if (item.size() == text.size() &&
        std::equal(item.begin(), item.end(), text.begin(), [&](char i, char c) {
          return static_cast<unsigned char>(i) == table.Lower(static_cast<unsigned char>(c));
        }))
      return;
  list.push_back(table.LowerText(text));
}

TStringArray SplitAt(std::string_view s, char separator) {
  TStringArray out;
  size_t i = 0;
  while (i <= s.size()) {
    const size_t j = std::min(s.find(separator, i), s.size());
    out.emplace_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// TToken by place, with its text as a view of the scanned text: TokenAt and NextToken
// without the copies.
struct TWordRef {
  int Start = 0;
  int Length = 0;
  int WordLength = 0;
  std::string_view Text;
};

bool WordRefAt(std::string_view text, int pos, TWordRef& t,
               const TCharSet& separators = DefaultWordSeparators()) {
  const int len = static_cast<int>(text.size());
  if (pos < 1 || pos > len) {
    t.Text = {};
    t.Length = 0;
    t.WordLength = 0;
    return false;
  }
  auto sep = [&](int p) { return separators.Has(text[p - 1]); };
  int i = pos;
  while (i > 1 && sep(i)) --i;
  while (i > 1 && !sep(i - 1)) --i;
  int j = i;
  bool found = false;
  for (; j <= len && !sep(j); ++j)
    if (static_cast<unsigned char>(text[j - 1]) > 0x20) found = true;
  const int wordEnd = j;
  while (j <= len && sep(j)) ++j;
  t.Start = i;
  t.WordLength = wordEnd - i;
  t.Length = j - i;
  t.Text = text.substr(i - 1, t.WordLength);
  return found;
}

bool NextWordRef(std::string_view text, TWordRef& t, const TCharSet& separators) {
  const int oldStart = t.Start;
  return WordRefAt(text, t.Start + t.Length, t, separators) && t.Start > oldStart;
}

// word without surrounding blanks and then apostrophes (of either kind), as the comparison
// of forms takes it.
std::string_view TrimForMatch(std::string_view word, const unsigned char* fold) {
  size_t b = 0, e = word.size();
  while (b < e && static_cast<unsigned char>(word[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(word[e - 1]) <= 0x20) --e;
  while (b < e && fold[static_cast<unsigned char>(word[b])] == '\'') ++b;
  while (e > b && fold[static_cast<unsigned char>(word[e - 1])] == '\'') --e;
  return word.substr(b, e - b);
}

// form (folded) equals the word folded.
bool EqualsFolded(std::string_view form, std::string_view word, const unsigned char* fold) {
  if (form.size() != word.size()) return false;
  for (size_t i = 0; i < form.size(); ++i)
    if (static_cast<unsigned char>(form[i]) != fold[static_cast<unsigned char>(word[i])])
      return false;
  return true;
}

bool WordMatches(const std::string& form, std::string_view word, bool withStem,
                 const TLanguageProfile& profile) {
  if (form == "*" || form == word) return true;
  // Folding leaves blanks alone and makes every apostrophe "'", so the word can be trimmed
  // first and compared without a copy: every key occurrence of a search comes through here.
  const TCaseTable& table = *profile.Case;
  const std::string_view trimmed = TrimForMatch(word, table.match);
  if (EqualsFolded(form, trimmed, table.match)) return true;
  if (!withStem) return false;
  std::string w2 = StemWord(table.MatchText(trimmed), profile);
  if (form == w2) return true;
  if (w2.find('-') != std::string::npos) {
    std::replace(w2.begin(), w2.end(), '-', ' ');
    return (" " + w2 + " ").find(" " + form + " ") != std::string::npos;
  }
  return false;
}

// FindIgnoringCase(text, form, from) through the form's vector pattern: the same matches,
// found with fewer false starts on a common first letter.
int FindForm(const TKeyPattern& pattern, const std::string& form, std::string_view text, int from,
             const TCaseTable& table) {
  if (!pattern.Usable()) return FindIgnoringCase(text, form, from, table);
  const int64_t at = pattern.Find(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                  static_cast<size_t>(std::max(from, 1) - 1));
  return at < 0 ? 0 : static_cast<int>(at) + 1;
}

// The sentence's own spelling of a word that satisfies form; empty when there is none.
// from: a 1-based position where form occurs and before which it does not.
std::string_view FindWord(const std::string& form, const TKeyPattern& pattern,
                          std::string_view sentence, const TLanguageProfile& profile,
                          int from = 0) {
  const TCaseTable& table = *profile.Case;
  int p = from > 0 ? from : FindForm(pattern, form, sentence, 1, table);
  while (p > 0) {
    TWordRef t;
    WordRefAt(sentence, p + 1, t, WordSeparators(table));
    if (!t.Text.empty() && WordMatches(form, t.Text, true, profile)) return t.Text;
    p = FindForm(pattern, form, sentence, std::max(p + 1, t.Start + t.Length), table);
  }
  return {};
}

// The sentence text that matches the phrase; empty when it does not occur.
//
// A match begins at a word that holds a find of the first word (a whole-word find, for a
// first word of plain letters) and goes on word by word. With an anchor, the anchor's finds
// lead instead: from each, the words before it are stepped back over and compared, and only
// a start that survives is walked forward as above. Both ways try starts in text order, so
// they find the same first match.
std::string_view MatchPhrase(const TPreparedQuery::TPhrase& phrase, int wordCount,
                             std::string_view sentence, const TLanguageProfile& profile) {
  const TStringArray& words = phrase.words;
  if (words.empty() || wordCount <= 0) return {};
  const int count = std::min<int>(wordCount, static_cast<int>(words.size()));
  // A first word of plain letters matches only where the text has it as a whole word, give
  // or take apostrophes: a find inside a longer word ("the" in "then") is passed over
  // without reading the word around it.
  const TCaseTable& table = *profile.Case;
  const TCharSet& separators = WordSeparators(table);
  const std::string& first = words[0];
  const bool plainFirst =
      first != "*" && first.find('\'') == std::string::npos &&
      std::none_of(first.begin(), first.end(), [&](char c) { return separators.Has(c); });
  const auto bounds = [&](size_t at) {
    return at == 0 || at > sentence.size() || separators.Has(sentence[at - 1]) ||
           table.Match(static_cast<unsigned char>(sentence[at - 1])) == '\'';
  };
  const auto startsAt = [&](int p) {
    return !plainFirst || (bounds(static_cast<size_t>(p) - 1) &&
                           bounds(static_cast<size_t>(p) - 1 + first.size() + 1));
  };
  // The phrase walked from the word t.
  const auto walk = [&](TWordRef t) -> std::string_view {
    const int from = t.Start;
    for (int k = 1; k <= count; ++k) {
      if (!WordMatches(words[k - 1], t.Text, false, profile)) return {};
      if (k != count && !NextWordRef(sentence, t, separators)) return {};
    }
    return sentence.substr(from - 1, t.Start + t.WordLength - from);
  };

  if (phrase.anchor > 0 && phrase.anchor < count) {
    const std::string& anchor = words[phrase.anchor];
    int p = FindForm(phrase.anchorPattern, anchor, sentence, 1, table);
    while (p > 0) {
      TWordRef at;
      WordRefAt(sentence, p, at, separators);
      const int next = at.Start + at.Length;
      TWordRef t = at;
      bool fits = WordMatches(anchor, at.Text, false, profile);
      for (int k = phrase.anchor - 1; fits && k >= 0; --k) {
        if (t.Start <= 1) {
          fits = false;
          break;
        }
        WordRefAt(sentence, t.Start - 1, t, separators);
        fits = WordMatches(words[static_cast<size_t>(k)], t.Text, false, profile);
      }
      if (fits) {
        // The start must be one that the first word's finds lead to.
        int f = FindForm(phrase.start, first, sentence, t.Start, table);
        while (f > 0 && f < t.Start + t.Length && !startsAt(f))
          f = FindForm(phrase.start, first, sentence, f + 1, table);
        if (f > 0 && f < t.Start + t.Length) {
          const std::string_view matched = walk(t);
          if (!matched.empty()) return matched;
        }
      }
      p = FindForm(phrase.anchorPattern, anchor, sentence, std::max(p + 1, next), table);
    }
    return {};
  }

  int p = FindForm(phrase.start, first, sentence, 1, table);
  while (p > 0) {
    if (startsAt(p)) {
      TWordRef t;
      WordRefAt(sentence, p, t, separators);
      const std::string_view matched = walk(t);
      if (!matched.empty()) return matched;
    }
    p = FindForm(phrase.start, first, sentence, p + 1, table);
  }
  return {};
}

}  // namespace

thread_local size_t TSherlock::scannedBytes_ = 0;

namespace {

// The profile with its language trimmed and the case table of that language's library.
TLanguageProfile ReadyProfile(const TLanguageProfile& given) {
  TLanguageProfile profile = given;
  profile.Language = TrimBlanks(given.Language);
  profile.Case = &CaseTableForLibrary(profile.Language);
  return profile;
}

}  // namespace

TSherlock::TSherlock(const TSherlockRequest& request, TSherlockResult& result)
    : request_(request), result_(result), profile_(ReadyProfile(request.Profile)) {}

TSherlockResult TSherlock::Search(const TSherlockRequest& request) {
  TSherlockResult result;
  TSherlock engine(request, result);
  engine.Run();
  return result;
}

void TSherlock::ResetHits(TSherlockHits& result) {
  result.Total = 0;
  result.Count = 0;
  result.Documents.clear();
}

int TSherlock::HitOrdinal(const TSherlockHits& result, const TSherlockDocument& document,
                          const TSherlockHit& hit) {
  int ordinal = 0;
  for (const TSherlockDocument& d : result.Documents)
    if (d.Index < document.Index) ordinal += d.HitCount;
  return ordinal + hit.Index + 1;
}

std::string_view TSherlock::SentenceOf(const TSherlockDocument& document, const TSherlockHit& hit) {
  if (hit.SentenceAt < 0) return hit.Sentence;
  return std::string_view(document.SentenceText)
      .substr(static_cast<size_t>(hit.SentenceAt), static_cast<size_t>(hit.SentenceLength));
}

std::string TSherlock::HitPreview(const TSherlockHit& hit, int maxLength,
                                  const TCharSet& separators) {
  std::string t = BlankTags(hit.Sentence, true);
  std::replace_if(
      t.begin(), t.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t'; }, ' ');
  const int len = static_cast<int>(t.size());
  int s = hit.MatchOffset - 5;
  if (len - s < 50) s = len - 50;
  if (s < 1) s = 1;
  TToken word;
  int at = s;
  TokenAt(t, word, at, separators);
  PrevToken(t, word, separators);
  const int from = std::max(word.Start, 1);
  std::string text = from <= len ? t.substr(from - 1, std::max(maxLength, 0)) : std::string();
  for (size_t open; (open = text.find('<')) != std::string::npos;) {
    const size_t close = text.find('>', open + 1);
    text.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
  }
  text = CollapseBlankRuns(std::move(text));
  return (word.Start > 1 ? "..." : "  ") + text;
}

namespace {

// A file that shrank under the scan is passed over as a whole: its text is no longer the
// text that the hits describe.
void DropHits(TSherlockDocument& doc) {
  doc.Hits.clear();
  doc.SentenceText.clear();
  doc.HitCount = 0;
}

// The key is the query's rarest word: a phrase that holds it after a first word that is
// common is led by its finds (a first word that is not common is rarer in a sentence that
// holds the key than the key's words before it are likely to fail). Only a word that the
// find meets wherever the word matches can lead: one that is not "*" and is spelled folded.
TPreparedQuery::TPhrase PreparePhrase(const std::string& text, const std::string& key,
                                      const TLanguageProfile& profile) {
  const TCaseTable& table = *profile.Case;
  TPreparedQuery::TPhrase phrase{WordsOf(text, WordSeparators(table)), TKeyPattern(""), -1,
                                 TKeyPattern("")};
  if (phrase.words.empty()) return phrase;
  phrase.start = TKeyPattern(phrase.words[0], table);
  if (!IsCommonWord(phrase.words[0], profile) && !IsParticleWord(phrase.words[0])) return phrase;
  const auto folded = [&](const std::string& w) {
    return std::all_of(w.begin(), w.end(), [&](char c) {
      return table.Match(static_cast<unsigned char>(c)) == static_cast<unsigned char>(c);
    });
  };
  for (size_t i = 1; i < phrase.words.size(); ++i) {
    const std::string& w = phrase.words[i];
    if (w != key || w == "*" || !folded(w)) continue;
    TKeyPattern pattern(w, table);
    if (!pattern.Usable()) break;
    phrase.anchor = static_cast<int>(i);
    phrase.anchorPattern = std::move(pattern);
    break;
  }
  return phrase;
}

TPreparedQuery PrepareQuery(const TSearchData& q, const TLanguageProfile& profile) {
  const TCaseTable& table = *profile.Case;
  TPreparedQuery prepared;
  if (!q.Excluded.empty()) prepared.excluded = SplitAt(q.Excluded, ',');
  for (const std::string& group : q.WordGroups) {
    TStringArray forms = SplitBlanks(group);
    std::vector<TKeyPattern> patterns;
    for (const std::string& form : forms) patterns.emplace_back(form, table);
    prepared.groupPatterns.push_back(std::move(patterns));
    prepared.groupStartsWithKey.push_back(!forms.empty() && forms[0] == q.Key);
    prepared.groupForms.push_back(std::move(forms));
  }
  for (const std::string& phrase : q.Phrases)
    prepared.phrases.push_back(PreparePhrase(phrase, q.Key, profile));
  for (const std::string& phrase : q.ExcludedPhrases)
    prepared.excludedPhrases.push_back(PreparePhrase(phrase, q.Key, profile));
  return prepared;
}

// A candidate sentence passes the exclusions, every word group and every phrase. Found
// words are recorded as groups succeed, so a sentence that fails later still leaves them.
// keyAt: the 1-based position of the key's first occurrence in the sentence, or 0 when it is
// not known.
bool TestSentence(const TSearchData& q, const TPreparedQuery& prepared, std::string_view sentence,
                  const TLanguageProfile& profile, TStringArray& foundWords,
                  TStringArray& foundPhrases, int keyAt) {
  if (!prepared.excluded.empty()) {
    const std::string lower = profile.Case->MatchText(sentence);
    for (const std::string& word : prepared.excluded)
      if (!word.empty() && lower.find(word) != std::string::npos) return false;
  }
  for (size_t i = 0; i < prepared.excludedPhrases.size(); ++i)
    if (!MatchPhrase(prepared.excludedPhrases[i], q.ExcludedPhraseWordCounts[i], sentence, profile)
             .empty())
      return false;
  for (size_t g = 0; g < prepared.groupForms.size(); ++g) {
    const TStringArray& forms = prepared.groupForms[g];
    std::string_view found;
    for (size_t f = 0; found.empty() && f < forms.size(); ++f)
      found = FindWord(forms[f], prepared.groupPatterns[g][f], sentence, profile,
                       f == 0 && prepared.groupStartsWithKey[g] ? keyAt : 0);
    if (found.empty()) return false;
    AddFound(foundWords, found, *profile.Case);
  }
  for (size_t i = 0; i < prepared.phrases.size(); ++i) {
    const int count = i < q.PhraseWordCounts.size() ? q.PhraseWordCounts[i] : 0;
    const std::string_view matched = MatchPhrase(prepared.phrases[i], count, sentence, profile);
    if (matched.empty()) return false;
    AddFound(foundPhrases, matched, *profile.Case);
  }
  return true;
}

// The page label of each occurrence of one document: the word after the last page marker
// that lies wholly before the occurrence, however far back. Occurrences come in file order,
// so each stretch of the file is searched for markers once and the last marker seen is
// remembered; the stretches between windows are read aside from the file, backwards, until
// a marker turns up.
class TPageMarks {
 public:
  TPageMarks(unsigned char kind, TFileReader& file)
      : html_(kind == dtHtml), marker_(html_ ? "<c:" : "<p"), file_(file) {}

  // window holds the file's bytes from offset windowStart; the occurrence's part of it is
  // window[0, before). tags: what the cut of the occurrence's sentence saw of the text.
  // The label stays valid until the next call.
  const std::string& Label(std::string_view window, size_t windowStart, size_t before,
                           const TTagMemo& tags) {
    static const std::string kNone;
    const size_t headEnd = windowStart + before;
    const size_t overlap = marker_.size() - 1;
    const size_t from = searchedTo_ > overlap ? searchedTo_ - overlap : 0;
    const size_t inWindowFrom = std::max(from, windowStart);
    // Every marker begins with "<": where the cut saw none, there is nothing to look for.
    const bool noOpen = tags.noOpenFrom <= static_cast<int64_t>(inWindowFrom) &&
                        static_cast<int64_t>(headEnd) <= tags.noOpenTo;
    bool found = false;
    if (inWindowFrom < headEnd && !noOpen) {
      const std::string_view fresh =
          window.substr(inWindowFrom - windowStart, headEnd - inWindowFrom);
      const int l = FindLastIgnoringCase(fresh, marker_, static_cast<int>(fresh.size()));
      if (l > 0) {
        markerAt_ = static_cast<int64_t>(inWindowFrom) + l - 1;
        found = true;
      }
    }
    if (!found && from < windowStart) FindBefore(from, std::min(windowStart + overlap, headEnd));
    searchedTo_ = std::max(searchedTo_, headEnd);
    if (markerAt_ < 0) return kNone;
    if (markerAt_ >= static_cast<int64_t>(windowStart)) {
      // A frequent word has many occurrences under one marker: its word is read once, unless
      // the window's end cut it short.
      if (windowLabelAt_ == markerAt_) return windowLabel_;
      TWordRef word;
      WordRefAt(window,
                static_cast<int>(markerAt_ - static_cast<int64_t>(windowStart)) + 1 +
                    static_cast<int>(marker_.size()),
                word);
      if (static_cast<size_t>(word.Start - 1 + word.WordLength) >= window.size())
        return shortLabel_ = LabelOf(word.Text);
      windowLabel_ = LabelOf(word.Text);
      windowLabelAt_ = markerAt_;
      return windowLabel_;
    }
    if (labelAt_ != markerAt_) {
      // A marker behind the window: its word is read from the file, once.
      constexpr size_t kLabelReach = 256;
      const size_t at = static_cast<size_t>(markerAt_);
      std::string piece;
      if (!file_.Copy(at, std::min(kLabelReach, file_.Size() - at), piece)) return kNone;
      TWordRef word;
      WordRefAt(piece, static_cast<int>(marker_.size()) + 1, word);
      label_ = LabelOf(word.Text);
      labelAt_ = markerAt_;
    }
    return label_;
  }

 private:
  std::string LabelOf(std::string_view word) const {
    return html_ ? std::string(word) : TrimChars(word, "p");
  }

  // The last marker wholly inside the file's bytes [from, to), read backwards a piece at a
  // time; markerAt_ stays as it is when there is none.
  void FindBefore(size_t from, size_t to) {
    constexpr size_t kStep = 64 << 10;
    std::string piece;
    while (to > from && to - from >= marker_.size()) {
      const size_t start = to - from > kStep ? to - kStep : from;
      if (!file_.Copy(start, to - start, piece)) return;
      const int l = FindLastIgnoringCase(piece, marker_, static_cast<int>(piece.size()));
      if (l > 0) {
        markerAt_ = static_cast<int64_t>(start) + l - 1;
        return;
      }
      if (start == from) return;
      to = start + marker_.size() - 1;  // a marker across the pieces' border
    }
  }

  bool html_;
  std::string_view marker_;
  TFileReader& file_;
  int64_t markerAt_ = -1;  // file offset of the last marker found
  size_t searchedTo_ = 0;  // file bytes below this offset have been searched
  int64_t labelAt_ = -1;   // the marker whose word label_ holds
  std::string label_;
  // The same for a marker read inside a window; the word read from the file behind the
  // window is cut shorter, so the two are kept apart.
  int64_t windowLabelAt_ = -1;
  std::string windowLabel_;
  std::string shortLabel_;  // a window's label cut short by the window's end
};

}  // namespace

// Everything a scanning thread makes of one file until it is delivered. Threads fill
// neighbouring jobs at the same time, and the lists they grow with every hit must not share
// a cache line with a neighbour's.
struct alignas(128) TSherlock::TScanJob {
  TSherlockDocument doc;
  TScanOutput out;
  TStringArray foundWords, foundPhrases;
  int file = 0;              // 0-based place in the file list
  int thread = 0;            // the scanning thread, which gets the buffers back
  size_t bytes = 0;          // the file's size
  size_t made = 0;           // bytes of what OnDocumentScanned made of it
  bool substituted = false;  // OnOpened has been asked about the file
};

namespace {

// What a delivered job gives back to its scanning thread.
struct TJobBuffers {
  std::vector<TSherlockHit> hits;
  std::string sentences;
  TScanOutput out;
};

// Buffers this large are freed instead: one book of a great many hits should not keep its
// memory for the rest of the search.
constexpr size_t kLargestReused = 16 << 20;

// The memory a scanned job holds until it is delivered.
size_t HeldBytes(const TSherlockDocument& doc, const TScanOutput& out) {
  size_t bytes = doc.SentenceText.capacity() + doc.Hits.capacity() * sizeof(TSherlockHit) +
                 out.Bytes.capacity() + out.IndexAt.capacity() * sizeof(size_t);
  for (const TSherlockHit& hit : doc.Hits) bytes += hit.Sentence.capacity() + hit.PageLabel.size();
  return bytes;
}

}  // namespace

int TSherlock::UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void TSherlock::Run() {
  // A stop requested before the search began still holds: the window may press Escape
  // while the worker is starting.
  const std::stop_callback stop(request_.Stop, [this] { RequestStop(); });
  const bool fed = static_cast<bool>(request_.FileFeed);
  // Nothing to search for: no files, a blank query, or only common words.
  if (!fed && request_.FileList.empty()) return;
  result_.Parsed = ParseQuery(request_.Query, profile_);
  if (!HasSomethingToSearchFor(result_.Parsed)) return;
  prepared_ = PrepareQuery(result_.Parsed, profile_);
  if (request_.Skipper) request_.Skipper->Prepare(result_.Parsed);

  // Scrambled files are unscrambled as they are read, so one pattern serves every file.
  const TKeyPattern pattern(result_.Parsed.Key, *profile_.Case);
  int threads = request_.Threads > 0 ? request_.Threads : UsableCores();
  if (!fed) threads = std::min(threads, static_cast<int>(request_.FileList.size()));
  const bool ranToTheEnd = threads > 1 ? SearchInParallel(threads, pattern)
                           : fed       ? SearchFedSerially(pattern)
                                       : SearchSerially(pattern);
  result_.Stopped = stopRequested_;
  if (ranToTheEnd && fileCount_ > 0 && request_.OnProgress)
    request_.OnProgress(lastFile_, fileCount_, result_.Hits.Total, fileCount_);
}

bool TSherlock::Substitute(TSherlockDocument& doc, const struct stat& status) {
  std::string instead = request_.OnOpened(doc.FileName, status);
  if (instead.empty()) return true;
  doc.FileName = std::move(instead);
  doc.Kind = DocumentTypeCode(doc.FileName);
  return !(request_.Skipper && request_.Skipper->MaySkip(doc.FileName));
}

void TSherlock::ScanFile(TScanJob& job, const TKeyPattern& pattern) {
  TSherlockDocument& doc = job.doc;
  scannedBytes_ = 0;
  doc.Kind = DocumentTypeCode(doc.FileName);
  const bool text = doc.Kind == dtText || doc.Kind == dtHtml;
  if (request_.Skipper && request_.Skipper->MaySkip(doc.FileName)) {
    // A file the index vouches for may still be searched through a copy, which the index
    // knows by the copy's name; the skipper has looked at the file by its path already.
    struct stat status {};
    const std::string before = doc.FileName;
    if (!text || !request_.OnOpened || ::stat(doc.FileName.c_str(), &status) != 0 ||
        !Substitute(doc, status) || doc.FileName == before)
      return;
    job.substituted = true;
  }
  // A text is opened once: the reader tells a scrambled one as it reads the first piece.
  if ((doc.Kind == dtText || doc.Kind == dtHtml) && pattern.Usable())
    ScanDocument(job, pattern);
  else
    doc.Scrambled = IsScrambledFile(doc.FileName);
  job.bytes = scannedBytes_;
  // The owner's own output is made here, on the scanning thread, while the bytes are warm;
  // the delivering thread only hands it on.
  if (request_.OnFormatHits && !doc.Hits.empty()) request_.OnFormatHits(doc, job.out);
  if (request_.OnDocumentScanned && doc.HitCount > 0) job.made = request_.OnDocumentScanned(doc);
  if (!request_.KeepHits &&
      (request_.OnDocumentScanned || (request_.OnFormatHits && !request_.OnDocumentFound))) {
    doc.Hits.clear();
    doc.SentenceText.clear();
  }
}

void TSherlock::Emit(const TScanOutput& out, int documentIndex) {
  if (!request_.OnOutput || out.Bytes.empty()) return;
  if (out.IndexAt.empty()) return request_.OnOutput(out.Bytes);
  char number[16];
  const auto end = std::to_chars(number, number + sizeof number, documentIndex).ptr;
  const std::string_view index(number, static_cast<size_t>(end - number));
  thread_local std::string joined;
  joined.clear();
  joined.reserve(out.Bytes.size() + out.IndexAt.size() * index.size());
  size_t from = 0;
  for (const size_t at : out.IndexAt) {
    joined.append(out.Bytes, from, at - from);
    joined += index;
    from = at;
  }
  joined.append(out.Bytes, from);
  request_.OnOutput(joined);
  if (joined.capacity() > kLargestReused) std::string().swap(joined);
}

bool TSherlock::Deliver(TScanJob& job, int fileCount) {
  if (stopRequested_) return false;
  TSherlockHits& result = result_.Hits;
  for (const std::string& w : job.foundWords) AddDistinct(result_.FoundWords, w);
  for (const std::string& p : job.foundPhrases) AddDistinct(result_.FoundPhrases, p);
  TSherlockDocument& doc = job.doc;
  const std::string* file = &doc.FileName;  // moved on with a document that is kept
  const int fileNumber = job.file + 1;
  if (doc.OpenError != 0) {
    ++result_.UnreadableFiles;
    if (request_.OnUnreadable) request_.OnUnreadable(doc.FileName, doc.OpenError);
  }
  result_.FilesSearched = fileNumber - result_.UnreadableFiles;
  if (doc.HitCount > 0) {
    const int index = result.Count;
    doc.Index = index;
    for (TSherlockHit& hit : doc.Hits) hit.DocIndex = index;
    result.Total += doc.HitCount;
    Emit(job.out, index);
    if (request_.KeepDocuments) {
      result.Documents.push_back(std::move(doc));
      result.Count = static_cast<int>(result.Documents.size());
      TSherlockDocument& kept = result.Documents.back();
      file = &kept.FileName;
      if (request_.OnDocumentFound) request_.OnDocumentFound(kept, result_);
      kept.Made.reset();
      if (!request_.KeepHits) {
        // The buffers go back to the job, to be used again.
        doc.Hits = std::move(kept.Hits);
        doc.SentenceText = std::move(kept.SentenceText);
        std::vector<TSherlockHit>().swap(kept.Hits);
        std::string().swap(kept.SentenceText);
      }
    } else {
      ++result.Count;
      if (request_.OnDocumentFound) request_.OnDocumentFound(doc, result_);
    }
  }
  fileCount_ = fileCount;
  lastFile_ = *file;
  if (request_.OnProgress) request_.OnProgress(*file, fileNumber, result.Total, fileCount);
  return true;
}

// A job made ready for the next file, its buffers kept.
void TSherlock::ResetJob(TScanJob& job) {
  std::vector<TSherlockHit> hits = std::move(job.doc.Hits);
  std::string sentences = std::move(job.doc.SentenceText);
  hits.clear();
  sentences.clear();
  job.doc = TSherlockDocument{};
  job.doc.Hits = std::move(hits);
  job.doc.SentenceText = std::move(sentences);
  job.out.Clear();
  job.foundWords.clear();
  job.foundPhrases.clear();
  job.bytes = 0;
  job.made = 0;
  job.substituted = false;
}

bool TSherlock::SearchSerially(const TKeyPattern& pattern) {
  const TStringArray& files = request_.FileList;
  const int n = static_cast<int>(files.size());
  TScanJob job;
  for (int i = 0; i < n; ++i) {
    if (stopRequested_) return false;
    ResetJob(job);
    job.file = i;
    job.doc.FileName = files[static_cast<size_t>(i)];
    job.doc.Index = result_.Hits.Count;
    ScanFile(job, pattern);
    if (!Deliver(job, n)) return false;
  }
  return true;
}

bool TSherlock::SearchFedSerially(const TKeyPattern& pattern) {
  TScanJob job;
  bool goOn = true;
  int n = 0;
  request_.FileFeed([&](std::string file) {
    if (!goOn || stopRequested_) return goOn = false;
    ResetJob(job);
    job.file = n++;
    job.doc.FileName = std::move(file);
    job.doc.Index = result_.Hits.Count;
    ScanFile(job, pattern);
    return goOn = Deliver(job, n);
  });
  return goOn && !stopRequested_;
}

void TSherlock::RequestStop() {
  stopRequested_ = true;
  std::lock_guard lock(wakeMutex_);
  if (window_) window_->Wake();
  if (feed_) feed_->Stop();
}

// What the threads of a parallel search share.
struct TSherlock::TParallelScan {
  // The window holds what the scanning threads are ahead by, in files and in bytes: enough
  // that they never wait for a deliverer that is writing a book's lines, and not so much
  // that memory grows with the library. In files, while a walk feeds the search on more
  // than two cores its threads take cores from the scanning threads: the window then
  // outlasts the time slice a scanning thread loses while it holds the file next in turn (a
  // slot of a file delivered holds no memory). On two cores it would only hold more output.
  static constexpr int kFilesPerThread = 8;
  static constexpr int kFedFilesPerThread = 128;
  static constexpr size_t kBytesPerThread = 1 << 20;
  static constexpr size_t kLeastBytes = 16 << 20;

  // Files a walk hands over wait here, at most this many at a time.
  static constexpr size_t kFedFiles = 4096;

  TParallelScan(const TSherlockRequest& request, int threads, const std::atomic<bool>& stop)
      : files(request.FileFeed ? TFileFeed(kFedFiles) : TFileFeed(request.FileList)),
        window(request.FileFeed && threads > 2 ? kFedFilesPerThread * threads
                                               : std::max(64, kFilesPerThread * threads),
               std::max(kLeastBytes, kBytesPerThread * static_cast<size_t>(threads)), stop),
        jobs(static_cast<size_t>(window.Slots())),
        spent(threads) {}

  TFileFeed files;
  TScanWindow window;
  std::vector<TScanJob> jobs;  // one per slot of the window
  TSpentPool<TJobBuffers> spent;
};

void TSherlock::ScanFiles(TParallelScan& scan, int thread, const TKeyPattern& pattern) {
  // Hits dropped as soon as they are formatted leave their buffers in this thread's hand.
  TJobBuffers mine;
  std::string file;
  for (int i; (i = scan.files.Take(file)) >= 0;) {
    if (!scan.window.WaitForRoom(i)) break;
    TScanJob& job = scan.jobs[static_cast<size_t>(scan.window.SlotOf(i))];
    if (TJobBuffers reuse; scan.spent.Take(thread, reuse)) {
      if (mine.hits.capacity() == 0) mine.hits = std::move(reuse.hits);
      if (mine.sentences.capacity() == 0) mine.sentences = std::move(reuse.sentences);
      job.out = std::move(reuse.out);
    }
    job.doc.Hits = std::move(mine.hits);
    job.doc.SentenceText = std::move(mine.sentences);
    job.file = i;
    job.thread = thread;
    job.doc.FileName = std::move(file);
    try {
      ScanFile(job, pattern);
    } catch (...) {
      // Out of memory while collecting hits: the file is delivered without them.
      DropHits(job.doc);
      job.out.Clear();
    }
    if (job.doc.Hits.empty() && job.doc.SentenceText.empty()) {
      mine.hits = std::move(job.doc.Hits);
      mine.sentences = std::move(job.doc.SentenceText);
    }
    scan.window.Done(i, HeldBytes(job.doc, job.out) + job.made);
  }
  scan.window.Leave();
}

void TSherlock::Recycle(TParallelScan& scan, TScanJob& job) {
  TJobBuffers back{std::move(job.doc.Hits), std::move(job.doc.SentenceText), std::move(job.out)};
  ResetJob(job);  // empty now: the slot holds no memory while it waits for its next file
  if (back.hits.capacity() * sizeof(TSherlockHit) > kLargestReused ||
      back.sentences.capacity() > kLargestReused || back.out.Bytes.capacity() > kLargestReused)
    back = TJobBuffers{};
  back.hits.clear();
  back.sentences.clear();
  back.out.Clear();
  if (back.hits.capacity() + back.sentences.capacity() + back.out.Bytes.capacity() > 0)
    scan.spent.Give(job.thread, back);
}

bool TSherlock::DeliverInOrder(TParallelScan& scan) {
  // The deliverer waits for a run of small files at once (about kRunBytes of text, at most
  // kRun), one file at a time when the books are big.
  constexpr int kRun = 32;
  constexpr size_t kRunBytes = 2 << 20;
  size_t deliveredBytes = 0;
  for (int i = 0; scan.files.WaitUntilKnown(i); ++i) {
    const int n = scan.files.Known();
    if (!scan.window.IsDone(i)) {
      const size_t average = i > 0 ? deliveredBytes / static_cast<size_t>(i) : kRunBytes;
      const int run =
          static_cast<int>(std::clamp<size_t>(kRunBytes / std::max<size_t>(average, 1), 1, kRun));
      if (!scan.window.WaitForDone(i, run, n)) return false;
    }
    TScanJob& job = scan.jobs[static_cast<size_t>(scan.window.SlotOf(i))];
    deliveredBytes += job.bytes;
    const bool goOn = Deliver(job, n);
    Recycle(scan, job);
    scan.window.Delivered(i);
    if (!goOn) return false;
  }
  return !stopRequested_;
}

bool TSherlock::SearchInParallel(int threads, const TKeyPattern& pattern) {
  TParallelScan scan(request_, threads, stopRequested_);
  std::vector<std::thread> workers;
  // The threads are stopped and joined on every way out, a throwing callback included.
  struct TJoin {
    TSherlock& engine;
    TParallelScan& scan;
    std::vector<std::thread>& workers;
    ~TJoin() {
      {
        std::lock_guard lock(engine.wakeMutex_);
        engine.window_ = nullptr;
        engine.feed_ = nullptr;
      }
      scan.window.Quit();
      scan.files.Stop();
      for (std::thread& t : workers) t.join();
    }
  } join{*this, scan, workers};
  {
    std::lock_guard lock(wakeMutex_);
    window_ = &scan.window;
    feed_ = &scan.files;
    // A stop requested before the search began.
    if (stopRequested_) {
      scan.window.Wake();
      scan.files.Stop();
    }
  }
  if (request_.FileFeed)
    workers.emplace_back([this, &scan] {
      try {
        request_.FileFeed([&scan](std::string file) { return scan.files.Add(std::move(file)); });
      } catch (...) {
        // Out of memory or a broken file system: the files found so far are searched.
      }
      scan.files.Close();
    });
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([this, &scan, t, &pattern] { ScanFiles(scan, t, pattern); });
  return DeliverInOrder(scan);
}

void TSherlock::StreamHits(TScanJob& job) {
  TScanWindow* window = window_;
  if (window && !window->WaitForTurn(job.file)) return;
  // Every file before this one is delivered and the deliverer waits for this one: the
  // result and the events are this thread's until the file is done.
  TSherlockDocument& doc = job.doc;
  const int index = result_.Hits.Count;
  doc.Index = index;
  for (TSherlockHit& hit : doc.Hits) hit.DocIndex = index;
  if (request_.OnFormatHits) {
    if (!doc.Hits.empty()) request_.OnFormatHits(doc, job.out);
    Emit(job.out, index);
    job.out.Clear();
  }
  if (request_.OnHitsFound) request_.OnHitsFound(doc, result_);
  doc.Hits.clear();
  doc.SentenceText.clear();
}

void TSherlock::ScanDocument(TScanJob& job, const TKeyPattern& pattern) {
  constexpr size_t kFormatBatch = 128 << 10;
  const bool dropFormatted =
      request_.OnFormatHits && !request_.KeepHits && !request_.OnDocumentFound;
  TSherlockDocument& doc = job.doc;
  TStringArray& foundWords = job.foundWords;
  TStringArray& foundPhrases = job.foundPhrases;
  // Each scanning thread reuses one reader and its buffer.
  thread_local TFileReader file;
  struct TCloser {
    TFileReader& file;
    ~TCloser() { file.Close(); }
  } closer{file};
  if (!file.OpenAndRead(doc.FileName)) {
    doc.OpenError = file.Error();
    return;
  }
  if (request_.OnOpened && !job.substituted) {
    struct stat status {};
    const std::string before = doc.FileName;
    if (file.Status(status) && !Substitute(doc, status)) return;
    if (doc.FileName != before && !file.OpenAndRead(doc.FileName)) {
      doc.OpenError = file.Error();
      return;
    }
  }
  scannedBytes_ = file.Size();
  doc.Scrambled = file.Scrambled();
  // A scrambled file is scanned without its trailer, so that it behaves like its plain twin.
  size_t size = file.Size();
  if (doc.Scrambled) size = size >= kScrambleTrailer.size() ? size - kScrambleTrailer.size() : 0;
  if (size < pattern.Size()) return;
  const size_t back = std::min(size, kBackReach);

  std::string windowCopy;
  TPageMarks pageMarks(doc.Kind, file);
  TTagMemo tags;
  size_t searchedFrom = 0;  // where the search that found the occurrence began
  int64_t first = file.Find(pattern, 0, size, kBackReach + 1);
  if (first == -2) return;
  for (int64_t found = first; found >= 0 && !stopRequested_;) {
    const size_t m = static_cast<size_t>(found);
    const size_t d = m > back ? m - back : 1;  // 1-based start of the window
    const size_t f = std::min(size, m + kForwardReach);
    // A window that reaches the end of the text takes its last byte too, and two blanks
    // stand in for the text that would follow, which the splitter leaves off an open end;
    // otherwise the last sentence of a document would lose its final characters.
    const bool atEnd = f == size;
    const size_t length = atEnd ? f - d + 1 : f - d;
    std::string_view window;
    const char* inPlace = atEnd ? nullptr : file.View(d - 1, length);
    if (inPlace) {
      window = std::string_view(inPlace, length);
    } else {
      if (!file.Copy(d - 1, length, windowCopy)) return DropHits(doc);
      if (atEnd) windowCopy += "  ";
      window = windowCopy;
    }

    const int p = static_cast<int>(m - d + 1);  // window position of the byte before the key
    // The sentence goes straight where a hit keeps it: after the document's packed
    // sentences, or into a buffer of the thread's, so that one that fails the query costs
    // no allocation.
    const TSentence sentence =
        PlaceSentence(window, p, static_cast<int64_t>(d - 1), &tags, *profile_.Case);
    const size_t sentenceLength = static_cast<size_t>(sentence.TextLength);
    thread_local std::string buffer;
    std::string& text = request_.PackSentences ? doc.SentenceText : buffer;
    const size_t at = request_.PackSentences ? text.size() : 0;
    if (!request_.PackSentences) text.clear();
    if (sentenceLength > 0)
      text.append(window.substr(static_cast<size_t>(sentence.TextStart - 1), sentenceLength));
    text += ' ';
    const std::string_view candidate = std::string_view(text).substr(at);
    // The scan found no occurrence between where it started and m: when the sentence begins
    // after that start and holds this occurrence whole, the occurrence is the sentence's first.
    const size_t textAt = d - 1 + static_cast<size_t>(sentence.TextStart - 1);
    const int keyAt =
        textAt >= searchedFrom && m >= textAt && m + pattern.Size() <= textAt + sentenceLength
            ? static_cast<int>(m - textAt) + 1
            : 0;
    if (!TestSentence(result_.Parsed, prepared_, candidate, profile_, foundWords, foundPhrases,
                      keyAt)) {
      text.resize(at);
    } else {
      TSherlockHit& hit = doc.Hits.emplace_back();
      hit.SentenceStart = static_cast<int>(d) + sentence.Start - 1;
      hit.TextAt = static_cast<int>(d - 1) + sentence.TextStart - 1;
      hit.MatchOffset = p - sentence.Start;
      if (request_.PackSentences) {
        hit.SentenceAt = static_cast<int>(at);
        hit.SentenceLength = static_cast<int>(candidate.size());
      } else {
        hit.Sentence = text;
      }
      // The label comes from the m - d bytes before the occurrence: none for an occurrence
      // at the very start, where that count would be negative.
      hit.PageLabel = pageMarks.Label(window, d - 1, m >= d ? m - d : 0, tags);
      hit.Index = doc.HitCount;
      hit.DocIndex = doc.Index;
      ++doc.HitCount;
      // The hit records count too: a book of very short sentences holds far more of them
      // than of its text.
      const size_t held = doc.SentenceText.size() + doc.Hits.size() * sizeof(TSherlockHit);
      if (dropFormatted && held >= kFormatBatch) {
        // Formatted a batch at a time, the hits and sentences stay in the processor's cache
        // and their buffers small.
        request_.OnFormatHits(doc, job.out);
        doc.Hits.clear();
        doc.SentenceText.clear();
        if (job.out.Bytes.size() >= request_.StreamBytes) StreamHits(job);
      } else if ((request_.OnHitsFound || request_.OnFormatHits) && request_.PackSentences &&
                 held >= request_.StreamBytes) {
        StreamHits(job);
      }
    }

    if (request_.OnScanPoint) request_.OnScanPoint();
    // Go on right after the examined sentence, and never before the end of this occurrence.
    const size_t sentenceEnd = d - 1 + static_cast<size_t>(sentence.TextStart - 1) + sentenceLength;
    const size_t resume = std::max(m + pattern.Size(), sentenceEnd);
    if (resume >= size) break;
    searchedFrom = resume;
    found = file.Find(pattern, resume, size, kBackReach + 1);
    if (found == -2) return DropHits(doc);
  }
}
