/*
 * Runs background duties from a timer. A tick stops the timer, tries the duties in order until one
 * returns true, and starts the timer again, so the next interval counts from the end of the work.
 * inTick_ turns away a second tick and timer changes while a duty runs, as duties may process
 * window messages.
 */
#include "veltra/online/online_tasks.h"

#include "veltra/online/librarian_client.h"
#include "veltra/online/typo_reports.h"
#include "veltra/online/web_downloads.h"

std::vector<TOnlineDuty> StandardOnlineDuties(const TOnlineHost& host,
                                              const TAppUpdateActions& actions,
                                              std::function<TLibraryPlace()> library) {
  // host and actions are held by reference and must outlive the duties; library is copied and
  // called as a duty runs.
  return {
      [&host, &actions] { return AppUpdateReminder(host, actions); },
      [&host] {
        const std::stop_token stop = host.StopToken();
        return RefreshAvailableLibraries(
            false, [stop](bool fresh) { return IsServerReachable(fresh, stop); }, stop);
      },
      [&host, library] { return DownloadNewDocuments(host, library().root); },
      [&host, library] { return SubmitPendingTypos(host); },
      [&host, library] { return LibraryUpdateReminder(host, library()); },
      [&host, library] { return FetchQueuedImages(library().root, host); },
  };
}

TOnlineTasks::TOnlineTasks(std::vector<TOnlineDuty> duties, QObject* parent)
    : QObject(parent), duties_(std::move(duties)) {
  timer_.setObjectName("InternetTasks");
  timer_.setInterval(kInterval);
  connect(&timer_, &QTimer::timeout, this, [this] { RunOnce(); });
  // Every test of the server, whoever runs it, moves the globe.
  SetReachabilityObserver([this](bool reachable) {
    // Queued, so the signal is emitted in this object's thread whichever thread tested the server.
    QMetaObject::invokeMethod(
        this, [this, reachable] { emit serverReachableChanged(reachable); }, Qt::QueuedConnection);
  });
}

TOnlineTasks::~TOnlineTasks() {
  // The observer holds this pointer and must not outlive it.
  SetReachabilityObserver(nullptr);
}

void TOnlineTasks::Start() {
  timer_.start(kInterval);
}

void TOnlineTasks::SetRunning(bool run) {
  // Within a tick the tick itself restarts the timer at its end.
  if (inTick_) return;
  if (run)
    timer_.start(kInterval);
  else
    timer_.stop();
}

int TOnlineTasks::RunOnce() {
  if (inTick_) return -1;
  timer_.stop();
  inTick_ = true;
  int done = -1;
  for (std::size_t i = 0; i < duties_.size(); ++i) {
    if (duties_[i] && duties_[i]()) {
      done = static_cast<int>(i);
      break;
    }
  }
  inTick_ = false;
  timer_.start(kInterval);
  return done;
}
