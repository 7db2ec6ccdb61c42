#pragma once
// The cancel requests of the one window: Esc, closing and changing library set them. Online
// work polls its flag; the search has a stop token of its own, which stopSearch requests.
#include <atomic>
#include <functional>

struct TCancelRequests {
  std::atomic<bool> online{false};
  std::atomic<bool> closing{false};
  // Set by the window's thread before any work starts; called on that thread.
  std::function<void()> stopSearch;

  void CancelWork() {
    online = true;
    if (stopSearch) stopSearch();
  }
};
