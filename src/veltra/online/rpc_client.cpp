/*
 * Carries one remote call as an HTTP GET: CallRemote builds the request, HttpGetWithTimeout polls
 * a TDownloadFileThread, and the decoder judges the body that comes back. The transfer runs on a
 * detached thread inside TState::Run, where curl's callbacks check status, length, speed and the
 * stop flag, while the caller keeps its events moving. Both sides share a TState through
 * shared_ptr, so either may finish first; the body passes from worker to caller when "running"
 * becomes false. The outcome of the last call is also kept in process-wide variables that the free
 * functions read.
 */
#include "veltra/online/rpc_client.h"

#include <curl/curl.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/program_folder.h"
#include "veltra/settings/settings_store.h"

namespace {

std::atomic<double> gLastRequestTime{0.0};
std::atomic<bool> gServerAnswered{false};
// Guards gLastFailure, which holds text and so cannot be atomic. gFailedToConnect is written under
// the same lock, so two calls ending together cannot leave a mixed pair behind.
std::mutex gFailureMutex;
TCallFailure gLastFailure;
std::atomic<bool> gFailedToConnect{false};

// The text stays a fixed phrase with its [size] or [code] placeholder; the numbers travel beside
// it, so the words can be made or translated later.
TCallFailure Named(const char* text, int64_t size = -1, int code = 0) {
  TCallFailure failure;
  failure.text = text;
  failure.size = size;
  failure.code = code;
  return failure;
}

// What of an unframed answer is kept in "failure.data": enough to see what answered.
constexpr std::size_t kFailureDataBytes = 64 * 1024;

// Several transfers may be constructed at once on different threads; call_once makes the later
// ones wait until curl's global set-up has finished.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Loopback addresses never go through a proxy, whatever the environment says.
std::string NoProxyList() {
  std::string list = "127.0.0.1,localhost,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* v = std::getenv(name); v && *v) return std::string(v) + "," + list;
  }
  return list;
}

}  // namespace

// State shared by the worker and its TDownloadFileThread. The atomics may be read or set from
// either side at any moment; the plain members below "data" belong to the worker, whose callbacks
// run inside curl_easy_perform on the same thread and so need no lock.
struct TDownloadFileThread::TState {
  std::string url;
  TTransferLimits limits;
  std::atomic<bool> running{true};
  std::atomic<bool> succeeded{false};
  std::atomic<bool> terminate{false};
  std::atomic<int64_t> contentLength{-1};
  std::atomic<int64_t> bytesRead{0};
  std::atomic<int> percent{0};
  std::atomic<int64_t> lastActivityMs{0};
  std::string data;  // written by the worker only; read after running has become false
  // The length from the headers read so far, -1 for none. It reaches contentLength only at the
  // blank line that ends a final 200 answer, so callers never see the length of an interim one.
  int64_t announcedLength = -1;
  bool statusChecked = false;
  bool badStatus = false;
  bool tooLong = false;
  bool badLength = false;
  bool pastDeadline = false;
  std::atomic<int> status{0};
  std::atomic<TTransferFailure> failure{TTransferFailure::None};
  int64_t startMs = 0;
  int64_t windowMs = 0;
  int64_t windowBytes = 0;
  // -1 until the first five-second window has closed; XferInfo then uses the average of the whole
  // call instead.
  int64_t lastWindowRate = -1;
  CURL* curl = nullptr;
  std::mutex doneMutex;
  std::condition_variable done;

  void Touch() { lastActivityMs.store(SteadyNowMs()); }

  void Run();
  static size_t Write(char* ptr, size_t size, size_t count, void* self);
  static size_t Header(char* ptr, size_t size, size_t count, void* self);
  static int XferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  bool CheckLength();
};

// Runs after each piece of the body and once more at the end of a transfer that got that far.
// False makes Write abort the transfer, and the flag set here tells Run why.
bool TDownloadFileThread::TState::CheckLength() {
  const int64_t read = static_cast<int64_t>(data.size());
  bytesRead.store(read);
  const int64_t length = contentLength.load();
  // Rounded to the nearest whole number: 995 of 1000 bytes is 99.5 and shows as 100. The test on
  // length avoids dividing by zero.
  if (length > 0) percent.store(static_cast<int>(std::lround(double(read) * 100.0 / length)));
  if (read > limits.maxBytes) {
    tooLong = true;
    return false;
  }
  // With no announced length this compares against -1, so even 0 bytes read fails. An announced
  // length of 0 with an empty body passes.
  if (read > length) {
    badLength = true;
    return false;
  }
  return true;
}

// Called by curl for one header line at a time. Returning anything but n aborts the transfer,
// which is how a bad status, an oversized answer and a stop request take effect.
size_t TDownloadFileThread::TState::Header(char* ptr, size_t size, size_t count, void* self) {
  auto* s = static_cast<TState*>(self);
  const size_t n = size * count;
  s->Touch();
  // The blank line ends the headers: the answer has started.
  if (n <= 2 && (n == 0 || ptr[0] == '\r' || ptr[0] == '\n')) {
    long code = 0;
    curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code / 100 == 1) return n;  // an interim answer; the real one follows
    s->statusChecked = true;
    s->status.store(static_cast<int>(code));
    // Redirects are refused here too: curl is not told to follow them, so a 302 arrives as the
    // final status.
    if (code != 200) {
      s->badStatus = true;
      return 0;
    }
    // Refused before a byte of the body is read: the client would never hold it.
    if (s->announcedLength > s->limits.maxBytes) {
      s->tooLong = true;
      return 0;
    }
    s->contentLength.store(s->announcedLength);
    s->bytesRead.store(0);
    return s->terminate.load() ? 0 : n;
  }
  std::string_view line(ptr, n);
  // Forgets a length seen in an earlier interim answer, so that it cannot be taken for the length
  // of the real one.
  if (line.substr(0, 5) == "HTTP/") s->announcedLength = -1;  // a new response begins
  constexpr std::string_view kName = "content-length:";
  if (line.size() > kName.size() && EqualIgnoringCase(line.substr(0, kName.size()), kName)) {
    const int64_t value = TextToIntDef(line.substr(kName.size()), -1);
    s->announcedLength = value < 0 ? -1 : value;
  }
  return s->terminate.load() ? 0 : n;
}

size_t TDownloadFileThread::TState::Write(char* ptr, size_t size, size_t count, void* self) {
  auto* s = static_cast<TState*>(self);
  const size_t n = size * count;
  if (s->terminate.load()) return 0;
  // The piece is added before it is checked, so data may briefly exceed the limit by one piece;
  // CheckLength then stops the transfer and Run empties the buffer.
  s->data.append(ptr, n);
  s->Touch();
  return s->CheckLength() ? n : 0;
}

// Returning 1 makes curl abort. This is also what lets a stop request end a transfer while no
// header or body bytes are arriving.
int TDownloadFileThread::TState::XferInfo(void* self, curl_off_t, curl_off_t received, curl_off_t,
                                          curl_off_t) {
  auto* s = static_cast<TState*>(self);
  if (s->terminate.load()) return 1;
  // The deadline holds unless the answer keeps coming at a useful rate: judged over windows
  // of five seconds, or over the whole call while it is shorter than one.
  const int64_t now = SteadyNowMs();
  const int64_t bytes = static_cast<int64_t>(received);
  if (now - s->windowMs >= 5000) {
    // For example, 25000 bytes in a 5000 ms window give 5000 a second, above the default
    // usefulBytes of 4096, so a call past its deadline goes on; 20000 bytes give 4000 and end it.
    // The rate stays in use until the next window closes.
    s->lastWindowRate = (bytes - s->windowBytes) * 1000 / std::max<int64_t>(1, now - s->windowMs);
    s->windowMs = now;
    s->windowBytes = bytes;
  }
  if (s->limits.deadlineSeconds > 0 && now - s->startMs > s->limits.deadlineSeconds * 1000LL) {
    const int64_t rate = s->lastWindowRate >= 0
                             ? s->lastWindowRate
                             : bytes * 1000 / std::max<int64_t>(1, now - s->startMs);
    if (rate < s->limits.usefulBytes) {
      s->pastDeadline = true;
      return 1;
    }
  }
  return 0;
}

// The worker's whole life: set up curl, perform the blocking transfer, turn the flags and curl's
// result into ok and failure, then publish. An aborted callback looks much alike in rc whatever
// its cause, so the flags are consulted before it.
void TDownloadFileThread::TState::Run() {
  bool ok = false;
  curl = curl_easy_init();
  if (curl) {
    const std::string noProxy = NoProxyList();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "lxInetTools");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its time-outs, which would not be sound with several
    // threads running.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // A server that trickles bytes, or repeats interim answers, still ends the call.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.lowSpeedBytes));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.lowSpeedSeconds));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(limits.hardSeconds));
    // Must be set before the transfer starts, because XferInfo measures both the deadline and the
    // first window from here.
    startMs = windowMs = SteadyNowMs();
    // Always from the server, never from a cache on the way.
    struct curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TState::Header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TState::Write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &TState::XferInfo);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    const CURLcode rc = curl_easy_perform(curl);
    if (tooLong || badLength) {
      ok = false;
      failure = tooLong ? TTransferFailure::TooLarge : TTransferFailure::BadLength;
    } else if (badStatus || (!statusChecked && rc != CURLE_OK)) {
      // No connection or another status than 200: an empty answer, not a failed transfer.
      data.clear();
      // Succeeded() is therefore true here with an empty body. The caller has to look at Failure()
      // to learn that the server was not reached or refused.
      ok = !terminate.load();
      failure = pastDeadline                                           ? TTransferFailure::Deadline
                : badStatus                                            ? TTransferFailure::Status
                : rc == CURLE_OPERATION_TIMEDOUT && status.load() != 0 ? TTransferFailure::Stalled
                                                                       : TTransferFailure::Connect;
    } else if (rc == CURLE_OK || (rc == CURLE_PARTIAL_FILE && !tooLong)) {
      // A connection closed before the announced length ends the answer where it stopped,
      // like any read that returns nothing; the decoder judges what arrived. The final
      // empty read counts too: an answer without Content-Length never passes.
      ok = CheckLength();
      if (!ok) failure = tooLong ? TTransferFailure::TooLarge : TTransferFailure::BadLength;
    } else {
      failure = pastDeadline ? TTransferFailure::Deadline : TTransferFailure::Stalled;
    }
    // Comes after the other outcomes so that a requested stop is reported as such, not as the
    // connection error it provoked.
    if (terminate.load()) failure = TTransferFailure::Cancelled;
    // The header list must stay alive until the transfer is over, since curl only keeps a pointer
    // to it.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    curl = nullptr;
  }
  if (!ok) data.clear();
  // The body and result are complete before running is cleared below; readers that see running
  // false may then read them without a lock.
  succeeded.store(ok);
  {
    // Cleared under the mutex so that a waiter cannot test running, miss the notification and then
    // sleep for ever.
    std::lock_guard<std::mutex> lock(doneMutex);
    running.store(false);
  }
  done.notify_all();
}

namespace {

// Transfers still running when the program ends are told to stop and given a moment, so
// that none is cut off in the middle of the library's own clean-up.
class TWorkerRegistry {
 public:
  // Holds weak references, so the registry never prolongs a transfer's memory. Ended ones are
  // dropped at each addition, which keeps the list from growing with the number of calls.
  void Add(const std::shared_ptr<TDownloadFileThread::TState>& state) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(states_, [](const auto& w) { return w.expired(); });
    states_.push_back(state);
  }
  ~TWorkerRegistry() {
    std::vector<std::shared_ptr<TDownloadFileThread::TState>> live;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& w : states_)
        if (auto s = w.lock()) live.push_back(std::move(s));
    }
    // One deadline for the whole group: however many transfers are live, the wait is about two
    // seconds at most. Each is told to stop before the first wait, so they wind down side by side.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (const auto& s : live) s->terminate.store(true);
    for (const auto& s : live) {
      std::unique_lock<std::mutex> lock(s->doneMutex);
      s->done.wait_until(lock, deadline, [&] { return !s->running.load(); });
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<TDownloadFileThread::TState>> states_;
};

TWorkerRegistry& Workers() {
  static TWorkerRegistry registry;
  return registry;
}

}  // namespace

// The url and limits are plain members, so they must be filled in before the thread starts.
// Registration also comes first, so that a transfer is known to the registry from its beginning.
TDownloadFileThread::TDownloadFileThread(std::string url, TTransferLimits limits)
    : url_(std::move(url)), state_(std::make_shared<TState>()) {
  InitCurlOnce();
  state_->url = url_;
  state_->limits = limits;
  state_->Touch();
  Workers().Add(state_);
  // The thread owns a share of the state, so an abandoned transfer ends on its own.
  std::thread([state = state_] { state->Run(); }).detach();
}

TDownloadFileThread::~TDownloadFileThread() {
  if (state_->running.load()) state_->terminate.store(true);
}

bool TDownloadFileThread::Running() const {
  return state_->running.load();
}
bool TDownloadFileThread::Succeeded() const {
  return state_->succeeded.load();
}
int64_t TDownloadFileThread::ContentLength() const {
  return state_->contentLength.load();
}
int64_t TDownloadFileThread::BytesRead() const {
  return state_->bytesRead.load();
}
int TDownloadFileThread::Percent() const {
  return state_->percent.load();
}

// Rebuilds a time point from the milliseconds stored by Touch; it must stay on steady_clock, since
// HttpGetWithTimeout subtracts it from that clock's now().
std::chrono::steady_clock::time_point TDownloadFileThread::LastActivity() const {
  return std::chrono::steady_clock::time_point(
      std::chrono::milliseconds(state_->lastActivityMs.load()));
}

void TDownloadFileThread::SetLastActivityNow() {
  state_->Touch();
}

// While the worker may still be appending, callers get a static empty text instead of a reference
// to the changing buffer.
const std::string& TDownloadFileThread::Data() const {
  static const std::string empty;
  return state_->running.load() ? empty : state_->data;
}

void TDownloadFileThread::Terminate() {
  state_->terminate.store(true);
}

TTransferFailure TDownloadFileThread::Failure() const {
  return state_->failure.load();
}

int TDownloadFileThread::StatusCode() const {
  return state_->status.load();
}

void TDownloadFileThread::WaitFor() {
  std::unique_lock<std::mutex> lock(state_->doneMutex);
  state_->done.wait(lock, [this] { return !state_->running.load(); });
}

int OnlineTimeLimitSetting() {
  const int64_t seconds = ReadRegInteger(kRegRoot, "Online Time Limit", 60);
  // Out-of-range settings are pulled to the nearest bound: 0 becomes 5 seconds and 4000 becomes
  // 1800, which equals the default hardSeconds.
  return static_cast<int>(std::clamp<int64_t>(seconds, 5, 1800));
}

TCallFailure LastCallFailureMessage() {
  std::lock_guard<std::mutex> lock(gFailureMutex);
  return gLastFailure;
}

std::string LastCallFailure() {
  return FailureWords(LastCallFailureMessage());
}

bool LastCallFailedToConnect() {
  return gFailedToConnect.load();
}

// Uses the same words as a failed connection in CallRemote, so a probe and a real call read alike
// to the user.
void NoteConnectFailure() {
  std::lock_guard<std::mutex> lock(gFailureMutex);
  gLastFailure = Named("Could not connect to the server.");
  gFailedToConnect.store(true);
}

double LastRequestTime() {
  return gLastRequestTime.load();
}
bool ServerAnswered() {
  return gServerAnswered.load();
}

double NowAsDateTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Days since 30 December 1899 in local time, as the settings store keeps dates.
  const double days = std::floor((double(now) + double(local.tm_gmtoff)) / 86400.0);
  // The day comes from UTC seconds plus the zone's offset, the time of day from the local clock
  // fields. At 23:30 UTC on 1 January 1970, one hour east, the sum is 88200 seconds: day 1, with
  // 1800 seconds past midnight, so the result is 25570 + 1800/86400, about 25570.02.
  const double seconds = double(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
  return days + 25569.0 + seconds / 86400.0;
}

void AppendLogLine(const std::string& line, const std::string& fileName) {
  const std::string folder = ProgramFolder();
  MakeFolders(folder);
  std::ofstream out(folder + fileName, std::ios::binary | std::ios::app);
  out << line << '\n';
}

TlxRPCClient::TlxRPCClient(std::string serverUrl, TRpcProgressEvent onProgress,
                           std::string scrambleKey, std::stop_token cancelToken)
    : ScrambleKey(std::move(scrambleKey)),
      ServerUrl(std::move(serverUrl)),
      OnProgress(std::move(onProgress)),
      cancelToken_(std::move(cancelToken)) {
  // Read once per client: a changed setting reaches clients constructed afterwards, not this one.
  limits.deadlineSeconds = OnlineTimeLimitSetting();
}

TlxRPCClient::~TlxRPCClient() = default;

void TlxRPCClient::Cancel() {
  cancelled_.store(true);
}

// Two independent sources. CallRemote resets cancelled_, but a token once stopped stays stopped
// and ends later calls of this client as well.
bool TlxRPCClient::Cancelled() const {
  return cancelled_.load() || cancelToken_.stop_requested();
}

// Without a handler, pending Qt events are processed here so the window stays alive during the
// call. Those events can run other code, including one that calls Cancel, so the client must
// outlive the call.
void TlxRPCClient::Progress() {
  if (OnProgress) {
    OnProgress(*this);
  } else if (QCoreApplication::instance()) {
    QCoreApplication::processEvents();
  }
}

// Waits in three ways: the worker ends, the call is cancelled, or no activity is seen for
// lagTimeout. In the last two the worker is abandoned, and its state is freed when its thread
// finishes.
std::string TlxRPCClient::HttpGetWithTimeout(const std::string& url) {
  TDownloadFileThread worker(url, limits);
  worker.SetLastActivityNow();
  bool cancelled = false;
  transferFailure_ = TTransferFailure::None;
  transferStatus_ = 0;
  while (true) {
    if (!worker.Running()) {
      Progress();
      transferFailure_ = worker.Failure();
      transferStatus_ = worker.StatusCode();
      return worker.Succeeded() ? worker.Data() : std::string();
    }
    const auto idleMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - worker.LastActivity())
                            .count();
    // Rounded to whole seconds, and the test below is strict: with lagTimeout 10, an idle time of
    // 10499 ms counts as 10 and waits on, while 10500 ms counts as 11 and gives up.
    const int64_t idle = (idleMs + 500) / 1000;
    if (Cancelled()) {
      // The handler hears of a stop that came through the token too ("Cancelling task.").
      const bool byToken = !cancelled_.exchange(true);
      // After Cancel() the flag was already set, so the extra notice goes out just for a stop that
      // came from the token.
      if (byToken) Progress();
      cancelled = true;
      break;
    }
    if (lagTimeout > 0 && idle > lagTimeout) break;
    Percent = worker.Percent();
    TotalSize = worker.ContentLength();
    Progress();
    // A short nap keeps the poll from spinning a core; events are still handled promptly.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!cancelled)
    AppendLogLine("Timed Out: lagTimeout=" + std::to_string(lagTimeout) + ", url: " + url,
                  "HTTPFailure.txt");
  // Set here and not taken from the worker, which is still running and has not yet recorded a
  // reason.
  transferFailure_ = cancelled ? TTransferFailure::Cancelled : TTransferFailure::Stalled;
  worker.Terminate();
  return {};
}

// Order matters here: the decoder's findings are applied first, then an empty body lets the
// transfer's reason replace the decoder's, and a cancellation finally clears either. The
// process-wide record is written last.
bool TlxRPCClient::CallRemote(std::string_view operation, const std::vector<std::string>& names,
                              const std::vector<TRpcValue>& values) {
  gLastRequestTime.store(NowAsDateTime());
  // Forgets a Cancel() aimed at an earlier call, so that it does not stop this one.
  cancelled_.store(false);
  if (TrimBlanks(operation).empty() || names.size() != values.size()) return false;

  const std::string plain = BuildRpcRequestText(operation, names, values);
  const std::string url = ServerUrl + "?" + "type=RPC&data=" + EncodeRpcRequest(plain, ScrambleKey);
  const std::string body = HttpGetWithTimeout(url);

  TRpcDecoded decoded;
  try {
    decoded = DecodeRpcAnswer(body, Cancelled(), static_cast<std::size_t>(limits.maxText));
  } catch (const std::exception&) {
    // Discards whatever was half filled in before the exception. serverAnswered is then set to
    // false explicitly, so that gServerAnswered is updated below and does not keep the previous
    // call's value.
    decoded = TRpcDecoded{};
    decoded.serverAnswered = false;
    decoded.error = "Corrupted Data";
    decoded.failure.text = "The server's answer was corrupted.";
  }
  if (decoded.serverAnswered) gServerAnswered.store(*decoded.serverAnswered);
  if (decoded.receivedCrc) ReceivedCrc = *decoded.receivedCrc;
  if (decoded.saveAsFailure)
    WriteWholeFile(ProgramFolder() + "failure.data", body.substr(0, kFailureDataBytes));
  if (decoded.ok) {
    ResultText = decoded.resultText;
    Failure = {};
    FailureText.clear();
    std::lock_guard<std::mutex> lock(gFailureMutex);
    gLastFailure = {};
    gFailedToConnect.store(false);
    return true;
  }
  LastError = decoded.error;
  // An empty body is explained by the transfer, anything else by what arrived.
  bool connect = false;
  Failure = decoded.failure;
  if (body.empty()) {
    switch (transferFailure_) {
      case TTransferFailure::Connect:
        connect = true;
        Failure = Named("Could not connect to the server.");
        break;
      case TTransferFailure::Status:
        Failure = Named("The server answered with an error (HTTP [code]).", -1, transferStatus_);
        break;
      case TTransferFailure::TooLarge:
        // The size reported is the limit, not the length of the refused answer.
        Failure = Named("The answer was larger than [size].", limits.maxBytes);
        break;
      case TTransferFailure::BadLength:
        Failure = Named("The server's answer did not match the length it announced.");
        break;
      case TTransferFailure::Deadline:
        Failure = Named("The server took too long to answer.");
        break;
      case TTransferFailure::Stalled:
        Failure = Named("The server stopped sending its answer.");
        break;
      case TTransferFailure::Cancelled:
        Failure = {};
        break;
      // The transfer named no reason, so the decoder's explanation stands.
      case TTransferFailure::None:
        break;
    }
  }
  // A cancelled call leaves no message for the reader, even when the stop came after the body had
  // arrived.
  if (Cancelled()) Failure = {};
  FailureText = FailureWords(Failure);
  std::lock_guard<std::mutex> lock(gFailureMutex);
  gLastFailure = Failure;
  gFailedToConnect.store(connect);
  return false;
}
