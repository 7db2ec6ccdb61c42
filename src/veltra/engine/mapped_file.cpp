/*
 * Maps a regular file read-only and turns a SIGBUS raised while reading it into a failed call.
 * Open sets up the mapping and the process-wide handler; Copy and Find then record the mapped
 * range in a per-thread guard, set a jump point and arm it around the read. OnFault jumps back
 * there when the fault address lies in that range, and otherwise passes the signal on.
 */
#include "mapped_file.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "key_scan.h"

namespace {

// A fault inside a guarded read jumps back to the read, which then reports failure. Only
// plain byte loops run guarded, so the jump skips no destructor.
struct TGuard {
  sigjmp_buf jump;
  const unsigned char* begin = nullptr;
  const unsigned char* end = nullptr;
  volatile bool active = false;
};
thread_local TGuard tGuard;
struct sigaction gPreviousBus {};

void OnFault(int signo, siginfo_t* info, void* context) {
  const auto* addr = static_cast<const unsigned char*>(info->si_addr);
  if (tGuard.active && addr >= tGuard.begin && addr < tGuard.end) {
    tGuard.active = false;
    siglongjmp(tGuard.jump, 1);
  }
  const struct sigaction& previous = gPreviousBus;
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) return previous.sa_sigaction(signo, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    return previous.sa_handler(signo);
  }
  // Not ours: let the fault happen again with the default action.
  signal(signo, SIG_DFL);
}

void InstallFaultHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_sigaction = OnFault;
    // The jump leaves the handler without returning and sigsetjmp saves no mask, so without
    // SA_NODEFER SIGBUS would stay blocked after the first fault.
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &gPreviousBus);
  });
}

}  // namespace

TMappedFile::~TMappedFile() {
  Close();
}

void TMappedFile::Close() {
  if (data_) munmap(const_cast<unsigned char*>(data_), size_);
  if (fd_ >= 0) ::close(fd_);
  data_ = nullptr;
  size_ = 0;
  fd_ = -1;
}

bool TMappedFile::Open(const std::string& path) {
  Close();
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging; the S_ISREG test then
  // refuses it.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) return false;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    Close();
    return false;
  }
  void* p =
      mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED | MAP_POPULATE, fd_, 0);
  if (p == MAP_FAILED) {
    Close();
    return false;
  }
  InstallFaultHandler();
  data_ = static_cast<const unsigned char*>(p);
  size_ = static_cast<size_t>(st.st_size);
  return true;
}

bool TMappedFile::Copy(size_t offset, size_t length, std::string& out) const {
  // Subtracting avoids the wrap that offset + length could have: with size 100 and offset 90, a
  // length of 20 fails as 20 > 10.
  if (!data_ || offset > size_ || length > size_ - offset) return false;
  // Allocates before the guard is armed, so no jump can cut an allocation short. After a fault,
  // out keeps this length with unreliable content.
  out.resize(length);
  char* target = out.data();
  tGuard.begin = data_;
  tGuard.end = data_ + size_;
  if (sigsetjmp(tGuard.jump, 0) != 0) return false;
  tGuard.active = true;
  std::memcpy(target, data_ + offset, length);
  tGuard.active = false;
  return true;
}

int64_t TMappedFile::Find(const TKeyPattern& pattern, size_t from, size_t end) const {
  if (!data_ || end > size_) return -1;
  tGuard.begin = data_;
  tGuard.end = data_ + size_;
  // Returns 1 here when OnFault jumps back, with the guard already disarmed.
  if (sigsetjmp(tGuard.jump, 0) != 0) return -2;
  tGuard.active = true;
  const int64_t at = pattern.Find(data_, end, from);
  tGuard.active = false;
  return at;
}
