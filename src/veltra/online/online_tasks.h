#pragma once
// The online-tasks timer "InternetTasks": every 30 seconds it runs the background duties in
// their order and stops at the first one that did something.
#include <QObject>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "veltra/online/app_update.h"
#include "veltra/online/library_update.h"
#include "veltra/online/online_host.h"

// A duty returns true when it did something (the rest wait for the next tick).
using TOnlineDuty = std::function<bool()>;

// The duties in their order: application-update reminder, available libraries, download
// queue, typo reports, library-update reminder, picture queue. library() names the current
// library at the moment a duty runs.
std::vector<TOnlineDuty> StandardOnlineDuties(const TOnlineHost& host,
                                              const TAppUpdateActions& actions,
                                              std::function<TLibraryPlace()> library);

class TOnlineTasks : public QObject {
  Q_OBJECT
 public:
  static constexpr int kInterval = 30000;
  // The timer is created stopped; the start-up tasks call Start.
  explicit TOnlineTasks(std::vector<TOnlineDuty> duties, QObject* parent = nullptr);
  ~TOnlineTasks() override;

  void Start();
  // For the duties' host: stop (false) or restart (true) around long work.
  void SetRunning(bool run);
  bool IsRunning() const { return timer_.isActive(); }
  QTimer& Timer() { return timer_; }

  // One tick; returns the index of the duty that did something, or -1.
  int RunOnce();

 signals:
  // The globe picture ("Internet Connection Found") shows exactly while this is true.
  void serverReachableChanged(bool reachable);

 private:
  std::vector<TOnlineDuty> duties_;
  QTimer timer_;
  bool inTick_ = false;
};
