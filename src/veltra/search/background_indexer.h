#pragma once
// Keeps a library's search index current from a thread of low priority, so that the reader
// never waits for it: a search started meanwhile uses what is committed and reads the rest.
#include <QObject>
#include <QString>
#include <atomic>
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
  };

  explicit TBackgroundIndexer(QObject* parent = nullptr);
  // Stops the work and waits for its thread; what was committed stays.
  ~TBackgroundIndexer() override;

  // Starts bringing the index up to date; work under way is stopped first. Does nothing
  // when the setting Options "Search Index" is off.
  void Start(TJob job);
  void Stop();
  bool Running() const { return running_; }
  // For tests: waits, letting the event loop run, until the work is done.
  bool WaitUntilFinished(int ms);

 signals:
  // For the status line: progress now and then, and at the end the reason it stopped, if any.
  void StatusMessage(const QString& text);
  void Finished(bool ok);

 private:
  void Work(TJob job);

  std::thread worker_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
};
