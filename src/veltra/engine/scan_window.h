#pragma once
// The parts of a search on several threads: handing out files, keeping file order between
// the scanning threads and the one that delivers, and giving memory back to the thread that
// made it.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// Hands out the files to scan, numbered from 0 in search order: those of a list, or those
// a walk adds while the search runs. The walk waits while a bounded number of its files wait
// to be taken, so that a library of a million books is never held whole. Added files pass
// through a ring without a lock; a thread that has to wait sleeps on a word of its own kind
// (scanning threads, the walk, the deliverer), and only a thread that sleeps is woken.
class TFileFeed {
 public:
  // The files of list, all known at once; list outlives the feed.
  explicit TFileFeed(const std::vector<std::string>& list);
  // Files that Add hands over, at most bound waiting at a time.
  explicit TFileFeed(size_t bound);

  // Walk (one thread): the next file; waits for room. False once the feed is stopped.
  bool Add(std::string file);
  // Walk: no more files.
  void Close();
  // The search ends: every wait returns, Add and Take refuse from now on.
  void Stop();

  // Scanning thread: the next file's number and path; waits while the walk is behind. -1
  // when every file has been taken or the feed is stopped.
  int Take(std::string& file);
  // Delivering thread (one): waits until file is known. False when the walk ended before
  // it, or the feed is stopped.
  bool WaitUntilKnown(int file);
  // Files known so far; all of them once the walk is over.
  int Known() const { return known_.load(); }

 private:
  struct TCell {
    // The number of the file the cell holds, plus one, once it is there; that of the next
    // file it may take, once the file has gone.
    std::atomic<int> turn{0};
    std::string file;
  };
  bool Taken(int file) const { return Cell(file).turn.load() >= file + Size(cells_); }
  TCell& Cell(int file) { return cells_[static_cast<size_t>(file) & mask_]; }
  const TCell& Cell(int file) const { return cells_[static_cast<size_t>(file) & mask_]; }
  static int Size(const std::vector<TCell>& cells) { return static_cast<int>(cells.size()); }

  const std::vector<std::string>* list_ = nullptr;
  std::vector<TCell> cells_;  // a power of two of them
  size_t mask_ = 0;
  alignas(64) std::atomic<int> next_{0};   // the next number to hand out
  alignas(64) std::atomic<int> known_{0};  // files added (or listed)
  std::atomic<bool> closed_{false};
  std::atomic<bool> stopped_{false};
  // Futex words, bumped before a wake-up, and who sleeps on them.
  alignas(64) std::atomic<int> scannerWord_{0};
  std::atomic<int> sleepers_{0};  // scanning threads asleep or on their way to sleep
  alignas(64) std::atomic<int> walkWord_{0};
  std::atomic<int> walkAwaits_{-1};  // the file whose taking lets the walk go on
  alignas(64) std::atomic<int> deliverWord_{0};
  std::atomic<int> deliverAwaits_{-1};  // the file the deliverer waits to be known
};

// The files scanned ahead of delivery, in file order: a ring of slots that scanning threads
// fill and one delivering thread empties. It holds at most Slots() files, and takes a new file
// only while the bytes it holds are under its bound (the file next in turn always goes in, so
// a file bigger than the bound cannot stall the search). Every wait wakes only the thread
// that waits for it: the deliverer when the file it sleeps for is done, scanning threads when
// room has come back, a streaming thread when its turn has come.
class TScanWindow {
 public:
  TScanWindow(int slots, size_t bytes, const std::atomic<bool>& stop);

  int Slots() const { return slots_; }
  int SlotOf(int file) const { return file % slots_; }

  // Scanning thread: waits until file may go into its slot. False when the search stops.
  bool WaitForRoom(int file);
  // Whether file may go into its slot now.
  bool HasRoom(int file) {
    std::lock_guard lock(mutex_);
    return Room(file);
  }
  // Scanning thread: file is scanned; its slot holds bytes until it is delivered.
  void Done(int file, size_t bytes);
  // Scanning thread: no more files for this thread.
  void Leave();
  // Scanning thread with a file's first hits in hand: waits until every file before it is
  // delivered, while the deliverer waits for this one. False when the search stops.
  bool WaitForTurn(int file);

  // Delivering thread: waits until file is done. While no scanning thread waits it sleeps
  // until up to run files from file on are done, so that many small files cost a wake-up a
  // run instead of one each. False when the search stops first.
  bool WaitForDone(int file, int run, int count);
  bool IsDone(int file) const { return done_[static_cast<size_t>(SlotOf(file))].load(); }
  // Delivering thread: file is delivered, and its slot free.
  void Delivered(int file);

  // A stop was requested: wakes every waiting thread.
  void Wake();
  // The search is over, however it ended: every wait returns false from now on.
  void Quit() {
    quit_ = true;
    Wake();
  }

 private:
  bool Stopped() const { return stop_ || quit_; }
  bool Room(int file) const;
  bool RoomAgain(int file) const;

  const int slots_;
  const size_t bound_;
  const std::atomic<bool>& stop_;
  std::atomic<bool> quit_{false};
  std::mutex mutex_;
  std::condition_variable deliverer_, room_, turn_;
  std::vector<std::atomic<bool>> done_;
  std::vector<size_t> held_;      // bytes of each slot's file; under mutex_
  size_t heldBytes_ = 0;          // under mutex_
  int delivered_ = 0;             // files delivered; under mutex_
  int awaited_ = -1;              // the file the deliverer sleeps for; under mutex_
  int waiting_ = 0;               // scanning threads waiting or gone; under mutex_
  std::vector<int> roomWaiters_;  // the files scanning threads wait to take; under mutex_
  std::vector<int> turnWaiters_;  // the files scanning threads wait to hand on; under mutex_
};

// Buffers of delivered files, back to the scanning thread that made them: it scans its next
// files into that memory, so that a frequent word does not fault in fresh pages for every
// book, and the allocator frees on the thread that allocated, which it does fastest.
template <class TBuffers>
class TSpentPool {
 public:
  explicit TSpentPool(int threads) : lists_(static_cast<size_t>(threads)) {}
  // Delivering thread: keeps buffers for thread; false when that thread has enough (the
  // caller then frees them).
  bool Give(int thread, TBuffers& buffers) {
    TList& list = lists_[static_cast<size_t>(thread)];
    std::lock_guard lock(list.mutex);
    if (list.items.size() >= kKept) return false;
    list.items.push_back(std::move(buffers));
    return true;
  }
  // Scanning thread: buffers to reuse, if it has any.
  bool Take(int thread, TBuffers& buffers) {
    TList& list = lists_[static_cast<size_t>(thread)];
    std::lock_guard lock(list.mutex);
    if (list.items.empty()) return false;
    buffers = std::move(list.items.back());
    list.items.pop_back();
    return true;
  }

 private:
  static constexpr size_t kKept = 1;
  struct alignas(64) TList {
    std::mutex mutex;
    std::vector<TBuffers> items;
  };
  std::vector<TList> lists_;
};
