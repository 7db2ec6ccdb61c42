#include "veltra/engine/scan_window.h"

#include <algorithm>

bool TFileFeed::Add(std::string file) {
  std::unique_lock lock(mutex_);
  // A full feed takes files again once half of them have gone, not one wake-up a file.
  if (waiting_.size() >= bound_)
    taken_.wait(lock, [&] { return stopped_ || waiting_.size() <= bound_ / 2; });
  if (stopped_ || closed_) return false;
  waiting_.push_back(std::move(file));
  ++known_;
  added_.notify_one();
  if (awaited_ >= 0 && awaited_ < known_.load()) knownCv_.notify_one();
  return true;
}

void TFileFeed::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  added_.notify_all();
  knownCv_.notify_all();
}

void TFileFeed::Stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  added_.notify_all();
  taken_.notify_all();
  knownCv_.notify_all();
}

int TFileFeed::Take(std::string& file) {
  if (list_) {
    const int i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= known_.load(std::memory_order_relaxed)) return -1;
    file = (*list_)[static_cast<size_t>(i)];
    return i;
  }
  std::unique_lock lock(mutex_);
  added_.wait(lock, [&] { return stopped_ || closed_ || !waiting_.empty(); });
  if (stopped_ || waiting_.empty()) return -1;
  file = std::move(waiting_.front());
  waiting_.pop_front();
  // Numbers are handed out under the lock, so that they follow the order of the walk.
  const int i = next_++;
  if (waiting_.size() == bound_ / 2) taken_.notify_one();
  return i;
}

bool TFileFeed::WaitUntilKnown(int file) {
  if (file < known_.load()) return true;
  if (list_) return false;
  std::unique_lock lock(mutex_);
  awaited_ = file;
  knownCv_.wait(lock, [&] { return stopped_ || closed_ || file < known_.load(); });
  awaited_ = -1;
  return !stopped_ && file < known_.load();
}

TScanWindow::TScanWindow(int slots, size_t bytes, const std::atomic<bool>& stop)
    : slots_(std::max(slots, 1)),
      bound_(bytes),
      stop_(stop),
      done_(static_cast<size_t>(slots_)),
      held_(static_cast<size_t>(slots_), 0) {}

bool TScanWindow::Room(int file) const {
  return file == delivered_ || (file < delivered_ + slots_ && heldBytes_ < bound_);
}

// A thread that had to wait goes on once half the room is free again, so that a slow
// deliverer wakes the scanning threads once in a while rather than once a file.
bool TScanWindow::RoomAgain(int file) const {
  return file == delivered_ || (file < delivered_ + slots_ / 2 && heldBytes_ <= bound_ / 2);
}

bool TScanWindow::WaitForRoom(int file) {
  std::unique_lock lock(mutex_);
  if (Room(file)) return !Stopped();
  roomWaiters_.push_back(file);
  ++waiting_;
  if (awaited_ >= 0) deliverer_.notify_one();  // it takes what is done instead of a run
  room_.wait(lock, [&] { return Stopped() || RoomAgain(file); });
  roomWaiters_.erase(std::find(roomWaiters_.begin(), roomWaiters_.end(), file));
  --waiting_;
  return !Stopped();
}

void TScanWindow::Done(int file, size_t bytes) {
  const size_t slot = static_cast<size_t>(SlotOf(file));
  std::lock_guard lock(mutex_);
  held_[slot] = bytes;
  heldBytes_ += bytes;
  done_[slot] = true;
  if (awaited_ == file) deliverer_.notify_one();
}

void TScanWindow::Leave() {
  std::lock_guard lock(mutex_);
  ++waiting_;
  if (awaited_ >= 0) deliverer_.notify_one();
}

bool TScanWindow::WaitForTurn(int file) {
  std::unique_lock lock(mutex_);
  ++waiting_;
  turnWaiters_.push_back(file);
  if (awaited_ >= 0) deliverer_.notify_one();
  turn_.wait(lock, [&] { return Stopped() || delivered_ == file; });
  turnWaiters_.erase(std::find(turnWaiters_.begin(), turnWaiters_.end(), file));
  --waiting_;
  return !Stopped();
}

bool TScanWindow::WaitForDone(int file, int run, int count) {
  const int last = std::min(count, file + std::max(run, 1)) - 1;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (Stopped()) break;
    // A scanning thread that waits would wait for this one: take what is done.
    const bool whole = waiting_ > 0 || IsDone(last);
    const int target = whole ? file : last;
    if (IsDone(file) && whole) break;
    if (IsDone(target)) continue;
    awaited_ = target;
    deliverer_.wait(lock);
    awaited_ = -1;
  }
  return !Stopped();
}

void TScanWindow::Delivered(int file) {
  const size_t slot = static_cast<size_t>(SlotOf(file));
  std::lock_guard lock(mutex_);
  heldBytes_ -= held_[slot];
  held_[slot] = 0;
  done_[slot] = false;
  delivered_ = file + 1;
  if (std::find(turnWaiters_.begin(), turnWaiters_.end(), delivered_) != turnWaiters_.end())
    turn_.notify_all();
  if (!roomWaiters_.empty() &&
      RoomAgain(*std::min_element(roomWaiters_.begin(), roomWaiters_.end())))
    room_.notify_all();
}

void TScanWindow::Wake() {
  std::lock_guard lock(mutex_);
  deliverer_.notify_all();
  room_.notify_all();
  turn_.notify_all();
}
