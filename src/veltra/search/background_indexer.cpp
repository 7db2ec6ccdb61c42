#include "veltra/search/background_indexer.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <chrono>
#include <functional>
#include <unordered_map>

#include "common/code_pages.h"
#include "veltra/documents/conversion.h"
#include "veltra/localization/translations.h"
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
  next_.reset();
  stop_ = true;
  if (worker_.joinable()) worker_.join();
  running_ = false;
}

void TBackgroundIndexer::Start(TJob job) {
  if (!ReadRegBool(kRegOptions, "Search Index", true)) return;
  if (running_) {
    // The window's thread never waits for a book half read: the work stops at the next
    // one, and this job takes over from there.
    next_ = std::move(job);
    stop_ = true;
    return;
  }
  Launch(std::move(job));
}

void TBackgroundIndexer::Launch(TJob job) {
  if (worker_.joinable()) worker_.join();
  stop_ = false;
  running_ = true;
  worker_ = std::thread(&TBackgroundIndexer::Work, this, std::move(job));
}

void TBackgroundIndexer::WorkEnded(bool ok) {
  if (next_) {
    TJob job = std::move(*next_);
    next_.reset();
    Launch(std::move(job));
    return;
  }
  if (worker_.joinable()) worker_.join();
  running_ = false;
  emit Finished(ok);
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
  // Texts are translated on the window's thread, which owns the translation table.
  auto onWindow = [this](std::function<void()> call) {
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
  };
  bool ok = false;
  try {
    // The books as a search reads them: through the copies that are current now.
    std::unordered_map<std::string, std::string> sources;
    auto throughCopies = [&](TStringArray files) {
      return WithCurrentCopies(std::move(files), job.libraryName, &sources);
    };
    TFileSetRequest request;
    request.folders = job.folders;
    request.letters = &CaseTableForLibrary(job.libraryName);
    request.searchMask = job.searchMask;
    request.convertTexts = job.convertTexts;
    request.closing = [this] { return stop_.load(); };
    request.prepareConvertedCopies = throughCopies;
    request.prepareTextCopies = throughCopies;
    const TStringArray books = BuildFileSet(request);
    TBookIndex index(TBookIndex::PathForLibrary(job.libraryName),
                     CaseTableForLibrary(job.libraryName));
    index.SetSourceOf([&sources](const std::string& path) {
      const auto found = sources.find(path);
      return found == sources.end() ? std::string() : found->second;
    });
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
          onWindow([this, done = p.done, total = p.total] {
            emit StatusMessage(
                TranslateCounts("Indexing the library for faster searches: [x] of [y] [book]",
                                {{'x', done}, {'y', total}}));
          });
        },
        &stop_);
    if (!ok) {
      onWindow([this, failure = index.Failure(), error] {
        QString text;
        if (failure == TBookIndexFailure::DiskFull)
          text = Translate("The disk is full: the search index stopped updating");
        else if (failure == TBookIndexFailure::InUse)
          text = Translate("The search index is in use by another [veltra]");
        else
          text = Translate("The search index could not be updated: [reason]")
                     .replace("[reason]", QString::fromStdString(error));
        emit StatusMessage(text);
      });
    } else if (told && !stop_) {
      onWindow([this] { emit StatusMessage(Translate("The search index is up to date")); });
    }
  } catch (...) {
    // Out of memory or a broken file system: searches read every book, as without an index.
  }
  onWindow([this, ok] { WorkEnded(ok); });
}
