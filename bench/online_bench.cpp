// What cheap requests cost the library server, and how soon the download queue starts on a
// long list. Runs a library server on 127.0.0.1 in this process, in throw-away folders.
//
//   online_bench [queued books ...]      (default: 2000 20000)
//
// How veltra-librarian programs hold up under slow readers and idle connections, each run
// as a child (under taskset -c CORES when given), one after the other in the same run:
//
//   online_bench hostile [--server-cores CORES] [--seconds N] [--from 127.0.0.X] PROGRAM ...
//
// The hostile clients connect from --from (default 127.0.0.1, the pings' own address).
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/checksums.h"
#include "common/files.h"
#include "librarian_server.h"
#include "veltra/online/librarian_client.h"
#include "veltra/online/library_update.h"
#include "veltra/online/rpc_codec.h"
#include "veltra/settings/settings_store.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string TempFolder() {
  char name[] = "/tmp/veltra-online-bench-XXXXXX";
  return WithTrailingSlash(mkdtemp(name));
}

std::string Book(int seed, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes)
    text += "Line " + std::to_string(text.size()) + " of book " + std::to_string(seed) +
            ": and the words were many and the days were long.\r\n";
  text.resize(bytes);
  return text;
}

void ServerFigures(const std::string& root, int books) {
  for (int i = 0; i < books; ++i)
    WriteWholeFile(
        root + "English/Shelf" + std::to_string(i % 30) + "/Book" + std::to_string(i) + ".txt",
        Book(i, 2000));
  const std::string big = Book(-1, 11 << 20);
  WriteWholeFile(root + "English/Big/Large.txt", big);
  TLibrarianConfig config = LoadLibrarianConfig(root);
  config.key = kDefaultScrambleKey;
  TLibrarianServer server(config);
  if (!server.Start("127.0.0.1", 0)) return;
  const std::string url = server.BaseUrl() + "products/veltra/Veltra_Librarian.exe";
  TlxLibrarianClient client(url, nullptr, kDefaultScrambleKey);

  TStringArray list;
  auto start = Clock::now();
  client.FetchFileList("English", kLibraryFileMask, list);
  std::printf("file list, %zu books: first %.1f ms", list.size(), MillisecondsSince(start));
  start = Clock::now();
  for (int i = 0; i < 50; ++i) client.FetchFileList("English", kLibraryFileMask, list);
  std::printf(", then %.1f ms a call", MillisecondsSince(start) / 50);
  start = Clock::now();
  for (int i = 0; i < 50; ++i) server.Store().FileList("English", kLibraryFileMask);
  std::printf(" (%.1f ms of it the server's listing)\n", MillisecondsSince(start) / 50);

  std::string text;
  start = Clock::now();
  client.FetchDocumentText("English", "Big\\Large.txt", text);
  std::printf("11 MiB book: first %.0f ms", MillisecondsSince(start));
  start = Clock::now();
  for (int i = 0; i < 10; ++i) client.FetchDocumentText("English", "Big\\Large.txt", text);
  std::printf(", then %.1f ms a call (%s)", MillisecondsSince(start) / 10,
              text == big ? "same text" : "WRONG TEXT");
  std::string data = BuildRpcRequestText("FetchDocumentText", {"language", "filepath"},
                                         {std::string("English"), std::string("Big\\Large.txt")});
  XorScramble(data, kDefaultScrambleKey);
  data = Base64Encode(data);
  start = Clock::now();
  for (int i = 0; i < 10; ++i) server.Answer(data, "127.0.0.1");
  std::printf(" (%.2f ms of it the server's)\n", MillisecondsSince(start) / 10);

  std::string answer;
  start = Clock::now();
  client.RequestDiffSets("English", DiffSetItem("Big\\Large.txt", -1), 16 << 20, answer);
  std::printf("diff set for an unknown base (crc=-1): %zu bytes of answer in %.1f ms\n",
              answer.size(), MillisecondsSince(start));

  httplib::Client http("127.0.0.1", server.Port());
  std::string ranges = "bytes=0-4194303";
  for (int i = 0; i < 699; ++i) ranges += ",0-4194303";
  auto res = http.Get("/products/Veltra/library/English/Big/Large.txt", {{"Range", ranges}});
  std::printf("700 ranges of 4 MiB in a %zu-byte header: status %d, %zu bytes\n", ranges.size(),
              res ? res->status : -1, res ? res->body.size() : 0);
  server.Stop();
}

void QueueFigure(const std::string& serverRoot, const std::string& program, int books) {
  TStringArray entries;
  for (int i = 0; i < books; ++i) {
    const std::string text = Book(i, 300);
    const std::string file = "Queue\\Book" + std::to_string(i) + ".txt";
    WriteWholeFile(serverRoot + "English/Queue/Book" + std::to_string(i) + ".txt", text);
    entries.push_back(DownloadQueueEntry(
        "English", "file=" + file + ";crc=" + std::to_string(Crc32Register(text)) +
                       ";len=" + std::to_string(text.size())));
  }
  TLibrarianConfig config = LoadLibrarianConfig(serverRoot);
  config.key = kDefaultScrambleKey;
  TLibrarianServer server(config);
  if (!server.Start("127.0.0.1", 0)) return;
  setenv("VELTRA_SERVER_URL", server.BaseUrl().c_str(), 1);
  MakeFolders(program + "Library/English");
  DeleteRegKeyTree(kRegDownloads);
  auto stored = Clock::now();
  WriteRegList(kRegDownloadList, entries);
  const double storeMs = MillisecondsSince(stored);

  TOnlineStops stops;
  TOnlineHost host;
  host.stops = &stops;
  double firstMs = -1;
  const auto start = Clock::now();
  host.showStatus = [&](const std::string&) {
    if (firstMs < 0 && !DownloadMessage().empty()) {
      firstMs = MillisecondsSince(start);
      stops.RequestStop();  // the first request is what is measured; the rest stays queued
    }
  };
  TDownloadQueueResult result;
  DownloadNewDocuments(host, program + "Library/", &result);
  std::printf(
      "queue of %d books: stored in %.0f ms, first download started after %.0f ms, "
      "stopped and stored again after %.0f ms (%d left)\n",
      books, storeMs, firstMs, MillisecondsSince(start), result.remaining);
  server.Stop();
  unsetenv("VELTRA_SERVER_URL");
}

// A veltra-librarian child on 127.0.0.1 and a free port.
class TChild {
 public:
  TChild(const std::string& program, const std::string& root, const std::string& cores) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      std::vector<const char*> args;
      if (!cores.empty()) args = {"taskset", "-c", cores.c_str()};
      for (const char* a :
           {program.c_str(), "--root", root.c_str(), "--bind", "127.0.0.1", "--port", "0"})
        args.push_back(a);
      args.push_back(nullptr);
      execvp(args[0], const_cast<char* const*>(args.data()));
      _exit(127);
    }
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[256] = {0};
    if (out && std::fgets(line, sizeof line, out)) {
      const char* colon = std::strrchr(line, ':');
      if (colon) port_ = std::atoi(colon + 1);
    }
    if (out) std::fclose(out);
  }
  ~TChild() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int Port() const { return port_; }
  // The server's own process: taskset execs it in place, so the pid is the same.
  std::string Status(const char* field) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(field, 0) == 0) return TrimBlanks(line.substr(std::strlen(field)));
    return "?";
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The address the hostile clients connect from (a loopback address of their own, or the
// pings' own 127.0.0.1).
in_addr_t gHostileSource = htonl(INADDR_LOOPBACK);

int Connect(int port, int receiveBuffer = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = gHostileSource;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
    close(fd);
    return -1;
  }
  if (receiveBuffer > 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// True when the peer has closed or reset the connection; what is there is read (and counted).
bool Gone(int fd, std::size_t limit, std::size_t* got = nullptr) {
  char buffer[65536];
  const ssize_t n = recv(fd, buffer, std::min(limit, sizeof buffer), MSG_DONTWAIT);
  if (n > 0 && got) *got += static_cast<std::size_t>(n);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()))];
}

void HostileFigures(const std::string& program, const std::string& cores, int seconds) {
  const std::string root = TempFolder();
  const std::string book = Book(-2, 4 << 20);
  WriteWholeFile(root + "English/Big/Book.txt", book);
  WriteWholeFile(root + "English/Small/cover.gif", "GIF89a-small");
  TChild child(program, root, cores);
  if (child.Port() <= 0) {
    std::printf("%s: did not start\n", program.c_str());
    return;
  }
  const int port = child.Port();
  std::printf("%s%s\n", program.c_str(), cores.empty() ? "" : (" on cores " + cores).c_str());
  const std::string rpc =
      "http://127.0.0.1:" + std::to_string(port) + "/products/veltra/Veltra_Librarian.exe";

  // 40 readers of the 4 MiB book at 32 KB/s each, with a small receive window so that what
  // they have not read waits in the server.
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> readBytes{0}, readersDropped{0}, idleReopened{0};
  std::thread readers([&] {
    const std::string request =
        "GET /products/Veltra/library/English/Big/Book.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<int> fds;
    for (int i = 0; i < 40; ++i) {
      const int fd = Connect(port, 16384);
      if (fd >= 0) send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      fds.push_back(fd);
    }
    while (!stop.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (int& fd : fds) {
        if (fd < 0) continue;
        std::size_t got = 0;
        if (Gone(fd, 3277, &got)) {
          close(fd);
          fd = -1;
          ++readersDropped;
        }
        readBytes += got;
      }
    }
    for (int fd : fds)
      if (fd >= 0) close(fd);
  });
  // 1,100 connections that never send a byte; one the server closes is opened again.
  std::thread idlers([&] {
    std::vector<int> fds;
    for (int i = 0; i < 1100; ++i) fds.push_back(Connect(port));
    while (!stop.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      for (int& fd : fds) {
        if (fd >= 0 && !Gone(fd, 1)) continue;
        if (fd >= 0) close(fd);
        fd = Connect(port);
        ++idleReopened;
      }
    }
    for (int fd : fds)
      if (fd >= 0) close(fd);
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));

  int pings = 0, answered = 0, smalls = 0, smallServed = 0;
  std::vector<double> latencies;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    TlxLibrarianClient client(rpc, nullptr, kDefaultScrambleKey);
    const auto start = Clock::now();
    ++pings;
    if (client.Ping()) {
      ++answered;
      latencies.push_back(MillisecondsSince(start));
    } else {
      std::printf("  ping %d failed after %.0f ms: %s\n", pings, MillisecondsSince(start),
                  client.LastError.c_str());
    }
    if (pings % 5 == 0) {
      httplib::Client http("127.0.0.1", port);
      http.set_connection_timeout(5, 0);
      http.set_read_timeout(5, 0);
      ++smalls;
      auto res = http.Get("/products/Veltra/library/English/Small/cover.gif");
      if (res && res->status == 200 && res->body == "GIF89a-small") ++smallServed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  const std::string peakUnderLoad = child.Status("VmHWM:");
  stop = true;
  readers.join();
  idlers.join();
  std::printf(
      "  40 slow readers + 1,100 idle connections, %d s: pings answered %d of %d (median %.1f "
      "ms, max %.1f ms), small file served %d of %d; readers got %.1f KB/s each, %zu dropped; "
      "%zu idle connections closed by the server and opened again; peak memory %s\n",
      seconds, answered, pings, Percentile(latencies, 0.5), Percentile(latencies, 1.0), smallServed,
      smalls, readBytes.load() / 1024.0 / 40 / (seconds + 1), readersDropped.load(),
      idleReopened.load(), peakUnderLoad.c_str());

  httplib::Client http("127.0.0.1", port);
  http.set_read_timeout(30, 0);
  std::string ranges = "bytes=0-4194303";
  for (int i = 0; i < 699; ++i) ranges += ",0-4194303";
  auto res = http.Get("/products/Veltra/library/English/Big/Book.txt", {{"Range", ranges}});
  std::printf("  700 ranges of 4 MiB in a %zu-byte header: status %d, %zu bytes\n", ranges.size(),
              res ? res->status : -1, res ? res->body.size() : 0);

  // Pings as fast as 8 clients can ask, each on a connection of its own as the program does.
  const std::string ping =
      rpc.substr(rpc.find("/products")) + "?type=RPC&data=" +
      EncodeRpcRequest(BuildRpcRequestText("ping", {"nul"}, {0}), kDefaultScrambleKey);
  std::atomic<int> served{0}, failed{0};
  std::vector<std::thread> flood;
  const auto floodStart = Clock::now();
  for (int t = 0; t < 8; ++t)
    flood.emplace_back([&] {
      while (Clock::now() - floodStart < std::chrono::seconds(5)) {
        httplib::Client one("127.0.0.1", port);
        one.set_read_timeout(5, 0);
        auto r = one.Get(ping);
        if (r && r->status == 200 && r->body.find("pong") != std::string::npos)
          ++served;
        else
          ++failed;
      }
    });
  for (auto& th : flood) th.join();
  const double took = MillisecondsSince(floodStart) / 1000;
  std::printf("  ping flood, 8 clients: %.0f pings/s (%d failed), memory now %s, peak %s\n",
              served.load() / took, failed.load(), child.Status("VmRSS:").c_str(),
              child.Status("VmHWM:").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::puts(
        "usage: online_bench [queued books ...]\n"
        "       online_bench hostile [--server-cores CORES] [--seconds N] [--from 127.0.0.X] "
        "PROGRAM ...\n"
        "The first form measures cheap requests and the download queue in this process; the\n"
        "second runs each veltra-librarian PROGRAM as a child (under taskset -c CORES) with 40\n"
        "readers of a 4 MiB book at 32 KB/s and 1,100 idle connections from --from, pinging\n"
        "it for N seconds (default 20), then a 700-range request and a ping flood.");
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "hostile") {
    // Over 1,100 connections at once, more than a login's default soft limit.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
      files.rlim_cur = files.rlim_max;
      setrlimit(RLIMIT_NOFILE, &files);
    }
    signal(SIGPIPE, SIG_IGN);
    std::string cores;
    int seconds = 20;
    std::vector<std::string> programs;
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--server-cores" && i + 1 < argc)
        cores = argv[++i];
      else if (arg == "--from" && i + 1 < argc)
        inet_pton(AF_INET, argv[++i], &gHostileSource);
      else if (arg == "--seconds" && i + 1 < argc)
        seconds = std::max(1, std::atoi(argv[++i]));
      else
        programs.push_back(arg);
    }
    for (const std::string& program : programs) HostileFigures(program, cores, seconds);
    std::printf("(throw-away folders below /tmp/veltra-online-bench-*)\n");
    return 0;
  }
  const std::string home = TempFolder();
  setenv("VELTRA_HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "config").c_str(), 1);
  ServerFigures(TempFolder(), 3000);
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {2000, 20000};
  for (int n : counts) QueueFigure(TempFolder(), home, n);
  std::printf("(throw-away folders below /tmp/veltra-online-bench-*)\n");
  return 0;
}
