#pragma once
// The library server: answers the client's calls over HTTP and serves library files.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "library_store.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

struct TLibrarianConfig {
  std::string root;          // one folder per library
  std::string key;           // request scrambling key
  int64_t appVersion = 218;  // newest application version offered
  std::string updateFile;    // file below root offered as the application update
};

// Settings from "<root>/librarian.ini" (key=, version=, update=) over the defaults.
TLibrarianConfig LoadLibrarianConfig(const std::string& root);

class TLibrarianServer {
 public:
  explicit TLibrarianServer(TLibrarianConfig config);
  ~TLibrarianServer();

  // Binds (port 0: any free port) and serves on a thread of its own.
  bool Start(const std::string& host, int port);
  int Port() const { return port_; }
  std::string BaseUrl() const;  // "http://host:port/"
  void Stop();
  // Blocks until Stop (from another thread or a signal handler's helper).
  void Wait();

  TLibraryStore& Store() { return store_; }

  // The answer (framed) to one decoded call; public for tests that skip HTTP.
  std::string Answer(const std::string& data, const std::string& host);

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);
  void ServeLibraryFile(const std::string& rest, httplib::Response& res);
  std::string WebPage(const httplib::Request& req);

  TLibrarianConfig config_;
  TLibraryStore store_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string host_;
  int port_ = 0;
  std::mutex typoMutex_;
};
