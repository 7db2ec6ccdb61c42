#include "veltra/search/background_indexer.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <chrono>

#include "common/code_pages.h"
#include "veltra/search/book_index.h"
#include "veltra/search/file_set.h"
#include "veltra/settings/settings_store.h"

namespace {

// Lowest priority for the calling thread, for the processor and for the disk, so that the
// window and a search always come first.
void YieldToEverythingElse() {
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
  constexpr int kWhoProcess = 1, kClassIdle = 3, kClassShift = 13;
  ::syscall(SYS_ioprio_set, kWhoProcess, ::gettid(), kClassIdle << kClassShift);
}

}  // namespace

TBackgroundIndexer::TBackgroundIndexer(QObject* parent) : QObject(parent) {}

TBackgroundIndexer::~TBackgroundIndexer() {
  Stop();
}

void TBackgroundIndexer::Stop() {
  stop_ = true;
  if (worker_.joinable()) worker_.join();
  running_ = false;
}

void TBackgroundIndexer::Start(TJob job) {
  Stop();
  if (!ReadRegBool(kRegOptions, "Search Index", true)) return;
  stop_ = false;
  running_ = true;
  worker_ = std::thread(&TBackgroundIndexer::Work, this, std::move(job));
}

bool TBackgroundIndexer::WaitUntilFinished(int ms) {
  QDeadlineTimer deadline(ms);
  while (running_ && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (running_) QThread::msleep(1);
  }
  QCoreApplication::processEvents();
  return !running_;
}

void TBackgroundIndexer::Work(TJob job) {
  YieldToEverythingElse();
  auto tell = [this](const QString& text) {
    QMetaObject::invokeMethod(
        this, [this, text] { emit StatusMessage(text); }, Qt::QueuedConnection);
  };
  bool ok = false;
  try {
    TFileSetRequest request;
    request.folders = job.folders;
    request.letters = &CaseTableForLibrary(job.libraryName);
    request.searchMask = job.searchMask;
    request.closing = [this] { return stop_.load(); };
    const TStringArray books = BuildFileSet(request);
    TBookIndex index(TBookIndex::PathForLibrary(job.libraryName),
                     CaseTableForLibrary(job.libraryName));
    auto last = std::chrono::steady_clock::now();
    bool told = false;
    std::string error;
    ok = index.Update(
        books, &error,
        [&](const TBookIndexProgress& p) {
          // Only once there is reading to do, and a few times a second.
          const auto now = std::chrono::steady_clock::now();
          if (p.indexed == 0 || now - last < std::chrono::milliseconds(250)) return;
          last = now;
          told = true;
          tell(QString("Indexing the library for faster searches: %1 of %2 books")
                   .arg(p.done)
                   .arg(p.total));
        },
        &stop_);
    if (!ok)
      tell(QString("The search index stopped: %1").arg(QString::fromStdString(error)));
    else if (told && !stop_)
      tell("The search index is up to date");
  } catch (...) {
    // Out of memory or a broken file system: searches read every book, as without an index.
  }
  QMetaObject::invokeMethod(
      this,
      [this, ok] {
        running_ = false;
        emit Finished(ok);
      },
      Qt::QueuedConnection);
}
