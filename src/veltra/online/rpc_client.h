#pragma once
// The library server's transport: one HTTP GET per call, the answer received on a worker
// thread while the calling (user-interface) thread polls.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "veltra/online/rpc_codec.h"

class TlxRPCClient;
using TRpcProgressEvent = std::function<void(TlxRPCClient& sender)>;

// Appends line + "\n" to the file of that name in the program folder (both created when
// missing).
void AppendLogLine(const std::string& line, const std::string& fileName);

// Process-wide record of the protocol's last call, shared by every client.
// Start of the most recent call as days since 30 December 1899 (0 before the first call).
double LastRequestTime();
// Whether the most recent call got an answer in the protocol's framing.
bool ServerAnswered();
// Current local time in the same day count as LastRequestTime.
double NowAsDateTime();

// The most a server can make the client hold in memory for one answer.
inline constexpr int64_t kMaxRpcBodySize = int64_t{512} << 20;

// Bounds of one transfer, so that no server can keep it going for ever.
struct TTransferLimits {
  int lowSpeedBytes = 32;    // fewer bytes a second than this ...
  int lowSpeedSeconds = 60;  // ... for this long ends the transfer
  // Past this the transfer goes on only while the last five seconds brought usefulBytes a
  // second; hardSeconds ends it whatever arrives.
  int deadlineSeconds = 60;
  int usefulBytes = 4096;
  int hardSeconds = 1800;
  int64_t maxBytes = kMaxRpcBodySize;    // the largest body taken; a larger one is refused
  int64_t maxText = int64_t{256} << 20;  // the largest answer once unpacked
};
// The setting "Online Time Limit" (seconds, default 60) as the deadline of every call.
int OnlineTimeLimitSetting();

// Why a transfer gave nothing.
enum class TTransferFailure {
  None,
  Connect,
  Status,
  TooLarge,
  BadLength,  // no Content-Length, or more bytes than it announced
  Deadline,
  Stalled,
  Cancelled
};

// What the reader is told of the last failed call of the process, nothing after a call that
// succeeded (FailureWords makes the words: English, or translated); and whether it failed to
// reach the server at all, the one case where a firewall may be to blame.
TCallFailure LastCallFailureMessage();
// The same in English words.
std::string LastCallFailure();
bool LastCallFailedToConnect();
// For a reachability probe that found no server before any call was made.
void NoteConnectFailure();

// One HTTP GET on a thread of its own, started by the constructor. The body is accepted
// only up to the announced Content-Length; a response without one, or one announcing more
// than the client will hold, fails.
class TDownloadFileThread {
 public:
  explicit TDownloadFileThread(std::string url, TTransferLimits limits = {});
  // Abandons a transfer still running: it is told to stop and frees its own memory when
  // it has ended; nothing of this object is touched afterwards.
  ~TDownloadFileThread();
  TDownloadFileThread(const TDownloadFileThread&) = delete;
  TDownloadFileThread& operator=(const TDownloadFileThread&) = delete;

  const std::string& URL() const { return url_; }
  bool Running() const;
  bool Succeeded() const;  // meaningful once Running() is false
  int64_t ContentLength() const;
  int64_t BytesRead() const;
  int Percent() const;
  std::chrono::steady_clock::time_point LastActivity() const;
  void SetLastActivityNow();
  // The body; valid once Running() is false.
  const std::string& Data() const;
  // Asks the transfer to stop; a pending read returns at once.
  void Terminate();
  // Blocks until the transfer has ended.
  void WaitFor();
  // Meaningful once Running() is false.
  TTransferFailure Failure() const;
  int StatusCode() const;

  struct TState;

 private:
  std::string url_;
  std::shared_ptr<TState> state_;
};

class TlxRPCClient {
 public:
  // cancelToken: the stop token of the online work this client belongs to; every call polls
  // it and ends once stop is requested. None: only Cancel stops a call.
  TlxRPCClient(std::string serverUrl, TRpcProgressEvent onProgress, std::string scrambleKey,
               std::stop_token cancelToken = {});
  virtual ~TlxRPCClient();
  TlxRPCClient(const TlxRPCClient&) = delete;
  TlxRPCClient& operator=(const TlxRPCClient&) = delete;

  std::string ScrambleKey;
  std::string ServerUrl;
  int lagTimeout = 0;      // seconds without answer data before giving up; 0 waits for ever
  TTransferLimits limits;  // the deadline from the setting
  std::string LastError;
  TCallFailure Failure;     // what the reader is told of the last failure
  std::string FailureText;  // the same in English words
  std::string ResultText;
  int Percent = 0;
  int64_t TotalSize = -1;
  int32_t ReceivedCrc = 0;
  TRpcProgressEvent OnProgress;

  // One request. True when the answer passed its check value (ResultText holds it);
  // otherwise LastError says why. Names and values pair up and must be equally many.
  bool CallRemote(std::string_view operation, const std::vector<std::string>& names,
                  const std::vector<TRpcValue>& values);
  // One GET with the waiting loop; empty text on failure, time-out or cancellation.
  std::string HttpGetWithTimeout(const std::string& url);
  // Stops this client's call in progress; the next call starts afresh.
  void Cancel();
  // Whether the call in progress or the last one was cancelled.
  bool Cancelled() const;

 private:
  void Progress();

  TTransferFailure transferFailure_ = TTransferFailure::None;
  int transferStatus_ = 0;
  std::stop_token cancelToken_;
  std::atomic<bool> cancelled_{false};
};
