#include "veltra/engine/scan_window.h"

#include <algorithm>

namespace {

// A thread sleeps on a word until it is no longer value, or until it is woken.
void Sleep(std::atomic<int>& word, int value) {
  word.wait(value);
}

// Wakes one thread that sleeps on word, or all of them.
void Wake(std::atomic<int>& word, bool all = false) {
  word.fetch_add(1);
  if (all)
    word.notify_all();
  else
    word.notify_one();
}

size_t PowerOfTwoAtLeast(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace

TFileFeed::TFileFeed(const std::vector<std::string>& list)
    : list_(&list), known_(static_cast<int>(list.size())) {
  closed_ = true;
}

TFileFeed::TFileFeed(size_t bound)
    : cells_(PowerOfTwoAtLeast(std::max<size_t>(bound, 1))), mask_(cells_.size() - 1) {
  for (size_t i = 0; i < cells_.size(); ++i) cells_[i].turn.store(static_cast<int>(i));
}

bool TFileFeed::Add(std::string file) {
  if (stopped_ || closed_) return false;
  const int n = known_.load(std::memory_order_relaxed);
  const int size = Size(cells_);
  TCell& cell = Cell(n);
  while (cell.turn.load() != n) {
    // The ring is full: go on once half of it has been taken, not one wake-up a file.
    const int half = n - size / 2;
    const int awaited = Taken(half) ? n - size : half;
    const int word = walkWord_.load();
    walkAwaits_.store(awaited);
    if (!Taken(awaited) && !stopped_) Sleep(walkWord_, word);
    walkAwaits_.store(-1);
    if (stopped_) return false;
  }
  cell.file = std::move(file);
  cell.turn.store(n + 1);
  known_.store(n + 1);
  // Only a file that finds every earlier one taken wakes a scanning thread: while files
  // wait, each thread that takes one wakes the next sleeper itself.
  if (next_.load() == n && sleepers_.load() > 0) Wake(scannerWord_);
  if (int awaited = deliverAwaits_.load();
      awaited >= 0 && awaited <= n && deliverAwaits_.compare_exchange_strong(awaited, -1))
    Wake(deliverWord_);
  return true;
}

void TFileFeed::Close() {
  closed_ = true;
  Wake(scannerWord_, true);
  Wake(deliverWord_);
}

void TFileFeed::Stop() {
  stopped_ = true;
  if (list_) return;
  Wake(scannerWord_, true);
  Wake(walkWord_);
  Wake(deliverWord_);
}

int TFileFeed::Take(std::string& file) {
  if (list_) {
    const int i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= known_.load(std::memory_order_relaxed)) return -1;
    file = (*list_)[static_cast<size_t>(i)];
    return i;
  }
  for (;;) {
    if (stopped_) return -1;
    int i = next_.load();
    TCell& cell = Cell(i);
    const int turn = cell.turn.load();
    if (turn == i + 1) {
      if (!next_.compare_exchange_weak(i, i + 1)) continue;
      file = std::move(cell.file);
      cell.turn.store(i + Size(cells_));
      if (walkAwaits_.load() == i) Wake(walkWord_);
      if (sleepers_.load() > 0 && Cell(i + 1).turn.load() == i + 2) Wake(scannerWord_);
      return i;
    }
    if (turn > i + 1) continue;  // another thread took file i meanwhile
    // The walk is behind.
    if (closed_ && i >= known_.load()) return -1;
    const int word = scannerWord_.load();
    sleepers_.fetch_add(1);
    if (cell.turn.load() != i + 1 && next_.load() == i && !closed_ && !stopped_)
      Sleep(scannerWord_, word);
    sleepers_.fetch_sub(1);
  }
}

bool TFileFeed::WaitUntilKnown(int file) {
  if (file < known_.load()) return true;
  if (list_) return false;
  for (;;) {
    if (stopped_) return false;
    if (file < known_.load()) return true;
    if (closed_) return file < known_.load();
    const int word = deliverWord_.load();
    deliverAwaits_.store(file);
    if (file >= known_.load() && !closed_ && !stopped_) Sleep(deliverWord_, word);
    deliverAwaits_.store(-1);
  }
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
