#pragma once
// The library server: answers the client's calls over HTTP and serves library files.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "library_store.h"

struct MHD_Daemon;
struct MHD_Connection;
struct TLibrarianRequest;
struct TLibrarianResponse;

// What one client may hold of the server. Connections are served by a few event-driven
// threads, so a slow reader holds a connection, not a thread; these bound the rest.
struct TServerLimits {
  // From accept, or from the end of the last answer, to the end of the next headers.
  std::chrono::milliseconds headerTime{5000};
  int inactivitySeconds = 10;  // longest pause of a client while it sends or reads
  // An answer may take answerFloorSeconds plus one second for every minRateBytes it holds;
  // a client reading slower than that is dropped.
  int answerFloorSeconds = 30;
  int64_t minRateBytes = 8192;
  // Past these, a new connection pushes out the one that has been idle longest (of its
  // address, or of all); with none idle it is refused.
  std::size_t maxIdle = 4096;
  std::size_t maxPerAddress = 256;
  std::size_t maxConnections = 8192;
  std::size_t connectionMemory = 32 * 1024;  // request line, headers and send buffer
  std::size_t threads = 0;                   // 0: one per core, at least two
};

struct TLibrarianConfig {
  std::string root;             // one folder per library
  std::string key;              // request scrambling key
  int64_t appVersion = 218;     // newest application version offered
  std::string updateFile;       // file below root offered as the application update
  std::string updatePublicKey;  // the key its signed manifest must verify under
  // The address clients reach this server at ("https://books.example/"); the update address
  // is built from it, else from the bound address, never from what a request claims.
  std::string publicUrl;
  int historyVersions = 8;  // kept per document, oldest dropped first
  // Typo reports: the longest one, how many one client address may send per window, and
  // how large typos.txt may grow before reports are refused.
  std::size_t typoReportBytes = 4096;
  int typoReportsPerWindow = 20;
  std::chrono::seconds typoWindow{600};
  int64_t typoFileBytes = int64_t{32} << 20;
  std::size_t typoListBytes = 256 * 1024;  // newest reports shown by ShowErrorList
  TServerLimits limits;
};

// Settings from "<root>/librarian.ini" (key=, version=, update=, update_public_key=,
// public_url=, history_versions=, typos_max_bytes= and the connection limits) over the
// defaults. A limit that is not a whole number, or is zero or less, is not taken and one too
// large is clamped; problems gets a line naming the key for each.
TLibrarianConfig LoadLibrarianConfig(const std::string& root,
                                     std::vector<std::string>* problems = nullptr);

// Finished answers by what they were made from, newest use first, within a byte bound.
class TAnswerCache {
 public:
  explicit TAnswerCache(std::size_t limit) : limit_(limit) {}
  std::optional<std::string> Find(const std::string& key);
  // Keeps the answer (unless it alone would take a quarter of the bound) and returns it.
  std::string Keep(const std::string& key, std::string answer);
  // Answers handed to Keep, kept or not.
  int Made() const { return made_.load(); }

 private:
  std::size_t limit_;
  std::size_t bytes_ = 0;
  std::atomic<int> made_{0};
  std::mutex mutex_;
  std::list<std::pair<std::string, std::string>> entries_;
  std::map<std::string, std::list<std::pair<std::string, std::string>>::iterator> index_;
};

class TLibrarianServer {
 public:
  explicit TLibrarianServer(TLibrarianConfig config);
  ~TLibrarianServer();

  // Binds (port 0: any free port) and serves on a thread of its own. A port already in use
  // is refused (errorText says so), never shared.
  bool Start(const std::string& host, int port, std::string* errorText = nullptr);
  int Port() const { return port_; }
  std::string BaseUrl() const;  // "http://host:port/"
  void Stop();
  // Blocks until Stop (from another thread or a signal handler's helper).
  void Wait();

  TLibraryStore& Store() { return store_; }
  // File lists and document answers built so far (not taken from the cache).
  int AnswersMade() const { return answers_.Made(); }

  // Before Start.
  void SetLimits(const TServerLimits& limits) { limits_ = limits; }
  // For tests and measurements: connections waiting for a request, answers being sent.
  std::size_t IdleConnections();
  std::size_t AnswersSending();

  // Takes new settings (over the same root) between requests: SIGHUP's reread of
  // librarian.ini. Connections are kept: the limits the HTTP library was started with, and a
  // raised per-address limit, wait for the next start; their keys are returned.
  std::vector<std::string> Reconfigure(TLibrarianConfig config);

  // One line per request (time, client, request, status, bytes, duration) to log, which
  // must outlive the server; null (the default) for none. Set before Start.
  void SetAccessLog(std::FILE* log);

  // The answer (framed) to one decoded call from a client address; public for tests that
  // skip HTTP.
  std::string Answer(const std::string& data, const std::string& client);

 private:
  struct TConnection;
  // Called by the HTTP library's threads.
  void Opened(MHD_Connection* connection, void** context);
  void Closed(void* context);
  void RequestLine(MHD_Connection* connection, std::size_t uriBytes);
  void Finished(MHD_Connection* connection);
  bool Respond(MHD_Connection* connection, const char* url, const char* method);
  // Under connectionsMutex_.
  void Drop(TConnection& connection);
  bool DropOldestIdle(const std::string* address);
  void Sweep();

  void Handle(const TLibrarianRequest& req, TLibrarianResponse& res);
  void ServeFile(const TLibrarianRequest& req, const std::string& path, const std::string& type,
                 TLibrarianResponse& res);
  std::string WebPage(const TLibrarianRequest& req);
  void ServeErrorList(TLibrarianResponse& res);
  std::string StoreTypo(const std::string& item, const std::string& client);
  // Sets the caching headers of a call's answer; true when it was answered 304.
  bool AnswerValidated(const TLibrarianRequest& req, TLibrarianResponse& res,
                       const std::string& operation, const std::string& answer);
  void LogAccess(const TLibrarianRequest& req, const TLibrarianResponse& res,
                 std::chrono::steady_clock::duration took);

  TLibrarianConfig config_;
  std::shared_mutex configMutex_;  // held shared by every request, whole by Reconfigure
  TLibraryStore store_;
  TAnswerCache answers_{std::size_t{64} << 20};
  TServerLimits limits_;   // under connectionsMutex_ once started
  TServerLimits started_;  // as the HTTP library was started
  MHD_Daemon* daemon_ = nullptr;
  std::mutex connectionsMutex_;
  std::list<TConnection> connections_;
  std::map<std::string, std::size_t> perAddress_;
  std::size_t idle_ = 0;
  std::thread sweeper_;
  std::mutex stopMutex_;
  std::condition_variable stopChanged_;
  bool stopping_ = false;
  std::string host_;
  int port_ = 0;
  std::mutex typoMutex_;
  struct TTypoWindow {
    std::chrono::steady_clock::time_point start;
    int count = 0;
  };
  std::map<std::string, TTypoWindow> typoClients_;
  std::chrono::steady_clock::time_point typoFullLogged_{};
  std::FILE* accessLog_ = nullptr;
  std::mutex logMutex_;
  // Each call's answer as last made (its ETag) and since when.
  std::map<std::string, std::pair<std::string, std::time_t>> current_;
};
