#pragma once
// The cancel requests of the one window: Esc, closing and changing library make them. Each
// piece of online work has a stop source of its own while it runs, as each search run has;
// a request stops the work running then and none that starts later.
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

class TOnlineStops {
 public:
  // One piece of online work: its own source, reached by RequestStop while this lives. Work
  // begun inside other work stops with it, also when that was stopped already.
  class TRun {
   public:
    explicit TRun(TOnlineStops* stops) : stops_(stops) {
      if (!stops_) return;
      outer_.emplace(stops_->Current(), TForward{source_});
      stops_->Add(source_);
    }
    ~TRun() {
      if (stops_) stops_->Remove(source_);
    }
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;
    std::stop_token Token() const { return source_.get_token(); }

   private:
    struct TForward {
      std::stop_source target;
      void operator()() noexcept { target.request_stop(); }
    };
    TOnlineStops* stops_;
    std::stop_source source_;
    std::optional<std::stop_callback<TForward>> outer_;
  };

  void RequestStop() {
    std::vector<std::stop_source> running;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running = running_;
    }
    for (std::stop_source& s : running) s.request_stop();
  }
  // The token of the work begun last and still running; online calls made now obey it.
  std::stop_token Current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_.empty() ? std::stop_token() : running_.back().get_token();
  }

 private:
  void Add(const std::stop_source& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    running_.push_back(s);
  }
  void Remove(const std::stop_source& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    running_.erase(std::find(running_.begin(), running_.end(), s));
  }

  mutable std::mutex mutex_;
  std::vector<std::stop_source> running_;
};

struct TCancelRequests {
  TOnlineStops online;
  std::atomic<bool> closing{false};
  // Set by the window's thread before any work starts; called on that thread.
  std::function<void()> stopSearch;

  void CancelWork() {
    online.RequestStop();
    if (stopSearch) stopSearch();
  }
};
