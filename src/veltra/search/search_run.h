#pragma once
// A search run: the file set of the checked bookshelves, the engine on a worker thread, and
// what it finds handed to the window's thread as queued calls, in the engine's order.
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "common/arrays.h"
#include "veltra/documents/conversion.h"
#include "veltra/engine/language_profile.h"
#include "veltra/engine/sherlock.h"
#include "veltra/search/file_set.h"
#include "veltra/search/found_hits.h"

// The last search as the window's thread sees it. Documents arrive while the search runs and
// are only ever appended, so rows that refer to them by Index stay valid.
struct TSearchResult {
  TFoundHits hits;
  TStringArray foundWords;
  TStringArray foundPhrases;

  void Reset();
  // What the viewer marks: the found words, then the found phrases.
  TStringArray HitWords() const;
};

struct TSearchRequest {
  QString query;            // the search box text as typed
  std::string libraryName;  // picks the code page and the accent folding
  TStringArray folders;     // the folders of the checked bookshelves
  std::string searchMask;   // as made by SetSearchMask
  bool convertTexts = false;
  // Called on the worker thread, like the rest of the file set. Unset: the run's own
  // conversion store makes the copies.
  TPrepareConvertedCopies prepareConvertedCopies;
  // UTF-8 texts and HTML books through their copies in the library code page; also on the
  // worker thread.
  TPrepareConvertedCopies prepareTextCopies;
  TLanguageProfile profile = TLanguageProfile::English();
  // Without conversions and without prepareTextCopies: called on the scanning threads with
  // each text as it is opened and its status; the copy to search in its place, or empty.
  // Unset: the run's conversion store decides, or, without one, every file is searched as
  // it is.
  std::function<std::string(const std::string& file, const struct stat& status)> textCopyFor;
  // The source document of converted copy number n, for the folder and book rows; called
  // on the worker thread. Unset: the copies' index in ConvertedFolder() is read.
  std::function<std::string(int number)> sourceOfCopy;
};

class TSearchRun : public QObject {
  Q_OBJECT

 public:
  explicit TSearchRun(QObject* parent = nullptr);
  // Stops a running search and waits for its thread.
  ~TSearchRun() override;

  // Starts a run and returns true. While a run is under way it asks that run to stop
  // instead (a second click on the search button cancels) and returns false.
  bool Start(const TSearchRequest& request);
  // Safe at any time, from any thread: the run's one stop token is requested, which stops
  // the file set, a conversion batch with its converter, and the engine at once. The
  // documents found so far stay.
  void RequestStop();
  // Requests the stop and waits for the worker; the run's last batch and Finished are
  // delivered before this returns, so the caller sees the run ended.
  void StopAndWait();
  bool Running() const { return running_; }
  // Whether the last run ended by a stop request rather than by running out of files.
  bool Stopped() const { return stopped_; }
  // For callers without a window of their own: handles events until Finished or until ms
  // have passed; true when the run has finished.
  bool WaitUntilFinished(int ms);
  // Stops the run and waits for its thread without delivering anything, for an owner that
  // is going away and whose objects the run uses.
  void StopAndJoin() {
    RequestStop();
    JoinWorker();
  }

  // The converted copies the run makes: the store belongs to the run, so that only one
  // thread ever touches it. Store() is null while a run is under way.
  void SetConversionStore(std::unique_ptr<TConversionStore> store);
  TConversionStore* Store() { return running_ ? nullptr : store_.get(); }
  // What a batch shows; the run adds its stop token to the batch's stopping question.
  void SetConversionEvents(TConversionEvents events);
  // No converter runs before the window has first been shown.
  void SetConversionAllowed(bool on);

  TSearchResult& Result() { return result_; }
  const TSearchResult& Result() const { return result_; }
  const QString& ProgressLine() const { return progressLine_; }
  int FilesSearched() const { return filesSearched_; }

  // "Found 12 sentences in 40 documents, 27% " while files remain, without the percentage
  // after the last one.
  static QString ProgressText(int fileNumber, int found, int fileCount);
  // "Found 12 sentences in 40 documents": while the number of files is not known yet, and
  // after the last one.
  static QString CountsText(int fileNumber, int found);
  // "Preparing 800 documents..." while copies are made before the engine starts.
  static QString PreparingText(int count);
  // "Veltra 218 'query'".
  static QString TitleFor(const QString& query);

 signals:
  // Before anything is found; the result is already empty. The window shows the title,
  // disables the search box and saves the history.
  void Started(const QString& title);
  // Result().hits.Documents[first .. first + count) were added, with the found words so far.
  void DocumentsFound(int first, int count);
  void ProgressChanged(const QString& line);
  // The run has ended (normally, stopped, or failed); the window enables the search box.
  void Finished(int total);
  // "No matching sentences found." when a run that ran to its end found nothing; "Search
  // stopped" with the counts when it was stopped.
  void StatusMessage(const QString& text);

 private:
  struct TBatch;
  void Work(TSearchRequest request, bool walked, std::stop_token stop);
  void TakeBatch(TBatch& batch);
  void Finish();
  void JoinWorker();

  TSearchResult result_;
  std::unique_ptr<TSherlockRequest> engine_;  // the running search's request
  std::thread worker_;
  std::stop_source stop_;
  std::unique_ptr<TConversionStore> store_;
  TConversionEvents events_;
  bool conversionAllowed_ = true;
  bool storeTexts_ = false;  // the store decides each text of the running search as it opens
  bool running_ = false;
  bool stopped_ = false;
  QString progressLine_;
  int filesSearched_ = 0;
  int foundSoFar_ = 0;
};
