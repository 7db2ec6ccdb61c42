/*
 * Downloads text over HTTP, tests whether the server is alive and brings missing library pictures
 * to disk. DownloadText runs the blocking FetchUrlText on a worker thread while the caller pumps
 * window messages, and the picture code fetches through it. IsServerReachable probes the host,
 * then asks the server itself with PingServer, and stores the outcome and tells the observer.
 * Pictures that FetchDocumentImages does not fetch at once wait in the stored list
 * kRegFetchImages, which FetchQueuedImages later works off.
 */
#include "veltra/online/web_downloads.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include "common/escapes.h"
#include "common/files.h"
#include "veltra/documents/document_files.h"
#include "veltra/online/endpoints.h"
#include "veltra/online/librarian_client.h"
#include "veltra/online/rpc_client.h"
#include "veltra/online/safe_paths.h"
#include "veltra/settings/settings_store.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits keep the window alive; without an application they only nap.
void PumpMessages() {
  // Pending events run inside this call, so their handlers can start other work while a caller is
  // still waiting.
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

int64_t ElapsedMs(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Rounds half up: 499 ms gives 0 and 500 ms gives 1, so a test for at most 10 seconds holds until
// 10,499 ms.
int64_t ElapsedRoundedSeconds(Clock::time_point start) {
  return (ElapsedMs(start) + 500) / 1000;
}

struct TFetch {
  std::string data;
  const std::atomic<bool>* stop = nullptr;
  std::stop_token cancel;
  bool tooLarge = false;
};

size_t WriteBody(char* ptr, size_t size, size_t count, void* self) {
  auto* fetch = static_cast<TFetch*>(self);
  const size_t n = size * count;
  // Checked before appending, so data never grows past the limit even when the server declares no
  // length.
  if (fetch->data.size() + n > kMaxWebDownloadSize) {
    fetch->tooLarge = true;
    return 0;  // aborts the transfer
  }
  fetch->data.append(ptr, n);
  return n;
}

// curl calls this repeatedly during a transfer, also while no data arrives; a nonzero result
// aborts it, so the flag or the token can end a stalled fetch.
int Progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* fetch = static_cast<TFetch*>(self);
  return (fetch->stop && fetch->stop->load()) || fetch->cancel.stop_requested() ? 1 : 0;
}

// The simple download worker: it owns its state together with the waiting side, so that
// a worker left behind after a time limit frees it when it ends.
struct TWebDownload {
  std::string url;
  std::atomic<bool> running{true};
  // Means only that no stop was asked for; a failed fetch shows as empty data.
  std::atomic<bool> succeeded{false};
  std::atomic<bool> stop{false};
  std::string data;
};

std::atomic<bool> gLastReachable{false};
std::mutex gObserverMutex;
std::function<void(bool)> gObserver;

void StoreReachability(bool reachable) {
  gLastReachable.store(reachable);
  // The copy lets the observer run outside the lock, so it may call SetReachabilityObserver
  // without a deadlock. It runs on the thread that made the test.
  std::function<void(bool)> observer;
  {
    std::lock_guard<std::mutex> lock(gObserverMutex);
    observer = gObserver;
  }
  if (observer) observer(reachable);
}

// --- host probe ---

struct TPing {
  std::string host;
  int tcpPort = 0;
  std::atomic<bool> done{false};
  std::atomic<bool> reached{false};
};

bool ResolveIpv4(const std::string& host, in_addr& address) {
  // A host that starts with a digit is taken as an address, without a name look-up.
  if (!host.empty() && host[0] >= '0' && host[0] <= '9')
    return inet_pton(AF_INET, host.c_str(), &address) == 1;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

// One echo with a 32-byte payload and a one-second wait. allowed is false when the system
// refuses unprivileged ICMP sockets.
bool IcmpEcho(const in_addr& address, bool& allowed) {
  allowed = false;
  // On Linux a datagram ICMP socket needs no raw-socket privilege, and the kernel fills in the
  // identifier and checksum, so only type and sequence are set below.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return false;
  allowed = true;
  unsigned char packet[sizeof(icmphdr) + 32] = {};
  auto* header = reinterpret_cast<icmphdr*>(packet);
  header->type = ICMP_ECHO;
  header->un.echo.sequence = htons(1);
  for (int i = 0; i < 32; ++i)
    packet[sizeof(icmphdr) + i] = static_cast<unsigned char>('a' + i % 23);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr = address;
  bool reached = false;
  if (sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&target), sizeof target) ==
      static_cast<ssize_t>(sizeof packet)) {
    const auto start = Clock::now();
    // Packets other than an echo reply are skipped. The remaining time is computed anew each
    // round, so they do not extend the one-second wait.
    while (!reached) {
      const int64_t left = 1000 - ElapsedMs(start);
      if (left <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
      unsigned char reply[61] = {};
      const ssize_t n = recv(fd, reply, sizeof reply - 1, 0);
      if (n >= static_cast<ssize_t>(sizeof(icmphdr)) &&
          reinterpret_cast<icmphdr*>(reply)->type == ICMP_ECHOREPLY)
        reached = true;
    }
  }
  close(fd);
  return reached;
}

// Tries the resolved addresses in turn until one connects, waiting up to 3 seconds for each; no
// data is sent, the finished connection is the proof. A port of 0 or below means no TCP test.
bool TcpConnect(const std::string& host, int port) {
  if (port <= 0) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool connected = false;
  for (addrinfo* a = found; a && !connected; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      connected = true;
    } else if (errno == EINPROGRESS) {
      // The nonblocking connect is still under way here. The socket turns writable on failure as
      // well as on success, so SO_ERROR must be read to tell them apart.
      pollfd p{fd, POLLOUT, 0};
      int error = 0;
      socklen_t length = sizeof error;
      connected = poll(&p, 1, 3000) == 1 &&
                  getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    close(fd);
  }
  freeaddrinfo(found);
  return connected;
}

void RunPing(const std::shared_ptr<TPing>& ping) {
  const std::string host = TrimBlanks(ping->host);
  bool reached = false;
  if (!host.empty()) {
    in_addr address{};
    bool allowed = false;
    if (ResolveIpv4(host, address)) reached = IcmpEcho(address, allowed);
    if (!reached) reached = TcpConnect(host, ping->tcpPort);
  }
  // reached must be stored before done, because ProbeServerHost reads reached as soon as it sees
  // done.
  ping->reached.store(reached);
  ping->done.store(true);
}

std::string LinkFileName(const std::string& link) {
  // Windows path rules: only a backslash or a colon ends a folder part.
  const std::size_t cut = link.find_last_of("\\:");
  return cut == std::string::npos ? link : link.substr(cut + 1);
}

// A plain prefix comparison, so root must end in a slash: /lib would also match /library/a.png.
// The result is empty when path lies elsewhere or equals root.
std::string RelativeTo(const std::string& root, const std::string& path) {
  return path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : std::string();
}

}  // namespace

std::string FetchUrlText(const std::string& url, const std::atomic<bool>* stop,
                         std::stop_token cancel) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return {};
  TFetch fetch;
  fetch.stop = stop;
  fetch.cancel = std::move(cancel);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Opera/7.x (Windows NT 5.1; U) [en]");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fetch);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &fetch);
  // curl calls Progress only when this option is 0; without it neither stop nor cancel could end a
  // transfer.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // Refuses a body whose declared length is too large; WriteBody catches one that declares none.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxWebDownloadSize));
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  // No cached copy: the reload the old client asked for.
  struct curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // curl does not follow redirects unless told to, so a 301 or 302 also ends as empty text, and so
  // does a body that broke off halfway.
  if (code != CURLE_OK || status != 200 || fetch.tooLarge) return {};
  return std::move(fetch.data);
}

std::string DownloadText(const std::string& url, int limitMs, std::stop_token cancel) {
  auto worker = std::make_shared<TWebDownload>();
  worker->url = url;
  std::thread thread([worker] {
    worker->data = FetchUrlText(worker->url, &worker->stop);
    worker->succeeded.store(!worker->stop.load());
    // Stored last: once the waiting side sees running as false, data and succeeded are final.
    worker->running.store(false);
  });
  const auto start = Clock::now();
  while (worker->running.load()) {
    if ((limitMs > 0 && ElapsedMs(start) >= limitMs) || cancel.stop_requested()) break;
    PumpMessages();
  }
  std::string result;
  // While running is still true, data belongs to the worker and must not be touched, so a wait
  // that was cut short gives empty text.
  if (!worker->running.load() && worker->succeeded.load()) result = std::move(worker->data);
  // Must come before join: Progress sees the flag and aborts the transfer, otherwise join would
  // wait for the whole body.
  worker->stop.store(true);
  thread.join();
  return result;
}

bool ProbeServerHost(const std::string& host, int tcpPort, const std::atomic<bool>* closing,
                     std::stop_token cancel) {
  auto ping = std::make_shared<TPing>();
  ping->host = host;
  ping->tcpPort = tcpPort;
  // Detached: a probe given up on frees its state itself once it ends.
  std::thread([ping] { RunPing(ping); }).detach();
  // Because of the rounding the wait ends after 10.5 seconds, or sooner when closing or cancel is
  // set.
  const auto start = Clock::now();
  while (!(closing && closing->load()) && !cancel.stop_requested() &&
         ElapsedRoundedSeconds(start) <= 10) {
    if (ping->done.load()) return ping->reached.load();
    PumpMessages();
  }
  return false;
}

bool IsServerReachable(bool force, std::stop_token cancel) {
  bool reachable = false;
  // The times are in days, so 86400 turns their difference into seconds. A call 20.4 seconds ago
  // rounds to 20 and is reused; 20.6 rounds to 21 and leads to a new test.
  const double seconds = std::round((NowAsDateTime() - LastRequestTime()) * 86400.0);
  if (!force && LastRequestTime() > 0 && seconds <= 20) {
    reachable = ServerAnswered();
  } else if (IsLocalTestMode()) {
    PingServer(cancel);
    reachable = ServerAnswered();
  } else if (ProbeServerHost(ServerHostAddress(), ServerPort(), nullptr, cancel)) {
    // A host that answers does not prove that the service on it works, so the outcome of the ping
    // decides.
    PingServer(cancel);
    reachable = ServerAnswered();
  } else if (!cancel.stop_requested()) {
    NoteConnectFailure();
  }
  // A test cut short says nothing of the server: the globe stays as it was.
  if (cancel.stop_requested()) return false;
  StoreReachability(reachable);
  return reachable;
}

bool LastServerReachable() {
  return gLastReachable.load();
}

void SetReachabilityObserver(std::function<void(bool reachable)> observer) {
  std::lock_guard<std::mutex> lock(gObserverMutex);
  gObserver = std::move(observer);
}

void ShowCommunicationFailure(const TOnlineHost& host) {
  if (host.Stopped()) return;
  // A firewall can only be to blame when no connection was made; any other failure is
  // named as it was.
  const TCallFailure failure = LastCallFailureMessage();
  if (failure.empty() || LastCallFailedToConnect())
    host.Warning(host.Tr(
        "Could not communicate with the [veltra] server, you may have a software firewall (such "
        "as ZoneAlarm) blocking Veltra."));
  else
    host.Warning(FailureWords(
        failure, [&host](const std::string& text) { return host.Tr(text); },
        [&host](const std::string& text) { return host.FromServer(text); }));
  host.Status(host.Tr("Failed to communicate with server..."));
}

// Searches a lower-case copy for the parts of each tag but cuts the link from html at the same
// offsets, which keeps the case of file names. The scan ends at the first tag for which src, the
// equals sign or the closing bracket cannot be found.
void ExtractImageLinks(const std::string& html, std::vector<TImageLink>& links) {
  links.clear();
  const std::string lower = AsciiLower(html);
  std::size_t pos = 0;
  while (true) {
    const std::size_t tag = lower.find("<img", pos);
    if (tag == std::string::npos) return;
    const std::size_t src = lower.find("src", tag + 4);
    if (src == std::string::npos) return;
    const std::size_t equals = lower.find('=', src + 3);
    if (equals == std::string::npos) return;
    const std::size_t close = lower.find('>', equals + 1);
    if (close == std::string::npos) return;
    const std::string raw =
        TrimBlanks(std::string_view(html).substr(equals + 1, close - equals - 1));
    if (!raw.empty()) {
      std::string link;
      if (raw[0] == '"' || raw[0] == '\'') {
        const std::size_t end = raw.find(raw[0], 1);
        // The opening quote stays on until the trimming below: from "a.png" alt="x" this takes
        // "a.png without the closing quote, and the trimming leaves a.png. When the closing quote
        // is missing, the whole text is taken.
        link = raw.substr(0, end);
      } else {
        link = raw.substr(0, raw.find(' '));
      }
      std::size_t first = link.find_first_not_of(" \"'");
      std::size_t last = link.find_last_not_of(" \"'");
      link = first == std::string::npos ? std::string() : link.substr(first, last - first + 1);
      links.push_back({link, static_cast<int>(tag) + 1});
    }
    pos = close + 1;
  }
}

// pics\my cat.png becomes pics/my%20cat.png. Backslashes must be turned first, or they would be
// encoded instead of separating folders.
std::string LibraryUrlPath(const std::string& relativePath) {
  std::string path = relativePath;
  std::replace(path.begin(), path.end(), '\\', '/');
  return PercentEncode(path, "/-_.~");
}

void FetchDocumentImages(const std::string& documentPath, const std::string& libraryRoot,
                         const TOnlineHost& host) {
  const std::string root = WithTrailingSlash(libraryRoot);
  const std::string folder = FolderOf(documentPath);
  if (!StaysInside(root, documentPath)) return;
  std::vector<TImageLink> found;
  ExtractImageLinks(ReadDocumentText(documentPath), found);
  // (local file, link) of every picture still missing; unsafe links are skipped.
  std::vector<std::pair<std::string, std::string>> missing;
  for (const TImageLink& image : found) {
    const std::string local = SafeJoin(root, folder, image.link);
    if (local.empty()) continue;
    if (FileExists(folder + LinkFileName(image.link))) continue;
    missing.emplace_back(local, image.link);
  }
  if (missing.empty()) return;
  const std::string& first = missing.front().first;
  // At most one picture is downloaded here; when that fails it stays in the list and is queued
  // with the others.
  if (!FileExists(first) && FetchLibraryPicture(first, root, host)) missing.erase(missing.begin());
  if (missing.empty()) return;
  // New entries go behind those already waiting; each is the local path, a semicolon and the full
  // address.
  TStringArray queue = ReadRegList(kRegFetchImages);
  // The address is stored whole: a link as written is relative to its document, and alone
  // it could never be fetched later.
  for (const auto& [local, link] : missing)
    queue.push_back(local + ";" + LibraryBaseUrl() + LibraryUrlPath(RelativeTo(root, local)));
  WriteRegList(kRegFetchImages, queue);
}

bool FetchLibraryPicture(const std::string& path, const std::string& libraryRoot,
                         const TOnlineHost& host) {
  const std::string root = WithTrailingSlash(libraryRoot);
  // Only pictures of the library come from the library server.
  if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0 ||
      !IsSafeRelativePath(RelativeTo(root, path)) || !StaysInside(root, path))
    return false;
  // These tests come before the download, and an existing file ends the call without a server
  // test. It gives false because nothing was brought.
  if (FileExists(path) || !IsServerReachable(false, host.StopToken())) return false;
  host.Status(host.Tr("Loading image file..."));
  const std::string data = DownloadText(LibraryBaseUrl() + LibraryUrlPath(RelativeTo(root, path)),
                                        10000, host.StopToken());
  // Empty data is how DownloadText reports failure; writing it would leave an empty file that
  // later passes for the picture.
  const bool written = !data.empty() && MakeFolders(FolderOf(path)) && WriteWholeFile(path, data);
  if (host.hideStatus) host.hideStatus();
  return written;
}

bool FetchQueuedImages(const std::string& libraryRoot, const TOnlineHost& host) {
  const auto start = Clock::now();
  host.Timer(false);
  TStringArray queue = ReadRegList(kRegFetchImages);
  const bool hadWork = !queue.empty();
  const std::string root = WithTrailingSlash(libraryRoot);
  while (!queue.empty()) {
    // Taken from the back, newest first. The entry leaves the queue before its download, so a
    // failed one is not tried again in a later run.
    const std::string item = queue.back();
    queue.pop_back();
    const std::size_t semicolon = item.find(';');
    if (semicolon != std::string::npos) {
      const std::string local = item.substr(0, semicolon);
      // The path comes from the stored list, so it is checked against the current library root
      // before anything is written.
      if (StaysInside(root, local)) {
        const std::string data = DownloadText(item.substr(semicolon + 1), 20000, host.StopToken());
        if (!data.empty()) WriteWholeFile(local, data);
      }
    }
    // Tested after each entry, so at least one is handled, and the last download may carry the run
    // past 60 seconds.
    if (host.Stopped() || ElapsedRoundedSeconds(start) > 60) break;
  }
  WriteRegList(kRegFetchImages, queue);
  host.Timer(true);
  return hadWork;
}
