// veltra-librarian: serves a collection of libraries to Veltra clients.
#include <sys/resource.h>
#include <cerrno>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/files.h"
#include "librarian_server.h"
#include "publisher_tool.h"
#include "veltra_cli.h"

namespace {

// Handlers do nothing but set a flag, since little else may be done inside a signal handler. The
// loop at the end of main reads the flags and does the work in ordinary context, where printing
// and allocating are allowed.
volatile std::sig_atomic_t gStop = 0;

volatile std::sig_atomic_t gReload = 0;

void OnSignal(int) {
  gStop = 1;
}

void OnHangUp(int) {
  gReload = 1;
}

constexpr const char* kUsage =
    "usage: veltra-librarian --root DIR [--bind ADDRESS] [--port N] [--key WORD]\n"
    "                        [--access-log FILE|-]\n"
    "       veltra-librarian --root DIR --snapshot\n"
    "       veltra-librarian keygen|sign|verify ...  (the application update's signature)\n"
    "       veltra-librarian --help | --version\n"
    "Serves the libraries below DIR to Veltra clients (default 127.0.0.1:8080);\n"
    "--snapshot records the current version of every document and ends.\n";

// Bad lines in librarian.ini are reported but stop nothing here: main goes on with the
// configuration that was loaded, at the start and after each reload.
void TellProblems(const std::vector<std::string>& problems) {
  for (const std::string& problem : problems)
    std::fprintf(stderr, "veltra-librarian: librarian.ini: %s\n", problem.c_str());
}

// Returning 2 lets callers write "return Usage()". Asking for --help is not an error, so main
// prints the same text to standard output there and returns 0.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, bind = "127.0.0.1", key, accessLog;
  int port = 8080;
  bool snapshot = false;
  // Publisher commands are tried before the options are parsed, as their words would fail below as
  // unexpected arguments. A negative status means argv[1] named none of them.
  if (const int status = RunPublisherCommand(argc, argv); status >= 0) return status;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances i past the value it returns, so the loop does not read that value again as an
    // option. Null means the option was the last word.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      return PrintVersion("veltra-librarian");
    } else if (arg == "--root") {
      const char* v = next();
      if (!v) return Usage();
      root = v;
    } else if (arg == "--bind") {
      const char* v = next();
      // An empty address would leave the choice of interface to the system.
      if (!v || !*v) return Usage();
      bind = v;
    } else if (arg == "--port") {
      const char* v = next();
      if (!v) return Usage();
      char* end = nullptr;
      // The whole word must be a number: "80x" stops at "x" and is refused, and the empty word is
      // caught by the test of *v. Text too large for a long comes back as the largest or smallest
      // long, which the range test refuses.
      const long n = std::strtol(v, &end, 10);
      if (*v == '\0' || *end != '\0' || n < 0 || n > 65535) return Usage();
      port = static_cast<int>(n);
    } else if (arg == "--key") {
      const char* v = next();
      if (!v || !*v) return Usage();
      key = v;
    } else if (arg == "--access-log") {
      const char* v = next();
      if (!v || !*v) return Usage();
      accessLog = v;
    } else if (arg == "--snapshot") {
      snapshot = true;
    } else {
      std::fprintf(stderr, "veltra-librarian: %s %s\n",
                   arg.starts_with('-') ? "unknown option" : "unexpected argument", arg.c_str());
      return Usage();
    }
  }
  if (root.empty() || !FolderExists(root)) {
    std::fprintf(stderr, "veltra-librarian: --root must name an existing folder\n");
    return Usage();
  }
  std::vector<std::string> problems;
  TLibrarianConfig config = LoadLibrarianConfig(root, &problems);
  TellProblems(problems);
  // A key on the command line outranks the one in librarian.ini. The reload below repeats this
  // step, or a hangup would put the file's key back in force.
  if (!key.empty()) config.key = key;
  TLibrarianServer server(config);
  // A snapshot run ends before the update check, the access log and the network, so an update that
  // cannot be offered does not prevent it.
  if (snapshot) {
    const int n = server.Store().Snapshot();
    std::printf("recorded %d documents\n", n);
    return 0;
  }
  // An update is offered only as what its publisher signed.
  if (const std::string problem = OfferedUpdateProblem(config); !problem.empty()) {
    std::fprintf(stderr, "veltra-librarian: not offering the update: %s\n", problem.c_str());
    return 1;
  }
  // "-" is standard output, after the address line.
  std::FILE* log = nullptr;
  // Append mode keeps the lines of earlier runs. The log is opened and handed over before Start,
  // so a path that cannot be written ends the program before it listens.
  if (!accessLog.empty()) {
    log = accessLog == "-" ? stdout : std::fopen(accessLog.c_str(), "a");
    if (!log) {
      std::fprintf(stderr, "veltra-librarian: cannot write %s: %s\n", accessLog.c_str(),
                   std::strerror(errno));
      return 1;
    }
    server.SetAccessLog(log);
  }
  // Idle and slow clients each hold a descriptor; the login's default soft limit (1024)
  // would run out long before the server's own limits apply.
  rlimit files{};
  // A process may raise its soft limit as far as the hard one without privileges. With 1024 soft
  // and 4096 hard it becomes 4096; with 1048576 hard it stops at 65536. If the call fails, the
  // server still starts under the limit it had.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 65536);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  std::string error;
  if (!server.Start(bind, port, &error)) {
    std::fprintf(stderr, "veltra-librarian: %s\n", error.c_str());
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGHUP, OnHangUp);
  // The port line lets a parent that asked for port 0 find the server.
  std::printf("listening on %s\n", server.BaseUrl().c_str());
  // Output to a pipe is buffered in full, so without the flush a waiting parent would not see the
  // address.
  std::fflush(stdout);
  while (!gStop) {
    // The loop wakes ten times a second, so a flag set at any moment is noticed within about 100
    // ms even when the signal did not interrupt the sleep.
    struct timespec pause = {0, 100 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    if (!gReload) continue;
    // Cleared before the file is read: a hangup that arrives during the reload sets it again and
    // causes another read, instead of being lost.
    gReload = 0;
    // Settings that would offer an update that does not verify are not taken: the server
    // goes on as it was.
    problems.clear();
    TLibrarianConfig next = LoadLibrarianConfig(root, &problems);
    TellProblems(problems);
    if (!key.empty()) next.key = key;
    // The check must come before Reconfigure, because next is moved away there. On a problem,
    // continue drops next and leaves the server's settings untouched.
    if (const std::string problem = OfferedUpdateProblem(next); !problem.empty()) {
      std::fprintf(stderr, "veltra-librarian: librarian.ini not taken: %s\n", problem.c_str());
      continue;
    }
    for (const std::string& name : server.Reconfigure(std::move(next)))
      std::fprintf(stderr,
                   "veltra-librarian: librarian.ini: %s= as read takes effect at the next start\n",
                   name.c_str());
    std::fprintf(stderr, "veltra-librarian: librarian.ini read again\n");
  }
  server.Stop();
  return 0;
}
