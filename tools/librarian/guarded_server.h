#pragma once
// An HTTP server that hands a connection to a worker only once its request headers have
// arrived whole. Connections still sending their headers wait in one watcher thread and are
// dropped at a deadline, so clients that trickle bytes cannot hold the workers that serve
// everybody else.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

struct TGuardLimits {
  std::chrono::milliseconds headerTime{5000};  // from accept to the end of the headers
  int writeSeconds = 10;                       // longest wait for the client to take data
  std::size_t maxWaiting = 1024;               // connections still sending headers
  std::size_t workers = 32;
};

class TGuardedServer : public httplib::Server {
 public:
  explicit TGuardedServer(TGuardLimits limits = {});
  ~TGuardedServer() override;
  // After stop() and the end of listen_after_bind(): drops waiting connections and waits for
  // the workers to finish the requests they hold.
  void Shutdown();

 private:
  bool process_and_close_socket(socket_t sock) override;
  void Watch();
  void WorkerLoop();
  void Serve(int fd, std::chrono::steady_clock::time_point deadline);
  void Drop(int fd);

  TGuardLimits limits_;
  int epoll_ = -1;
  int wake_ = -1;
  std::mutex mutex_;
  std::map<int, std::chrono::steady_clock::time_point> waiting_;
  std::deque<std::pair<int, std::chrono::steady_clock::time_point>> ready_;
  std::condition_variable readyChanged_;
  bool stopping_ = false;
  std::thread watcher_;
  std::vector<std::thread> workers_;
};
