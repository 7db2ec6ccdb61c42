#pragma once
// The sentence search engine: one object per search run.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/arrays.h"
#include "veltra/engine/file_skipper.h"
#include "veltra/engine/key_scan.h"
#include "veltra/engine/language_profile.h"
#include "veltra/engine/query.h"

struct TSherlockHit {
  int SentenceStart = 0;  // 1-based file position where the sentence starts
  int TextAt = 0;         // 0-based file offset of the sentence text (past its leading blanks)
  int MatchOffset = 0;    // window position before the key occurrence minus sentence start
  std::string Sentence;   // sentence text plus one blank; empty when the document packs them
  std::string PageLabel;
  int Index = 0;
  int DocIndex = 0;
  // With packed sentences, the place of this hit's sentence in the document's SentenceText.
  int SentenceAt = -1;
  int SentenceLength = 0;
};

struct TSherlockDocument {
  int HitCount = 0;
  int Index = 0;
  std::string FileName;
  unsigned char Kind = 0;  // TDocumentType
  bool Scrambled = false;
  int OpenError = 0;  // errno when the file could not be opened
  std::vector<TSherlockHit> Hits;
  std::string SentenceText;  // with TSherlock::PackSentences, the hits' sentences in a row
  // What the owner's OnDocumentScanned made of the document on the thread that scanned it;
  // released once OnDocumentFound has had it.
  std::shared_ptr<void> Made;
};

struct TSherlockHits {
  int Total = 0;
  int Count = 0;
  std::vector<TSherlockDocument> Documents;
};

// The parsed query split once per search into what each sentence test needs.
struct TPreparedQuery {
  TStringArray excluded;                  // the excluded words
  std::vector<TStringArray> groupForms;   // each word group's forms, in order
  std::vector<TStringArray> phraseWords;  // each phrase's words
  // The same forms, and each phrase's first word, as patterns for the vector find.
  std::vector<std::vector<TKeyPattern>> groupPatterns;
  std::vector<TKeyPattern> phraseStarts;
  std::vector<TStringArray> excludedPhraseWords;
  std::vector<TKeyPattern> excludedPhraseStarts;
};

// What a scanning thread makes of a document's hits for the owner (its printed lines, say),
// handed on in file order.
struct TScanOutput {
  std::string Bytes;
  // Places in Bytes where the document's Index goes, in decimal, when the bytes are handed
  // on: it is known only once every file before has been delivered.
  std::vector<size_t> IndexAt;
  void Clear() {
    Bytes.clear();
    IndexAt.clear();
  }
};

class TScanWindow;

class TSherlock {
 public:
  TStringArray FileList;
  // The query as the owner has it; Search reads it into Parsed().
  std::string Query;
  // Called on the thread that runs Search, in file order, for a file: document, then
  // progress. Files are scanned ahead on worker threads, but nothing is reported out of order.
  std::function<void(TSherlock& sender, const TSherlockDocument& document)> OnDocumentFound;
  std::function<void(TSherlock& sender, int fileNumber, int found, int fileCount)> OnProgress;
  // Called like OnDocumentFound for a file that could not be opened (with errno); such a file
  // does not count as searched.
  std::function<void(TSherlock& sender, const std::string& file, int error)> OnUnreadable;
  // Called after each examined key occurrence inside a document, on the thread that scans
  // it: the point where a stop request takes effect mid-document. With ScanThreads 1 it sees
  // one file at a time, in order; otherwise several threads may call it at once.
  std::function<void(TSherlock& sender)> OnScanPoint;
  // Threads that scan files: 0 = one per processor the process may run on, 1 = the calling
  // thread only.
  int ScanThreads = 0;
  // Called on the scanning thread with a document's hits (those not handed on before, whose
  // document Index is not known yet): appends what the owner makes of them to out. The bytes
  // go to OnOutput in file order, on the thread that runs Search, before OnDocumentFound.
  // With KeepHits false and no OnDocumentFound the hits are dropped once formatted, so that
  // the memory a search holds is its formatted output.
  std::function<void(const TSherlockDocument& document, TScanOutput& out)> OnFormatHits;
  std::function<void(std::string_view bytes)> OnOutput;
  // Called on the scanning thread for a document with hits, all of them in hand: the owner
  // makes what it keeps of them (into document.Made, for OnDocumentFound) where the hits
  // are warm, and returns the bytes that holds, which count in the window of files scanned
  // ahead. With KeepHits false the hits are dropped once it has run.
  std::function<size_t(TSherlockDocument& document)> OnDocumentScanned;
  // False: documents with hits are counted in the result but not kept in its Documents.
  bool KeepDocuments = true;
  // False: a document's hits are handed to OnDocumentFound and then dropped from the result
  // (the document record stays, with its HitCount), so that a caller that streams the hits
  // needs no memory for them.
  bool KeepHits = true;
  // True: each document keeps its hits' sentences one after another in SentenceText and a hit
  // only its place there, so that a frequent word allocates no memory per hit. Read a hit's
  // sentence through SentenceOf either way.
  bool PackSentences = false;
  // Set, with packed sentences: once a document's sentences and hit records pass StreamBytes,
  // its hits so far are handed here (document record and hit numbers as OnDocumentFound will
  // give them) and dropped, so that a document with a great many hits needs bounded memory.
  // Called on the scanning thread, but in report order: after every earlier document's
  // OnDocumentFound and never at the same time as another event. OnDocumentFound then gets
  // the remaining hits; HitCount counts them all. OnFormatHits streams the same way.
  std::function<void(TSherlock& sender, const TSherlockDocument& document)> OnHitsFound;
  size_t StreamBytes = 8 << 20;
  // Files it names are not read; they still count as searched. Not owned.
  TFileSkipper* Skipper = nullptr;

  void SetProfile(std::string_view language, std::string commonWords, std::string vowels,
                  std::string suffixes, std::string abbreviations);
  void SetProfile(const TLanguageProfile& profile);
  const TLanguageProfile& Profile() const { return profile_; }
  // The query as the last Search read it: its key, word groups and phrases.
  const TSearchData& Parsed() const { return parsed_; }

  // Runs the search; the lists receive the distinct found words and phrases.
  void Search(TSherlockHits& result, TStringArray& foundWords, TStringArray& foundPhrases);
  // Safe from any thread: the search ends after the current key occurrence. The request
  // stays in force for the life of the engine (one engine per search run).
  void RequestStop();
  bool StopRequested() const { return stopRequested_; }
  bool Busy() const { return busy_; }
  // The number of files actually looked at by the last Search.
  int FilesSearched() const { return filesSearched_; }

  static void ResetHits(TSherlockHits& result);
  static int HitOrdinal(const TSherlockHits& result, const TSherlockDocument& document,
                        const TSherlockHit& hit);
  static std::string HitPreview(const TSherlockHit& hit, int maxLength);
  static std::string_view SentenceOf(const TSherlockDocument& document, const TSherlockHit& hit);
  // The processors this process may run on (its affinity), at least 1.
  static int UsableCores();

 private:
  struct TScanJob;
  void ScanFile(TScanJob& job, const TKeyPattern& pattern);
  void ScanDocument(TScanJob& job, const TKeyPattern& pattern);
  // Hands a job's hits so far on when it is the file's turn.
  void StreamHits(TScanJob& job);
  void Emit(const TScanOutput& out, int documentIndex);
  // Adds a scanned document to the result and raises the events; false when the search
  // has to end.
  bool Deliver(TScanJob& job, int fileCount);
  static void ResetJob(TScanJob& job);
  bool SearchSerially(const TStringArray& files, const TKeyPattern& pattern);
  bool SearchInParallel(const TStringArray& files, int threads, const TKeyPattern& pattern);

  TLanguageProfile profile_ = TLanguageProfile::English();
  TSearchData parsed_;
  TPreparedQuery prepared_;  // read by every scanning thread, written only before they start
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> busy_{false};
  // The running search's result and lists, for the thread that delivers or streams.
  TSherlockHits* result_ = nullptr;
  TStringArray* foundWords_ = nullptr;
  TStringArray* foundPhrases_ = nullptr;
  // A parallel search's window, woken when a stop is requested; under wakeMutex_.
  std::mutex wakeMutex_;
  TScanWindow* window_ = nullptr;
  int filesSearched_ = 0;
  int unreadableFiles_ = 0;
  // The size of the file the calling thread scanned last.
  static thread_local size_t scannedBytes_;
};
