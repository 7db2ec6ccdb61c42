#pragma once
// The sentence search engine: one object per search run.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "common/arrays.h"
#include "veltra/engine/file_skipper.h"
#include "veltra/engine/key_scan.h"
#include "veltra/engine/language_profile.h"
#include "veltra/engine/query.h"
#include "veltra/engine/words.h"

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
  std::string SentenceText;  // with TSherlockRequest::PackSentences, the hits' sentences in a row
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
  TStringArray excluded;                 // the excluded words
  std::vector<TStringArray> groupForms;  // each word group's forms, in order
  // The same forms as patterns for the vector find.
  std::vector<std::vector<TKeyPattern>> groupPatterns;
  struct TPhrase {
    TStringArray words;
    TKeyPattern start;  // the first word
    // The index of a later word whose finds lead the match (the query's key, rarer than the
    // first word); -1 for none.
    int anchor = -1;
    TKeyPattern anchorPattern{std::string_view()};
  };
  std::vector<TPhrase> phrases;
  std::vector<TPhrase> excludedPhrases;
  // Per word group: its first form is the key itself, so the scan's occurrence is its first.
  std::vector<bool> groupStartsWithKey;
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
class TFileFeed;
struct TSherlockResult;
struct stat;

// One search: what to look for, where, and whom to tell. The owner keeps it alive while the
// search runs; the engine only reads it.
struct TSherlockRequest {
  // The query as the owner has it, in the library's code page.
  std::string Query;
  TLanguageProfile Profile = TLanguageProfile::English();
  // Full paths of the files to search, in search order.
  TStringArray FileList;
  // Set instead of FileList: the files are handed over as they are found, and scanning starts
  // with the first of them. The engine calls it once, on a thread of its own (on the calling
  // thread with Threads 1), and it calls add with each file in search order until add returns
  // false, which it does once the search has stopped.
  std::function<void(const std::function<bool(std::string file)>& add)> FileFeed;
  // Called on the scanning thread for a text or HTML file, with its status (of the open file
  // when it has been opened): the file to search in its place, or empty for this one.
  std::function<std::string(const std::string& file, const struct stat& status)> OnOpened;
  // Threads that scan files: 0 = one per processor the process may run on, 1 = the calling
  // thread only. A hook on the scanning threads never changes the count.
  int Threads = 0;
  // A stop requested through it ends the search after the current key occurrence, whether
  // it was requested before the search began or while it runs, from any thread.
  std::stop_token Stop;
  // Files it names are not read; they still count as searched. Not owned.
  TFileSkipper* Skipper = nullptr;
  // False: documents with hits are counted in the result but not kept in its Documents.
  bool KeepDocuments = true;
  // False: a document's hits are handed to OnDocumentFound and then dropped from the result
  // (the document record stays, with its HitCount), so that a caller that streams the hits
  // needs no memory for them.
  bool KeepHits = true;
  // True: each document keeps its hits' sentences one after another in SentenceText and a hit
  // only its place there, so that a frequent word allocates no memory per hit. Read a hit's
  // sentence through TSherlock::SentenceOf either way.
  bool PackSentences = false;
  // With packed sentences: once a document's sentences and hit records pass StreamBytes, its
  // hits so far go to OnHitsFound (and OnFormatHits) and are dropped.
  size_t StreamBytes = 8 << 20;

  // Called on the thread that runs Search, in file order, for a file: document, then
  // progress. Files are scanned ahead on worker threads, but nothing is reported out of order.
  // soFar is the result up to and including this document.
  std::function<void(const TSherlockDocument& document, const TSherlockResult& soFar)>
      OnDocumentFound;
  // After each file, and once more at the end of a search that ran to its end: the file, its
  // 1-based number, the hits so far and the number of files.
  std::function<void(const std::string& file, int fileNumber, int found, int fileCount)> OnProgress;
  // Called like OnDocumentFound for a file that could not be opened (with errno); such a file
  // does not count as searched.
  std::function<void(const std::string& file, int error)> OnUnreadable;
  // Called after each examined key occurrence inside a document, on the thread that scans
  // it: the point where a stop request takes effect mid-document. With Threads 1 it sees
  // one file at a time, in order; otherwise several threads may call it at once.
  std::function<void()> OnScanPoint;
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
  // Set, with packed sentences: a document's hits so far once they pass StreamBytes (document
  // record and hit numbers as OnDocumentFound will give them). Called on the scanning thread,
  // but in report order: after every earlier document's OnDocumentFound and never at the same
  // time as another event. OnDocumentFound then gets the remaining hits; HitCount counts them
  // all. OnFormatHits streams the same way.
  std::function<void(const TSherlockDocument& document, const TSherlockResult& soFar)> OnHitsFound;
};

// What a search found.
struct TSherlockResult {
  TSherlockHits Hits;
  // The distinct found words and phrases, lower-cased, in the order they were found.
  TStringArray FoundWords;
  TStringArray FoundPhrases;
  // The query as the search read it: its key, word groups and phrases.
  TSearchData Parsed;
  // Files actually looked at, and files that could not be opened.
  int FilesSearched = 0;
  int UnreadableFiles = 0;
  // The search ended by a stop request rather than by running out of files.
  bool Stopped = false;
};

// The sentence search engine.
class TSherlock {
 public:
  // Runs one search on the calling thread (and, with more than one thread, on threads of its
  // own, joined before it returns).
  static TSherlockResult Search(const TSherlockRequest& request);

  static void ResetHits(TSherlockHits& result);
  static int HitOrdinal(const TSherlockHits& result, const TSherlockDocument& document,
                        const TSherlockHit& hit);
  // The hit's sentence on one line from the word before the found one; separators: the
  // library's word separators.
  static std::string HitPreview(const TSherlockHit& hit, int maxLength,
                                const TCharSet& separators = DefaultWordSeparators());
  static std::string_view SentenceOf(const TSherlockDocument& document, const TSherlockHit& hit);
  // The processors this process may run on (its affinity), at least 1.
  static int UsableCores();

 private:
  struct TScanJob;
  struct TParallelScan;
  TSherlock(const TSherlockRequest& request, TSherlockResult& result);
  void Run();
  void RequestStop();
  void ScanFile(TScanJob& job, const TKeyPattern& pattern);
  void ScanDocument(TScanJob& job, const TKeyPattern& pattern);
  // Hands a job's hits so far on when it is the file's turn.
  void StreamHits(TScanJob& job);
  void Emit(const TScanOutput& out, int documentIndex);
  // Adds a scanned document to the result and raises the events; false when the search
  // has to end.
  bool Deliver(TScanJob& job, int fileCount);
  static void ResetJob(TScanJob& job);
  bool SearchSerially(const TKeyPattern& pattern);
  bool SearchFedSerially(const TKeyPattern& pattern);
  // Searches file instead when OnOpened names a file for it (and lets the skipper ask
  // again); false when the file is to be left unread.
  bool Substitute(TSherlockDocument& doc, const struct stat& status);
  bool SearchInParallel(int threads, const TKeyPattern& pattern);
  // The parts of a parallel search: a scanning thread taking files in turn, the calling
  // thread delivering them in file order, and a delivered job's buffers going back to the
  // thread that scanned it.
  void ScanFiles(TParallelScan& scan, int thread, const TKeyPattern& pattern);
  bool DeliverInOrder(TParallelScan& scan);
  static void Recycle(TParallelScan& scan, TScanJob& job);

  const TSherlockRequest& request_;
  TSherlockResult& result_;
  TLanguageProfile profile_;
  TPreparedQuery prepared_;  // read by every scanning thread, written only before they start
  std::atomic<bool> stopRequested_{false};
  // A parallel search's window and feed, woken when a stop is requested; under wakeMutex_.
  std::mutex wakeMutex_;
  TScanWindow* window_ = nullptr;
  TFileFeed* feed_ = nullptr;
  int fileCount_ = 0;     // files delivered or known, for the last progress event
  std::string lastFile_;  // the last file delivered
  // The size of the file the calling thread scanned last.
  static thread_local size_t scannedBytes_;
};
