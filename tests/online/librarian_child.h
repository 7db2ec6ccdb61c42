#pragma once
// veltra-librarian itself as a child process on 127.0.0.1; its first output line names the
// address it listens on.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/files.h"

class TLibrarianProcess {
 public:
  // memoryLimit: the child's address space in bytes (0: unlimited).
  // extra: further arguments, such as "--access-log" and its file. errors: a file that takes
  // the child's standard error (empty: this process's).
  TLibrarianProcess(const std::string& root, const std::string& key, rlim_t memoryLimit = 0,
                    const std::vector<std::string>& extra = {}, const std::string& errors = {}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (memoryLimit > 0) {
        const rlimit limit{memoryLimit, memoryLimit};
        setrlimit(RLIMIT_AS, &limit);
        // Each malloc arena reserves 64 MiB of address space; with a server thread per core,
        // contention on a busy machine would spend the limit on reservations, not on what
        // the server holds.
        setenv("MALLOC_ARENA_MAX", "2", 1);
      }
      dup2(fds[1], STDOUT_FILENO);
      if (!errors.empty()) {
        const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) dup2(fd, STDERR_FILENO);
      }
      close(fds[0]);
      std::vector<const char*> args = {VELTRA_LIBRARIAN_PATH,
                                       "--root",
                                       root.c_str(),
                                       "--bind",
                                       "127.0.0.1",
                                       "--port",
                                       "0",
                                       "--key",
                                       key.c_str()};
      for (const std::string& arg : extra) args.push_back(arg.c_str());
      args.push_back(nullptr);
      execv(VELTRA_LIBRARIAN_PATH, const_cast<char* const*>(args.data()));
      _exit(127);
    }
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[256] = {0};
    if (out && std::fgets(line, sizeof line, out)) {
      const std::string text = line;
      const std::string prefix = "listening on ";
      if (text.rfind(prefix, 0) == 0) url_ = TrimBlanks(text.substr(prefix.size()));
    }
    if (out) std::fclose(out);
  }
  ~TLibrarianProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  TLibrarianProcess(const TLibrarianProcess&) = delete;
  TLibrarianProcess& operator=(const TLibrarianProcess&) = delete;
  const std::string& url() const { return url_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

inline int SnapshotLibrary(const std::string& root) {
  const std::string command =
      std::string(VELTRA_LIBRARIAN_PATH) + " --root '" + root + "' --snapshot > /dev/null";
  return std::system(command.c_str());
}
