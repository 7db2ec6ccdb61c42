#pragma once
// The cancel requests of the one window: Esc, closing and changing library set them, and the
// work the window starts polls the flag it was handed. Plain flags, so that worker threads may
// read them without locks.
#include <atomic>

struct TCancelRequests {
  std::atomic<bool> search{false};
  std::atomic<bool> online{false};
  std::atomic<bool> closing{false};

  void CancelWork() {
    search = true;
    online = true;
  }
};
