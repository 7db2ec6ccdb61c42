#pragma once
// An HTTP server that hands a connection to a worker only once its request headers have
// arrived whole, and takes the finished answer back to send it. Connections still sending
// their headers and answers still being read wait in one watcher thread with deadlines, so
// clients that trickle bytes either way cannot hold the workers that serve everybody else.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TGuardLimits {
  std::chrono::milliseconds headerTime{5000};  // from accept to the end of the headers
  int writeSeconds = 10;                       // longest wait for the client to take data
  std::size_t maxWaiting = 4096;               // idle connections, still sending headers
  std::size_t maxPerAddress = 256;             // connections of one client address
  // An answer may take answerFloorSeconds plus one second for every minRateBytes it holds;
  // a client reading slower than that is dropped.
  int answerFloorSeconds = 30;
  int64_t minRateBytes = 8192;
  // Answers are made whole by a worker and then sent by the watcher, so a slow reader holds
  // memory, not a worker. Past these bounds an answer is written by its worker directly.
  std::size_t maxBufferedAnswer = std::size_t{32} << 20;
  std::size_t maxBufferedTotal = std::size_t{512} << 20;
  std::size_t workers = 32;
};

class TGuardedServer : public httplib::Server {
 public:
  explicit TGuardedServer(TGuardLimits limits = {});
  ~TGuardedServer() override;
  // After stop() and the end of listen_after_bind(): drops waiting connections and waits for
  // the workers to finish the requests they hold.
  void Shutdown();

  // For tests and measurements: connections waiting for headers, answers being sent.
  std::size_t Waiting();
  std::size_t Sending();

 private:
  struct TWaiting {
    std::chrono::steady_clock::time_point accepted;
    std::chrono::steady_clock::time_point deadline;
  };
  struct TSending {
    std::string bytes;
    std::size_t sent = 0;
    std::chrono::steady_clock::time_point deadline;
  };

  bool process_and_close_socket(socket_t sock) override;
  void Watch();
  void WorkerLoop();
  void Serve(int fd, std::chrono::steady_clock::time_point deadline);
  // Under mutex_.
  void Drop(int fd);
  void Release(int fd);
  bool DropOldestIdle(const std::string& address);
  enum class TPumped { More, Done, Failed };
  TPumped Pump(int fd, TSending& out);
  // An answer sent whole: the connection closes once the kernel has delivered it.
  void Finish(int fd);

  TGuardLimits limits_;
  int epoll_ = -1;
  int wake_ = -1;
  std::mutex mutex_;
  std::map<int, TWaiting> waiting_;
  std::map<int, TSending> sending_;
  std::map<int, std::string> owners_;  // every open connection's client address
  std::map<std::string, std::size_t> perAddress_;
  std::size_t buffered_ = 0;
  std::deque<std::pair<int, std::chrono::steady_clock::time_point>> ready_;
  std::condition_variable readyChanged_;
  bool stopping_ = false;
  std::thread watcher_;
  std::vector<std::thread> workers_;
};
