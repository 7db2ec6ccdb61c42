/*
 * Parks accepted sockets until their headers are in, then serves them from a fixed set of workers.
 * The accept thread puts a socket into waiting_ and epoll, the watcher peeks at it and moves it to
 * ready_, and a worker takes it from there and closes it after the answer. mutex_ guards waiting_,
 * ready_ and stopping_, and a parked or queued descriptor sits in just one of the two containers.
 * Shutdown has to come after the accept loop has ended.
 */
#include "guarded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

// Longer header blocks are not from a client of ours.
constexpr std::size_t kMaxHeaderBytes = 8192;

int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped at 0 because poll takes a negative timeout as waiting without end.
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

bool WaitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, timeoutMs);
  } while (rc < 0 && errno == EINTR);
  // A hang-up or error counts as ready, so the recv or send that follows reports the outcome
  // instead of the wait running out.
  return rc > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
}

// For an address family other than these two, ip becomes empty and port keeps its value.
void AddressOf(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
    port = ntohs(in->sin6_port);
  }
  ip = text;
}

// The connection of one request: reads end at the header deadline, each write waits for
// the client a bounded time.
class TSocketStream : public httplib::Stream {
 public:
  TSocketStream(int fd, Clock::time_point readDeadline, int writeSeconds)
      : fd_(fd), readDeadline_(readDeadline), writeMs_(writeSeconds * 1000) {}

  bool is_readable() const override {
    return WaitFor(fd_, POLLIN, MillisecondsUntil(readDeadline_));
  }
  bool is_writable() const override { return WaitFor(fd_, POLLOUT, writeMs_); }
  ssize_t read(char* ptr, size_t size) override {
    // Past the deadline the timeout is 0, so bytes that have already arrived can still be read;
    // only the waiting ends.
    if (!is_readable()) return -1;
    ssize_t n;
    do {
      n = ::recv(fd_, ptr, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      // MSG_NOSIGNAL turns a write to a departed client into an error return; a SIGPIPE would by
      // default end the whole process. Fewer than size bytes may be taken, and the count tells the
      // caller.
      n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      AddressOf(addr, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      AddressOf(addr, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  int fd_;
  Clock::time_point readDeadline_;
  int writeMs_;
};

// Runs the accept loop's hand-over on the accepting thread: parking a connection is quick.
class TInlineQueue : public httplib::TaskQueue {
 public:
  // The task has finished when enqueue returns, so nothing is left for shutdown to wait for.
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

}  // namespace

TGuardedServer::TGuardedServer(TGuardLimits limits) : limits_(limits) {
  new_task_queue = [] { return new TInlineQueue; };
  // One request per connection: a second request on a kept connection would be read by a
  // worker, out of the watcher's reach.
  set_keep_alive_max_count(1);
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wake_;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
  // The threads start last because they use epoll_ and wake_ at once.
  watcher_ = std::thread([this] { Watch(); });
  for (std::size_t i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

TGuardedServer::~TGuardedServer() {
  // The threads must be gone before the two descriptors they wait on are closed. After an explicit
  // Shutdown this call returns at once.
  Shutdown();
  ::close(epoll_);
  ::close(wake_);
}

void TGuardedServer::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    // Set under the mutex so that a worker cannot test the flag, miss the change and then sleep
    // through the notification.
    stopping_ = true;
  }
  const uint64_t one = 1;
  if (::write(wake_, &one, sizeof one) < 0) {
  }
  readyChanged_.notify_all();
  // The joins come before the sockets are closed, as a running thread could still be using them.
  // Workers empty ready_ before they leave, so queued requests are still answered.
  if (watcher_.joinable()) watcher_.join();
  for (std::thread& t : workers_) t.join();
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [fd, deadline] : waiting_) ::close(fd);
  waiting_.clear();
  for (const auto& job : ready_) ::close(job.first);
  ready_.clear();
}

bool TGuardedServer::process_and_close_socket(socket_t sock) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only connections in waiting_ count here, not those queued or being served. With maxWaiting at
  // 1024, a newcomer that finds 1024 waiting is closed at once.
  if (stopping_ || waiting_.size() >= limits_.maxWaiting) {
    ::close(sock);
    return false;
  }
  waiting_[sock] = Clock::now() + limits_.headerTime;
  epoll_event ev{};
  // Edge-triggered because the watcher only peeks: the unread bytes would make a level-triggered
  // epoll report the socket again and again. Data that came before the registration still raises a
  // first event.
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  ev.data.fd = sock;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, sock, &ev) != 0) {
    waiting_.erase(sock);
    ::close(sock);
    return false;
  }
  return true;
}

// The caller holds mutex_. Erasing from waiting_ invalidates an iterator to this entry, so a loop
// must have moved on first.
void TGuardedServer::Drop(int fd) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  waiting_.erase(fd);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

void TGuardedServer::Watch() {
  epoll_event events[64];
  char peek[kMaxHeaderBytes];
  while (true) {
    // The 100 ms timeout makes the deadline sweep below run even when no socket has news.
    const int n = ::epoll_wait(epoll_, events, 64, 100);
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake_ || !waiting_.count(fd)) continue;
      const ssize_t got = ::recv(fd, peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT);
      // Nothing to read yet, so the connection keeps waiting under its original deadline.
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      const std::string_view seen(peek, got > 0 ? static_cast<std::size_t>(got) : 0);
      // Headers too long for the peek go to a worker too, which answers with a refusal;
      // it reads no longer than the connection's deadline.
      if (seen.find("\r\n\r\n") != std::string_view::npos ||
          seen.find("\n\n") != std::string_view::npos || seen.size() >= sizeof peek) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        // The deadline is copied before the erase and travels with the socket, so moving to a
        // worker grants no extra time. The socket has left epoll by now, and the worker becomes
        // its only user.
        ready_.emplace_back(fd, waiting_[fd]);
        waiting_.erase(fd);
        readyChanged_.notify_one();
      } else if (got <= 0) {
        Drop(fd);  // closed or failed
      }
    }
    const auto now = Clock::now();
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      // Steps forward before Drop erases the entry; other map iterators stay valid.
      const int fd = (it++)->first;
      if (waiting_[fd] <= now) Drop(fd);
    }
  }
}

void TGuardedServer::WorkerLoop() {
  while (true) {
    std::pair<int, Clock::time_point> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      readyChanged_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
      // Reached with an empty queue only when stopping.
      if (ready_.empty()) return;
      job = ready_.front();
      ready_.pop_front();
    }
    // Runs without the mutex, so a slow client does not hold up the watcher or the other workers.
    Serve(job.first, job.second);
  }
}

void TGuardedServer::Serve(int fd, Clock::time_point deadline) {
  // The headers are there, but reading stays bound to the connection's deadline.
  TSocketStream stream(fd, deadline, limits_.writeSeconds);
  bool closed = false;
  // The true argument marks this as the connection's last request, in line with the keep-alive
  // limit of one.
  process_request(stream, true, closed, nullptr);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}
