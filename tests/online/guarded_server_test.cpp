// The guard in front of the library server's handlers: slow readers and idle connections.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "guarded_server.h"
#include "loopback.h"

namespace {

// Runs a guarded HTTP server on a loopback port and sets slow readers and idle connections on it
// through raw sockets, while httplib clients check that others are still served. TGuarded binds to
// a free port before it starts the listening thread and waits until the server runs, so a test can
// connect at once. Its destructor stops the server before the join, because the thread stays in
// listen_after_bind until then. The sleeps in the tests are matched to the limits they set.
class TGuarded {
 public:
  explicit TGuarded(TGuardLimits limits) : server(limits) {
    server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(8 << 20, 'b'), "application/octet-stream");
    });
    server.Get("/small", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("small", "text/plain");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TGuarded() {
    server.stop();
    thread.join();
    server.Shutdown();
  }
  TGuardedServer server;
  int port = 0;
  std::thread thread;
};

int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in addr = LoopbackAddress(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads what is there; true when the server has closed the connection.
bool ClosedByServer(int fd, std::size_t* received = nullptr) {
  char buffer[65536];
  while (true) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      if (received) *received += static_cast<std::size_t>(n);
      continue;
    }
    // MSG_DONTWAIT makes a connection that is open but has nothing to read fail with EAGAIN
    // instead of blocking. So 0 is an orderly close, EAGAIN means still open, and another error,
    // such as a reset, counts as closed.
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
}

void SendRequest(int fd, const std::string& path) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
}

}  // namespace

TEST(GuardedServer, AReaderTooSlowForItsAnswerIsDroppedAndHoldsNoWorker) {
  TGuardLimits limits;
  limits.answerFloorSeconds = 2;
  limits.minRateBytes = 1 << 30;  // 8 MiB may take two seconds and a bit
  limits.workers = 1;
  TGuarded guarded(limits);
  const int slow = Connect(guarded.port);
  ASSERT_GE(slow, 0);
  const int small = 4096;
  // A small receive buffer keeps the kernel from taking in much of the answer for a client that
  // reads nothing; otherwise the server might finish sending.
  setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  SendRequest(slow, "/big");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The one worker is free again while the answer waits to be read.
  httplib::Client http("127.0.0.1", guarded.port);
  http.set_read_timeout(2, 0);
  auto res = http.Get("/small");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "small");
  EXPECT_EQ(guarded.server.Sending(), 1u);
  // A reader that keeps up gets the whole of the large answer from the sending thread.
  auto whole = http.Get("/big");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body.size(), std::size_t{8} << 20);
  // The slow reader may take the floor of 2 seconds plus 8 MiB at 1 GiB a second, about 8 ms, so
  // 3.5 seconds is well past its deadline.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  std::size_t received = 0;
  EXPECT_TRUE(ClosedByServer(slow, &received));
  // The count includes the headers, so less than 8 MiB proves that the answer was cut off.
  EXPECT_LT(received, std::size_t{8} << 20);
  EXPECT_EQ(guarded.server.Sending(), 0u);
  close(slow);
}

TEST(GuardedServer, OneAddressPastItsLimitPushesOutItsOldestIdleConnection) {
  TGuardLimits limits;
  limits.maxPerAddress = 3;
  TGuarded guarded(limits);
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(Connect(guarded.port));
    ASSERT_GE(idle.back(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a clear order of age
  }
  httplib::Client http("127.0.0.1", guarded.port);
  http.set_read_timeout(2, 0);
  auto res = http.Get("/small");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "small");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(ClosedByServer(idle[0]));
  EXPECT_FALSE(ClosedByServer(idle[1]));
  EXPECT_FALSE(ClosedByServer(idle[2]));
  // The two idle connections left are counted; the client's own, already answered, must not be.
  EXPECT_EQ(guarded.server.Waiting(), 2u);
  for (int fd : idle) close(fd);
}
