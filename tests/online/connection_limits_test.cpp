// What slow readers and idle connections may hold of the library server.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "librarian_child.h"
#include "loopback.h"

namespace {

constexpr std::size_t kBig = std::size_t{8} << 20;
const std::string kBigPath = "/products/Veltra/library/English/big.gif";
const std::string kSmallPath = "/products/Veltra/library/English/small.gif";

class TLimitedLibrarian {
 public:
  explicit TLimitedLibrarian(const TServerLimits& limits) {
    MakeFile(root / "English/big.gif", std::string(kBig, 'b'));
    MakeFile(root / "English/small.gif", "small");
    server = std::make_unique<TLibrarianServer>(LoadLibrarianConfig(root.path()));
    server->SetLimits(limits);
    started = server->Start("127.0.0.1", 0);
  }
  int Port() const { return server->Port(); }
  TTempDir root;
  std::unique_ptr<TLibrarianServer> server;
  bool started = false;
};

// A connection to the server from a loopback address of its own (127.0.0.x).
int Connect(int port, int from = 1) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in source = LoopbackAddress(0);
  source.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + from);
  const sockaddr_in addr = LoopbackAddress(port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
      connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads what is there; true when the server has closed or reset the connection.
bool ClosedByServer(int fd, std::size_t* received = nullptr) {
  char buffer[65536];
  while (true) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      if (received) *received += static_cast<std::size_t>(n);
      continue;
    }
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
}

void SendRequest(int fd, const std::string& path) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
}

// A reader whose window stays small: the answer waits in the server, not in the socket.
int SlowReader(int port, int from = 1) {
  const int fd = Connect(port, from);
  const int small = 4096;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  return fd;
}

std::string Small(int port) {
  httplib::Client http("127.0.0.1", port);
  http.set_read_timeout(2, 0);
  auto res = http.Get(kSmallPath);
  return res && res->status == 200 ? res->body : std::string("(no answer)");
}

// Waits up to two seconds for the server's count to settle at the expected value.
template <typename F>
std::size_t Settled(F count, std::size_t expected) {
  std::size_t now = count();
  for (int i = 0; i < 200 && now != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = count();
  }
  return now;
}

}  // namespace

TEST(ConnectionLimits, AReaderTooSlowForItsAnswerIsDroppedAndHoldsNoThread) {
  TServerLimits limits;
  limits.answerFloorSeconds = 2;
  limits.minRateBytes = 1 << 30;  // 8 MiB may take two seconds and a bit
  limits.threads = 1;
  TLimitedLibrarian librarian(limits);
  ASSERT_TRUE(librarian.started);
  const int slow = SlowReader(librarian.Port());
  ASSERT_GE(slow, 0);
  SendRequest(slow, kBigPath);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The one thread serves others while the answer waits to be read.
  EXPECT_EQ(Small(librarian.Port()), "small");
  EXPECT_EQ(Settled([&] { return librarian.server->AnswersSending(); }, 1), 1u);
  // A reader that keeps up gets the whole of the large answer.
  httplib::Client http("127.0.0.1", librarian.Port());
  auto whole = http.Get(kBigPath);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body.size(), kBig);
  // The slow one reads a few bytes a second, so it is never inactive for long; its answer's
  // whole time runs out all the same.
  std::size_t received = 0;
  bool closed = false;
  for (int i = 0; i < 14 && !closed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    char few[8];
    const ssize_t n = recv(slow, few, sizeof few, MSG_DONTWAIT);
    if (n > 0) received += static_cast<std::size_t>(n);
    closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
  EXPECT_TRUE(closed || ClosedByServer(slow, &received));
  EXPECT_LT(received, kBig);
  EXPECT_EQ(Settled([&] { return librarian.server->AnswersSending(); }, 0), 0u);
  close(slow);
}

TEST(ConnectionLimits, APlaceForANewConnectionIsTakenFromTheOldestIdleOne) {
  struct TCase {
    const char* what;
    std::size_t maxPerAddress, maxIdle;
    std::vector<int> idleFrom;  // the idle connections' addresses, oldest first
    std::vector<bool> dropped;  // which of them a request from 127.0.0.1 pushes out
  };
  const TCase cases[] = {
      // An address past its limit loses its own oldest; another address is not counted.
      {"per address", 3, 4096, {1, 1, 1, 2}, {true, false, false, false}},
      // Past the overall limit, the oldest goes whatever its address.
      {"overall", 256, 3, {2, 3, 4}, {true, false, false}},
  };
  for (const TCase& c : cases) {
    TServerLimits limits;
    limits.maxPerAddress = c.maxPerAddress;
    limits.maxIdle = c.maxIdle;
    TLimitedLibrarian librarian(limits);
    ASSERT_TRUE(librarian.started);
    std::vector<int> idle;
    for (int from : c.idleFrom) {
      idle.push_back(Connect(librarian.Port(), from));
      ASSERT_GE(idle.back(), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a clear order of age
    }
    EXPECT_EQ(Small(librarian.Port()), "small") << c.what;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (std::size_t i = 0; i < idle.size(); ++i)
      EXPECT_EQ(ClosedByServer(idle[i]), c.dropped[i]) << c.what << " " << i;
    const std::size_t kept =
        static_cast<std::size_t>(std::count(c.dropped.begin(), c.dropped.end(), false));
    EXPECT_EQ(Settled([&] { return librarian.server->IdleConnections(); }, kept), kept) << c.what;
    for (int fd : idle) close(fd);
  }
}

TEST(ConnectionLimits, WithNothingIdleToDropANewConnectionIsRefused) {
  TServerLimits limits;
  limits.maxPerAddress = 2;
  TLimitedLibrarian librarian(limits);
  ASSERT_TRUE(librarian.started);
  // Two readers of the large file hold the address's two places; neither is idle.
  std::vector<int> readers;
  for (int i = 0; i < 2; ++i) {
    readers.push_back(SlowReader(librarian.Port(), 2));
    ASSERT_GE(readers.back(), 0);
    SendRequest(readers.back(), kBigPath);
  }
  ASSERT_EQ(Settled([&] { return librarian.server->AnswersSending(); }, 2), 2u);
  const int third = Connect(librarian.Port(), 2);
  ASSERT_GE(third, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(ClosedByServer(third));
  for (int fd : readers) EXPECT_FALSE(ClosedByServer(fd));
  // Other addresses are served as before.
  EXPECT_EQ(Small(librarian.Port()), "small");
  for (int fd : readers) close(fd);
  close(third);
}

namespace {

// Waits up to two seconds for the file to hold the text.
bool Holds(const std::string& path, const std::string& text) {
  for (int i = 0; i < 200; ++i) {
    if (ReadWholeFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

TEST(ConnectionLimits, LibrarianIniSetsThePerAddressLimitAndSighupLowersIt) {
  TTempDir root;
  MakeFile(root / "English/small.gif", "small");
  MakeFile(root / "librarian.ini", "connections_per_address=3\n");
  const std::string errors = root / "errors.txt";
  TLibrarianProcess librarian(root.path(), "quill", 0, {}, errors);
  ASSERT_FALSE(librarian.url().empty());
  const int port = std::stoi(librarian.url().substr(librarian.url().rfind(':') + 1));
  // The fourth idle connection of an address pushes out its oldest, and only that one.
  auto pushedOut = [&](int from, int places) {
    std::vector<int> idle;
    std::vector<bool> closed;
    for (int i = 0; i <= places; ++i) {
      idle.push_back(Connect(port, from));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a clear order of age
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int fd : idle) {
      closed.push_back(fd < 0 || ClosedByServer(fd));
      if (fd >= 0) close(fd);
    }
    return closed;
  };
  EXPECT_EQ(pushedOut(2, 3), (std::vector<bool>{true, false, false, false}));
  MakeFile(root / "librarian.ini", "connections_per_address=2\nmax_connections=100\n");
  ASSERT_EQ(kill(librarian.pid(), SIGHUP), 0);
  ASSERT_TRUE(Holds(errors, "read again"));
  EXPECT_EQ(pushedOut(3, 2), (std::vector<bool>{true, false, false}));
  // The library's own limits are kept until the next start, and it says so.
  EXPECT_NE(ReadWholeFile(errors).find("max_connections= as read takes effect at the next start"),
            std::string::npos);
  EXPECT_EQ(Small(port), "small");
}

TEST(ConnectionLimits, LimitsInLibrarianIniAreCheckedAndNamed) {
  struct TCase {
    std::string line;
    std::size_t perAddress;
    std::string problem;  // empty: none
  };
  const TCase cases[] = {
      {"connections_per_address=12", 12, ""},
      {"connections_per_address = 7 ", 7, ""},
      {"connections_per_address=many", 256,
       "connections_per_address=many is not a whole number from 1 to 65536; 256 taken"},
      {"connections_per_address=12k", 256,
       "connections_per_address=12k is not a whole number from 1 to 65536; 256 taken"},
      {"connections_per_address=", 256,
       "connections_per_address= is not a whole number from 1 to 65536; 256 taken"},
      {"connections_per_address=0", 256,
       "connections_per_address=0 is not a whole number from 1 to 65536; 256 taken"},
      {"connections_per_address=-3", 256,
       "connections_per_address=-3 is not a whole number from 1 to 65536; 256 taken"},
      {"connections_per_address=70000", 65536,
       "connections_per_address=70000 is more than 65536; 65536 taken"},
      {"connections_per_address=99999999999999999999", 65536,
       "connections_per_address=99999999999999999999 is more than 65536; 65536 taken"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.line);
    TTempDir root;
    MakeFile(root / "librarian.ini", c.line + "\n");
    std::vector<std::string> problems;
    const TLibrarianConfig config = LoadLibrarianConfig(root.path(), &problems);
    EXPECT_EQ(config.limits.maxPerAddress, c.perAddress);
    EXPECT_EQ(problems,
              c.problem.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.problem});
  }
  // Every key reaches its limit.
  TTempDir root;
  MakeFile(root / "librarian.ini",
           "header_seconds=2\npause_seconds=3\nanswer_seconds=4\nanswer_bytes_per_second=5\n"
           "idle_connections=6\nmax_connections=7\nthreads=8\n");
  std::vector<std::string> problems;
  const TServerLimits limits = LoadLibrarianConfig(root.path(), &problems).limits;
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(limits.headerTime, std::chrono::seconds(2));
  EXPECT_EQ(limits.inactivitySeconds, 3);
  EXPECT_EQ(limits.answerFloorSeconds, 4);
  EXPECT_EQ(limits.minRateBytes, 5);
  EXPECT_EQ(limits.maxIdle, 6u);
  EXPECT_EQ(limits.maxConnections, 7u);
  EXPECT_EQ(limits.threads, 8u);
}
