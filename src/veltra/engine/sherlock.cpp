#include "veltra/engine/sherlock.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/files.h"
#include "veltra/engine/document_kinds.h"
#include "veltra/engine/file_reader.h"
#include "veltra/engine/folding.h"
#include "veltra/engine/key_scan.h"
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
  static const TCharSet punctuation(PunctuationChars());
  auto trimmed = [&](char c) {
    return punctuation.Has(c) && !table.HasCase(static_cast<unsigned char>(c));
  };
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

bool WordRefAt(std::string_view text, int pos, TWordRef& t) {
  const int len = static_cast<int>(text.size());
  if (pos < 1 || pos > len) {
    t.Text = {};
    t.Length = 0;
    t.WordLength = 0;
    return false;
  }
  const TCharSet& separators = DefaultWordSeparators();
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

bool NextWordRef(std::string_view text, TWordRef& t) {
  const int oldStart = t.Start;
  return WordRefAt(text, t.Start + t.Length, t) && t.Start > oldStart;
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
std::string_view FindWord(const std::string& form, const TKeyPattern& pattern,
                          std::string_view sentence, const TLanguageProfile& profile) {
  const TCaseTable& table = *profile.Case;
  int p = FindForm(pattern, form, sentence, 1, table);
  while (p > 0) {
    TWordRef t;
    WordRefAt(sentence, p + 1, t);
    if (!t.Text.empty() && WordMatches(form, t.Text, true, profile)) return t.Text;
    p = FindForm(pattern, form, sentence, std::max(p + 1, t.Start + t.Length), table);
  }
  return {};
}

// The sentence text that matches the phrase; empty when it does not occur.
std::string_view MatchPhrase(const TStringArray& words, const TKeyPattern& start, int wordCount,
                             std::string_view sentence, const TLanguageProfile& profile) {
  if (words.empty() || wordCount <= 0) return {};
  const int count = std::min<int>(wordCount, static_cast<int>(words.size()));
  // A first word of plain letters matches only where the text has it as a whole word, give
  // or take apostrophes: a find inside a longer word ("the" in "then") is passed over
  // without reading the word around it.
  const TCharSet& separators = DefaultWordSeparators();
  const std::string& first = words[0];
  const bool plainFirst =
      first != "*" && first.find('\'') == std::string::npos &&
      std::none_of(first.begin(), first.end(), [&](char c) { return separators.Has(c); });
  const TCaseTable& table = *profile.Case;
  const auto bounds = [&](size_t at) {
    return at == 0 || at > sentence.size() || separators.Has(sentence[at - 1]) ||
           table.Match(static_cast<unsigned char>(sentence[at - 1])) == '\'';
  };
  int p = FindForm(start, first, sentence, 1, table);
  while (p > 0) {
    if (plainFirst && (!bounds(static_cast<size_t>(p) - 1) ||
                       !bounds(static_cast<size_t>(p) - 1 + first.size() + 1))) {
      p = FindForm(start, first, sentence, p + 1, table);
      continue;
    }
    TWordRef t;
    WordRefAt(sentence, p, t);
    const int first = t.Start;
    bool matched = true;
    for (int k = 1; k <= count; ++k) {
      if (!WordMatches(words[k - 1], t.Text, false, profile)) {
        matched = false;
        break;
      }
      if (k != count && !NextWordRef(sentence, t)) {
        matched = false;
        break;
      }
    }
    if (matched) return sentence.substr(first - 1, t.Start + t.WordLength - first);
    p = FindForm(start, words[0], sentence, p + 1, table);
  }
  return {};
}

}  // namespace

thread_local size_t TSherlock::scannedBytes_ = 0;

void TSherlock::SetProfile(std::string_view language, std::string commonWords, std::string vowels,
                           std::string suffixes, std::string abbreviations) {
  SearchData.Language = TrimBlanks(language);
  profile_.Language = SearchData.Language;
  profile_.CommonWords = std::move(commonWords);
  profile_.Vowels = std::move(vowels);
  profile_.Suffixes = std::move(suffixes);
  profile_.Abbreviations = std::move(abbreviations);
  profile_.Case = &CaseTableForLibrary(profile_.Language);
}

void TSherlock::SetProfile(const TLanguageProfile& profile) {
  SetProfile(profile.Language, profile.CommonWords, profile.Vowels, profile.Suffixes,
             profile.Abbreviations);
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

std::string TSherlock::HitPreview(const TSherlockHit& hit, int maxLength) {
  std::string t = BlankTags(hit.Sentence, true);
  std::replace_if(
      t.begin(), t.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t'; }, ' ');
  const int len = static_cast<int>(t.size());
  int s = hit.MatchOffset - 5;
  if (len - s < 50) s = len - 50;
  if (s < 1) s = 1;
  TToken word;
  int at = s;
  TokenAt(t, word, at);
  PrevToken(t, word);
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

TPreparedQuery PrepareQuery(const TSearchData& q, const TCaseTable& table) {
  TPreparedQuery prepared;
  if (!q.Excluded.empty()) prepared.excluded = SplitAt(q.Excluded, ',');
  for (const std::string& group : q.WordGroups) {
    TStringArray forms = SplitBlanks(group);
    std::vector<TKeyPattern> patterns;
    for (const std::string& form : forms) patterns.emplace_back(form, table);
    prepared.groupPatterns.push_back(std::move(patterns));
    prepared.groupForms.push_back(std::move(forms));
  }
  for (const std::string& phrase : q.Phrases) {
    prepared.phraseWords.push_back(WordsOf(phrase));
    const TStringArray& words = prepared.phraseWords.back();
    prepared.phraseStarts.emplace_back(words.empty() ? std::string() : words[0], table);
  }
  for (const std::string& phrase : q.ExcludedPhrases) {
    prepared.excludedPhraseWords.push_back(WordsOf(phrase));
    prepared.excludedPhraseStarts.emplace_back(prepared.excludedPhraseWords.back()[0], table);
  }
  return prepared;
}

// A candidate sentence passes the exclusions, every word group and every phrase. Found
// words are recorded as groups succeed, so a sentence that fails later still leaves them.
bool TestSentence(const TSearchData& q, const TPreparedQuery& prepared, std::string_view sentence,
                  const TLanguageProfile& profile, TStringArray& foundWords,
                  TStringArray& foundPhrases) {
  if (!prepared.excluded.empty()) {
    const std::string lower = profile.Case->MatchText(sentence);
    for (const std::string& word : prepared.excluded)
      if (!word.empty() && lower.find(word) != std::string::npos) return false;
  }
  for (size_t i = 0; i < prepared.excludedPhraseWords.size(); ++i)
    if (!MatchPhrase(prepared.excludedPhraseWords[i], prepared.excludedPhraseStarts[i],
                     q.ExcludedPhraseWordCounts[i], sentence, profile)
             .empty())
      return false;
  for (size_t g = 0; g < prepared.groupForms.size(); ++g) {
    const TStringArray& forms = prepared.groupForms[g];
    std::string_view found;
    for (size_t f = 0; found.empty() && f < forms.size(); ++f)
      found = FindWord(forms[f], prepared.groupPatterns[g][f], sentence, profile);
    if (found.empty()) return false;
    AddFound(foundWords, found, *profile.Case);
  }
  for (size_t i = 0; i < prepared.phraseWords.size(); ++i) {
    const int count = i < q.PhraseWordCounts.size() ? q.PhraseWordCounts[i] : 0;
    const std::string_view matched =
        MatchPhrase(prepared.phraseWords[i], prepared.phraseStarts[i], count, sentence, profile);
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
  std::string Label(std::string_view window, size_t windowStart, size_t before,
                    const TTagMemo& tags) {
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
    if (markerAt_ < 0) return {};
    if (markerAt_ >= static_cast<int64_t>(windowStart)) {
      // A frequent word has many occurrences under one marker: its word is read once, unless
      // the window's end cut it short.
      if (windowLabelAt_ == markerAt_) return windowLabel_;
      TWordRef word;
      WordRefAt(window,
                static_cast<int>(markerAt_ - static_cast<int64_t>(windowStart)) + 1 +
                    static_cast<int>(marker_.size()),
                word);
      std::string label = LabelOf(word.Text);
      if (static_cast<size_t>(word.Start - 1 + word.WordLength) < window.size()) {
        windowLabel_ = label;
        windowLabelAt_ = markerAt_;
      }
      return label;
    }
    if (labelAt_ != markerAt_) {
      // A marker behind the window: its word is read from the file, once.
      constexpr size_t kLabelReach = 256;
      const size_t at = static_cast<size_t>(markerAt_);
      std::string piece;
      if (!file_.Copy(at, std::min(kLabelReach, file_.Size() - at), piece)) return {};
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
};

}  // namespace

void TSherlock::Search(TSherlockHits& result, TStringArray& foundWords,
                       TStringArray& foundPhrases) {
  // A stop requested before the search began still holds: the window may press Escape
  // while the worker is starting. Each search run uses a fresh engine.
  if (busy_.exchange(true)) return;
  struct TBusyReset {
    std::atomic<bool>& flag;
    ~TBusyReset() { flag = false; }
  } busyReset{busy_};
  filesSearched_ = 0;
  unreadableFiles_ = 0;
  foundWords.clear();
  foundPhrases.clear();
  // Nothing to search for: no files, a blank query, or only common words.
  if (FileList.empty()) return;
  SearchData = ParseQuery(SearchData.Query, profile_);
  if (!HasSomethingToSearchFor(SearchData)) return;
  prepared_ = PrepareQuery(SearchData, *profile_.Case);

  const TStringArray files = FileList;
  const int n = static_cast<int>(files.size());
  const std::string key = SearchData.Key;
  // Scrambled files are unscrambled as they are read, so one pattern serves every file.
  const TKeyPattern pattern(key, *profile_.Case);

  // Beyond a few threads the scan waits on memory or the disk, and each thread holds a
  // read buffer and documents scanned ahead.
  constexpr int kMostAutomaticThreads = 8;
  int threads = ScanThreads > 0 ? ScanThreads
                                : std::min(static_cast<int>(std::thread::hardware_concurrency()),
                                           kMostAutomaticThreads);
  threads = std::min(threads, n);
  const bool ranToTheEnd =
      threads <= 1 || OnScanPoint
          ? SearchSerially(result, files, pattern, foundWords, foundPhrases)
          : SearchInParallel(result, files, threads, pattern, foundWords, foundPhrases);
  if (ranToTheEnd && OnProgress) OnProgress(*this, n, result.Total, n);
}

void TSherlock::ScanFile(TSherlockDocument& doc, int fileIndex, const TKeyPattern& pattern,
                         TStringArray& foundWords, TStringArray& foundPhrases) {
  scannedBytes_ = 0;
  doc.Kind = DocumentTypeCode(doc.FileName);
  // A text is opened once: the reader tells a scrambled one as it reads the first piece.
  if ((doc.Kind == dtText || doc.Kind == dtHtml) && pattern.Usable())
    ScanDocument(doc, fileIndex, pattern, foundWords, foundPhrases);
  else
    doc.Scrambled = IsScrambledFile(doc.FileName);
}

bool TSherlock::Deliver(TSherlockHits& result, TSherlockDocument& doc, int fileNumber,
                        int fileCount, TSherlockDocument* spent) {
  if (stopRequested_) return false;
  if (doc.OpenError != 0) {
    ++unreadableFiles_;
    if (OnUnreadable) OnUnreadable(*this, doc.FileName, doc.OpenError);
  }
  filesSearched_ = fileNumber - unreadableFiles_;
  TSherlockDocument* dropped = &doc;
  if (doc.HitCount > 0) {
    doc.Index = static_cast<int>(result.Documents.size());
    for (TSherlockHit& hit : doc.Hits) hit.DocIndex = doc.Index;
    result.Total += doc.HitCount;
    result.Documents.push_back(std::move(doc));
    result.Count = static_cast<int>(result.Documents.size());
    if (OnDocumentFound) OnDocumentFound(*this, result.Documents.back());
    dropped = KeepHits ? nullptr : &result.Documents.back();
  }
  if (dropped) {
    if (spent) {
      spent->Hits.swap(dropped->Hits);
      spent->SentenceText.swap(dropped->SentenceText);
    }
    std::vector<TSherlockHit>().swap(dropped->Hits);
    std::string().swap(dropped->SentenceText);
  }
  if (OnProgress) OnProgress(*this, fileNumber, result.Total, fileCount);
  return true;
}

bool TSherlock::SearchSerially(TSherlockHits& result, const TStringArray& files,
                               const TKeyPattern& pattern, TStringArray& foundWords,
                               TStringArray& foundPhrases) {
  const int n = static_cast<int>(files.size());
  // One file at a time: it is always the scanned file's turn.
  awaitTurn_ = [&](int, int& index) {
    index = result.Count;
    return !stopRequested_;
  };
  for (int i = 1; i <= n; ++i) {
    if (stopRequested_) return false;
    TSherlockDocument doc;
    doc.FileName = files[i - 1];
    doc.Index = result.Count;
    ScanFile(doc, i - 1, pattern, foundWords, foundPhrases);
    if (!Deliver(result, doc, i, n)) return false;
  }
  return true;
}

namespace {

// One file scanned ahead by a worker, waiting for its turn to be reported. Workers fill
// neighbouring slots at the same time, and the lists they grow with every hit must not
// share a cache line with a neighbour's.
struct alignas(128) TScanned {
  TSherlockDocument doc;
  TStringArray foundWords, foundPhrases;
  size_t held = 0;   // bytes of hits the slot holds until it is reported
  size_t bytes = 0;  // the file's size
  int worker = 0;
  std::atomic<bool> done{false};
};

size_t HeldBytes(const TSherlockDocument& doc) {
  size_t bytes = doc.SentenceText.size() + doc.Hits.size() * sizeof(TSherlockHit);
  for (const TSherlockHit& hit : doc.Hits) bytes += hit.Sentence.capacity() + hit.PageLabel.size();
  return bytes;
}

}  // namespace

void TSherlock::RequestStop() {
  stopRequested_ = true;
  std::lock_guard lock(wakeMutex_);
  if (wakeOnStop_) wakeOnStop_();
}

// The reporting thread and the workers hand files over in runs: the reporter sleeps until a
// run of files is scanned (or a worker has run out of work) rather than once per file, and a
// worker wakes it only for the file it waits for, so a library of small books costs a few
// wake-ups per run instead of a pair per book.
bool TSherlock::SearchInParallel(TSherlockHits& result, const TStringArray& files, int threads,
                                 const TKeyPattern& pattern, TStringArray& foundWords,
                                 TStringArray& foundPhrases) {
  const int n = static_cast<int>(files.size());
  // Workers stay at most this many files ahead of the reports, which bounds the memory
  // held by hits not yet reported; with small files, up to two of the reporter's runs ahead
  // while those hits are few.
  const int lookAhead = 2 * threads;
  std::atomic<int> farAhead{lookAhead};
  constexpr size_t kHeldBytes = 1 << 20;
  // The files a reporter waits for at once when the workers are busy: up to kRun small
  // files, about kRunBytes of text; one at a time when the books are big.
  constexpr int kRun = 32;
  constexpr size_t kRunBytes = 2 << 20;
  size_t reportedBytes = 0;  // sizes of the files reported so far
  std::vector<TScanned> scanned(static_cast<size_t>(n));
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<int> next{0};       // the next file a worker takes
  std::atomic<int> delivered{0};  // files reported so far; written under mutex
  std::atomic<size_t> held{0};    // bytes of hits scanned and not yet reported
  std::atomic<int> wakeAt{-1};    // the file whose end the reporter sleeps for
  int idle = 0;                   // workers waiting or gone; under mutex
  bool quit = false;
  // The hits and sentences of reported documents, back to the worker that made them: it
  // scans its next files into that memory, so that a frequent word does not grow fresh
  // buffers (a page fault for every few kilobytes) for every book, and what it frees it frees
  // on the thread that allocated it, which the allocator does fastest.
  std::vector<std::vector<TSherlockDocument>> spent(static_cast<size_t>(threads));
  std::vector<std::atomic<bool>> spentWaiting(static_cast<size_t>(threads));

  auto mayScan = [&](int i) {
    const int d = delivered.load();
    return i < d + lookAhead || (i < d + farAhead.load() && held.load() < kHeldBytes);
  };
  // A worker out of work says so: the reporter then takes what is done.
  auto goIdle = [&](std::unique_lock<std::mutex>&) {
    ++idle;
    changed.notify_all();
  };

  auto work = [&](int worker) {
    std::vector<TSherlockDocument> returned, reuse;
    constexpr size_t kReused = 4;
    constexpr size_t kLargestReused = 16 << 20;
    for (;;) {
      if (spentWaiting[static_cast<size_t>(worker)].exchange(false)) {
        {
          std::lock_guard lock(mutex);
          returned.swap(spent[static_cast<size_t>(worker)]);
        }
        for (TSherlockDocument& d : returned) {
          if (reuse.size() >= kReused || d.SentenceText.capacity() > kLargestReused) continue;
          d.Hits.clear();
          d.SentenceText.clear();
          reuse.push_back(std::move(d));
        }
        returned.clear();
      }
      const int i = next.fetch_add(1);
      if (i >= n || stopRequested_) {
        std::unique_lock lock(mutex);
        return goIdle(lock);
      }
      if (!mayScan(i)) {
        std::unique_lock lock(mutex);
        goIdle(lock);
        changed.wait(lock, [&] { return quit || stopRequested_ || mayScan(i); });
        if (quit || stopRequested_) return;
        --idle;
      }
      TScanned& slot = scanned[static_cast<size_t>(i)];
      slot.worker = worker;
      if (!reuse.empty()) {
        slot.doc.Hits.swap(reuse.back().Hits);
        slot.doc.SentenceText.swap(reuse.back().SentenceText);
        reuse.pop_back();
      }
      slot.doc.FileName = files[static_cast<size_t>(i)];
      try {
        ScanFile(slot.doc, i, pattern, slot.foundWords, slot.foundPhrases);
      } catch (...) {
        // Out of memory while collecting hits: the file is reported without them.
        DropHits(slot.doc);
      }
      slot.held = HeldBytes(slot.doc);
      slot.bytes = scannedBytes_;
      held += slot.held;
      slot.done = true;
      // The reporter publishes the file it sleeps for before it looks at it a last time, and
      // this side stores done before it looks: one of the two sees the other.
      if (wakeAt.load() == i) {
        std::lock_guard lock(mutex);
        changed.notify_all();
      }
    }
  };

  // A worker that streams a document's hits waits for the reports to reach its file. The
  // reporting thread then waits for that file in turn, so the events never overlap; files
  // before it are scanned by other workers, which never wait for later ones.
  awaitTurn_ = [&](int i, int& index) {
    std::unique_lock lock(mutex);
    goIdle(lock);
    changed.wait(lock, [&] { return delivered == i || quit || stopRequested_; });
    --idle;
    if (delivered != i || quit || stopRequested_) return false;
    index = result.Count;
    return true;
  };
  std::vector<std::thread> workers;
  // Workers are stopped and joined on every way out, a throwing callback included; a stop
  // requested from another thread wakes whoever waits.
  struct TJoin {
    std::vector<std::thread>& workers;
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& quit;
    std::mutex& wakeMutex;
    std::function<void()>& wakeOnStop;
    ~TJoin() {
      {
        std::lock_guard lock(wakeMutex);
        wakeOnStop = nullptr;
      }
      {
        std::lock_guard lock(mutex);
        quit = true;
      }
      changed.notify_all();
      for (std::thread& t : workers) t.join();
    }
  } join{workers, mutex, changed, quit, wakeMutex_, wakeOnStop_};
  {
    std::lock_guard lock(wakeMutex_);
    wakeOnStop_ = [&] {
      std::lock_guard inner(mutex);
      changed.notify_all();
    };
  }
  for (int t = 0; t < threads; ++t) workers.emplace_back(work, t);

  for (int i = 0; i < n;) {
    if (!scanned[static_cast<size_t>(i)].done) {
      // Sleep until a run of files is scanned, or only for the next one while a worker is
      // out of work. A stop request is seen here within one occurrence: the workers check it
      // as they go, and a stop from another thread wakes this wait.
      const size_t average = i > 0 ? reportedBytes / static_cast<size_t>(i) : kRunBytes;
      const int run =
          static_cast<int>(std::clamp<size_t>(kRunBytes / std::max<size_t>(average, 1), 1, kRun));
      const int last = std::min(n, i + run) - 1;
      farAhead = std::max(lookAhead, 2 * run);
      std::unique_lock lock(mutex);
      for (;;) {
        if (stopRequested_) break;
        const bool whole = idle > 0 || scanned[static_cast<size_t>(last)].done;
        const int target = whole ? i : last;
        wakeAt = target;
        if (scanned[static_cast<size_t>(i)].done && whole) break;
        if (scanned[static_cast<size_t>(target)].done) continue;
        changed.wait(lock);
      }
      wakeAt = -1;
    }
    if (stopRequested_) return false;
    // Report the run of scanned files; the workers hear of it at its end.
    const int runEnd = std::min(n, i + kRun);
    size_t runHeld = 0;
    for (; i < runEnd && scanned[static_cast<size_t>(i)].done; ++i) {
      TScanned& slot = scanned[static_cast<size_t>(i)];
      for (const std::string& w : slot.foundWords) AddDistinct(foundWords, w);
      for (const std::string& p : slot.foundPhrases) AddDistinct(foundPhrases, p);
      TSherlockDocument doc = std::move(slot.doc);
      slot.doc = TSherlockDocument{};
      TStringArray().swap(slot.foundWords);
      TStringArray().swap(slot.foundPhrases);
      runHeld += slot.held;
      reportedBytes += slot.bytes;
      TSherlockDocument dropped;
      if (!Deliver(result, doc, i + 1, n, &dropped)) return false;
      if (dropped.Hits.capacity() > 0 ||
          dropped.SentenceText.capacity() > std::string().capacity()) {
        std::lock_guard lock(mutex);
        spent[static_cast<size_t>(slot.worker)].push_back(std::move(dropped));
        spentWaiting[static_cast<size_t>(slot.worker)] = true;
      }
    }
    {
      std::lock_guard lock(mutex);
      delivered = i;
      held -= runHeld;
    }
    changed.notify_all();
  }
  return true;
}

void TSherlock::StreamHits(TSherlockDocument& doc, int fileIndex) {
  int index = 0;
  if (!awaitTurn_ || !awaitTurn_(fileIndex, index)) return;
  doc.Index = index;
  for (TSherlockHit& hit : doc.Hits) hit.DocIndex = index;
  OnHitsFound(*this, doc);
  doc.Hits.clear();
  doc.SentenceText.clear();
}

void TSherlock::ScanDocument(TSherlockDocument& doc, int fileIndex, const TKeyPattern& pattern,
                             TStringArray& foundWords, TStringArray& foundPhrases) {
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
    std::string& text = PackSentences ? doc.SentenceText : buffer;
    const size_t at = PackSentences ? text.size() : 0;
    if (!PackSentences) text.clear();
    if (sentenceLength > 0)
      text.append(window.substr(static_cast<size_t>(sentence.TextStart - 1), sentenceLength));
    text += ' ';
    const std::string_view candidate = std::string_view(text).substr(at);
    if (!TestSentence(SearchData, prepared_, candidate, profile_, foundWords, foundPhrases)) {
      text.resize(at);
    } else {
      TSherlockHit hit;
      hit.SentenceStart = static_cast<int>(d) + sentence.Start - 1;
      hit.TextAt = static_cast<int>(d - 1) + sentence.TextStart - 1;
      hit.MatchOffset = p - sentence.Start;
      if (PackSentences) {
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
      doc.Hits.push_back(std::move(hit));
      ++doc.HitCount;
      // The hit records count too: a book of very short sentences holds far more of them
      // than of its text.
      if (OnHitsFound && PackSentences &&
          doc.SentenceText.size() + doc.Hits.size() * sizeof(TSherlockHit) >= StreamBytes)
        StreamHits(doc, fileIndex);
    }

    if (OnScanPoint) OnScanPoint(*this);
    // Go on right after the examined sentence, and never before the end of this occurrence.
    const size_t sentenceEnd = d - 1 + static_cast<size_t>(sentence.TextStart - 1) + sentenceLength;
    const size_t resume = std::max(m + pattern.Size(), sentenceEnd);
    if (resume >= size) break;
    found = file.Find(pattern, resume, size, kBackReach + 1);
    if (found == -2) return DropHits(doc);
  }
}
