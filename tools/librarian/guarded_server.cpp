#include "guarded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

std::string PeerAddress(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  std::string ip;
  int port = 0;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) AddressOf(addr, ip, port);
  return ip;
}

// The time an answer of this many bytes may take to be read.
Clock::duration AnswerTime(const TGuardLimits& limits, int64_t bytes) {
  return std::chrono::seconds(limits.answerFloorSeconds) +
         std::chrono::milliseconds(bytes * 1000 / std::max<int64_t>(1, limits.minRateBytes));
}

// The connection of one request: reads end at the header deadline. The answer is collected
// in memory while it fits the bounds (the watcher sends it); past them it is written here,
// each write waiting a bounded time and the whole within the answer's time limit.
class TSocketStream : public httplib::Stream {
 public:
  TSocketStream(int fd, Clock::time_point readDeadline, const TGuardLimits& limits,
                std::function<bool(std::size_t)> reserve)
      : fd_(fd),
        readDeadline_(readDeadline),
        limits_(limits),
        reserve_(std::move(reserve)),
        started_(Clock::now()) {}

  bool is_readable() const override {
    return WaitFor(fd_, POLLIN, MillisecondsUntil(readDeadline_));
  }
  bool is_writable() const override {
    return direct_ ? WaitFor(fd_, POLLOUT, limits_.writeSeconds * 1000) : true;
  }
  ssize_t read(char* ptr, size_t size) override {
    if (!is_readable()) return -1;
    ssize_t n;
    do {
      n = ::recv(fd_, ptr, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!direct_) {
      if (out_.size() + size <= limits_.maxBufferedAnswer && reserve_(size)) {
        out_.append(ptr, size);
        return static_cast<ssize_t>(size);
      }
      // Too large to hold: what was collected goes first, the rest straight out.
      direct_ = true;
      const std::string pending = std::move(out_);
      out_.clear();
      if (!pending.empty() && !WriteAll(pending.data(), pending.size())) return -1;
    }
    return WriteAll(ptr, size) ? static_cast<ssize_t>(size) : -1;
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

  bool Direct() const { return direct_; }
  std::string TakeAnswer() { return std::move(out_); }

 private:
  bool WriteAll(const char* ptr, size_t size) {
    while (size > 0) {
      // Slower than the answer's time limit allows for what went out so far: dropped.
      if (Clock::now() - started_ > AnswerTime(limits_, written_)) return false;
      if (!WaitFor(fd_, POLLOUT, limits_.writeSeconds * 1000)) return false;
      ssize_t n;
      do {
        n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      } while (n < 0 && errno == EINTR);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) return false;
      ptr += n;
      size -= static_cast<size_t>(n);
      written_ += n;
    }
    return true;
  }

  int fd_;
  Clock::time_point readDeadline_;
  const TGuardLimits& limits_;
  std::function<bool(std::size_t)> reserve_;
  Clock::time_point started_;
  std::string out_;
  bool direct_ = false;
  int64_t written_ = 0;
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
    stopping_ = true;
  }
  const uint64_t one = 1;
  if (::write(wake_, &one, sizeof one) < 0) {
  }
  readyChanged_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  for (std::thread& t : workers_) t.join();
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int> open;
  for (const auto& [fd, waiting] : waiting_) open.push_back(fd);
  for (const auto& [fd, out] : sending_) open.push_back(fd);
  for (int fd : open) Drop(fd);
  for (const auto& job : ready_) {
    Release(job.first);
    ::close(job.first);
  }
  ready_.clear();
}

std::size_t TGuardedServer::Waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_.size();
}

std::size_t TGuardedServer::Sending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sending_.size();
}

bool TGuardedServer::process_and_close_socket(socket_t sock) {
  const std::string address = PeerAddress(sock);
  std::lock_guard<std::mutex> lock(mutex_);
  // A full table makes room by dropping the connection that has been idle longest, so that
  // a flood of idle connections cannot keep a real request out; only when nothing is idle
  // is the newcomer refused.
  const bool admitted = !stopping_ &&
                        (perAddress_[address] < limits_.maxPerAddress || DropOldestIdle(address)) &&
                        (waiting_.size() < limits_.maxWaiting || DropOldestIdle({}));
  if (!admitted) {
    if (perAddress_[address] == 0) perAddress_.erase(address);
    ::close(sock);
    return false;
  }
  const auto now = Clock::now();
  waiting_[sock] = {now, now + limits_.headerTime};
  owners_[sock] = address;
  ++perAddress_[address];
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  ev.data.fd = sock;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, sock, &ev) != 0) {
    waiting_.erase(sock);
    Release(sock);
    ::close(sock);
    return false;
  }
  return true;
}

bool TGuardedServer::DropOldestIdle(const std::string& address) {
  auto oldest = waiting_.end();
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (!address.empty() && owners_[it->first] != address) continue;
    if (oldest == waiting_.end() || it->second.accepted < oldest->second.accepted) oldest = it;
  }
  if (oldest == waiting_.end()) return false;
  Drop(oldest->first);
  return true;
}

void TGuardedServer::Release(int fd) {
  auto owner = owners_.find(fd);
  if (owner == owners_.end()) return;
  auto count = perAddress_.find(owner->second);
  if (count != perAddress_.end() && --count->second == 0) perAddress_.erase(count);
  owners_.erase(owner);
}

void TGuardedServer::Drop(int fd) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  waiting_.erase(fd);
  if (auto out = sending_.find(fd); out != sending_.end()) {
    buffered_ -= out->second.bytes.size();
    sending_.erase(out);
    // Reset, not closed: the kernel would otherwise go on feeding the slow reader what
    // is still queued for it.
    const linger now{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  }
  Release(fd);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

TGuardedServer::TPumped TGuardedServer::Pump(int fd, TSending& out) {
  while (out.sent < out.bytes.size()) {
    const ssize_t n = ::send(fd, out.bytes.data() + out.sent, out.bytes.size() - out.sent,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return TPumped::More;
    if (n <= 0) return TPumped::Failed;
    out.sent += static_cast<std::size_t>(n);
  }
  return TPumped::Done;
}

void TGuardedServer::Finish(int fd) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  if (auto out = sending_.find(fd); out != sending_.end()) {
    buffered_ -= out->second.bytes.size();
    sending_.erase(out);
  }
  Release(fd);
  ::shutdown(fd, SHUT_WR);  // the kernel still delivers what is queued
  ::close(fd);
}

void TGuardedServer::Watch() {
  epoll_event events[64];
  char peek[kMaxHeaderBytes];
  while (true) {
    const int n = ::epoll_wait(epoll_, events, 64, 100);
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake_) continue;
      if (auto out = sending_.find(fd); out != sending_.end()) {
        const TPumped pumped = Pump(fd, out->second);
        if (pumped == TPumped::Done) Finish(fd);
        if (pumped == TPumped::Failed) Drop(fd);
        continue;
      }
      if (!waiting_.count(fd)) continue;
      const ssize_t got = ::recv(fd, peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      const std::string_view seen(peek, got > 0 ? static_cast<std::size_t>(got) : 0);
      // Headers too long for the peek go to a worker too, which answers with a refusal;
      // it reads no longer than the connection's deadline.
      if (seen.find("\r\n\r\n") != std::string_view::npos ||
          seen.find("\n\n") != std::string_view::npos || seen.size() >= sizeof peek) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        ready_.emplace_back(fd, waiting_[fd].deadline);
        waiting_.erase(fd);
        readyChanged_.notify_one();
      } else if (got <= 0) {
        Drop(fd);  // closed or failed
      }
    }
    const auto now = Clock::now();
    std::vector<int> late;
    for (const auto& [fd, waiting] : waiting_)
      if (waiting.deadline <= now) late.push_back(fd);
    // A reader too slow for its answer's time limit goes too.
    for (const auto& [fd, out] : sending_)
      if (out.deadline <= now) late.push_back(fd);
    for (int fd : late) Drop(fd);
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
  const auto started = Clock::now();
  std::size_t reserved = 0;
  // The headers are there, but reading stays bound to the connection's deadline.
  TSocketStream stream(fd, deadline, limits_, [&](std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (buffered_ + bytes > limits_.maxBufferedTotal) return false;
    buffered_ += bytes;
    reserved += bytes;
    return true;
  });
  bool closed = false;
  process_request(stream, true, closed, nullptr);
  std::lock_guard<std::mutex> lock(mutex_);
  TSending out;
  out.bytes = stream.TakeAnswer();
  buffered_ -= reserved;
  out.deadline = started + AnswerTime(limits_, static_cast<int64_t>(out.bytes.size()));
  // Most answers leave at once; what the client does not take yet, the watcher sends.
  if (stream.Direct() || stopping_ || Pump(fd, out) != TPumped::More) {
    Release(fd);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
    return;
  }
  buffered_ += out.bytes.size();
  sending_[fd] = std::move(out);
  epoll_event ev{};
  ev.events = EPOLLOUT | EPOLLRDHUP | EPOLLET;
  ev.data.fd = fd;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) Drop(fd);
}
