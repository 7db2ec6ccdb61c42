#pragma once
// Keeps a library's search index current from a thread of low priority, so that the reader
// never waits for it: a search started meanwhile uses what is committed and reads the rest.
#include <QObject>
#include <QString>
#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "common/arrays.h"

class TBackgroundIndexer : public QObject {
  Q_OBJECT

 public:
  struct TJob {
    std::string libraryName;  // names the index and picks the folding
    TStringArray folders;     // all of the library's books lie below these
    std::string searchMask;   // as made by SetSearchMask
    // As the search's option: documents read through their converted copies. A book that
    // has a current copy is indexed through it, as a search reads it; the indexer makes no
    // copy of its own.
    bool convertTexts = false;
  };

  explicit TBackgroundIndexer(QObject* parent = nullptr);
  // Stops the work and waits for its thread; what was committed stays.
  ~TBackgroundIndexer() override;

  // Brings the index up to date. Work under way is told to stop and this job follows once
  // it has, without waiting here. Does nothing when the setting Options "Search Index" is
  // off.
  void Start(TJob job);
  void Stop();
  bool Running() const { return running_; }
  // For tests: waits, letting the event loop run, until the work (and any job that follows)
  // is done.
  bool WaitUntilFinished(int ms);

 signals:
  // For the status line, translated: progress now and then, and at the end whether the index
  // is up to date or why it stopped.
  void StatusMessage(const QString& text);
  // After each job that was not followed by another.
  void Finished(bool ok);

 private:
  void Launch(TJob job);
  void Work(TJob job);
  void WorkEnded(bool ok);

  std::thread worker_;
  std::atomic<bool> stop_{false};
  bool running_ = false;
  std::optional<TJob> next_;
};
