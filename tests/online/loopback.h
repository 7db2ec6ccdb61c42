#pragma once
// Servers for the online tests, always on 127.0.0.1 and a free port: the library server
// itself, and a small misbehaving peer for the transport's failure cases.
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "librarian_server.h"
#include "test_env.h"

// 127.0.0.1 at port (0: any the system picks).
inline sockaddr_in LoopbackAddress(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A library server over a fresh root folder.
class TLoopbackLibrarian {
 public:
  explicit TLoopbackLibrarian(const std::string& root, const std::string& key = "quill") {
    TLibrarianConfig config = LoadLibrarianConfig(root);
    config.key = key;
    server = std::make_unique<TLibrarianServer>(config);
    started = server->Start("127.0.0.1", 0);
  }
  std::string RpcUrl() const { return server->BaseUrl() + "products/veltra/Veltra_Librarian.exe"; }

  std::unique_ptr<TLibrarianServer> server;
  bool started = false;
};

// A peer that answers every path with what the test sets, or stalls, or leaves out the
// Content-Length header.
class TFaultServer {
 public:
  TFaultServer() {
    svr_.Get("/fixed", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      res.set_content(body_, "text/plain");
    });
    svr_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("abc[-891568579:ok][rpc]", "text/plain");
    });
    svr_.Get("/nolength", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          const std::string body = "abc[-891568579:ok][rpc]";
          sink.write(body.data(), body.size());
        } else {
          sink.done();
        }
        return true;
      });
    });
    // Announces 50 bytes more than the body it sends, then closes the connection.
    svr_.Get("/short", [this](const httplib::Request&, httplib::Response& res) {
      std::string body;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        body = body_;
      }
      res.set_content_provider(body.size() + 50, "text/plain",
                               [body](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0 && !body.empty()) {
                                   sink.write(body.data(), body.size());
                                   return true;
                                 }
                                 return false;
                               });
    });
    // Announces 100 bytes, sends 10, then goes quiet until released.
    svr_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100, "text/plain",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) {
                                   sink.write("0123456789", 10);
                                   return true;
                                 }
                                 while (!release_.load())
                                   std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                 return false;
                               });
    });
    // Announces a terabyte and sends blocks until released.
    svr_.Get("/huge", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(std::size_t{1} << 40, "text/plain",
                               [this](size_t, size_t, httplib::DataSink& sink) {
                                 static const std::string block(65536, 'x');
                                 if (release_.load()) return false;
                                 sink.write(block.data(), block.size());
                                 return true;
                               });
    });
    // The body in blocks of 8 KiB every 50 ms: slow, but a useful rate all along.
    svr_.Get("/steady", [this](const httplib::Request&, httplib::Response& res) {
      std::string body;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        body = body_;
      }
      res.set_content_provider(
          body.size(), "text/plain", [this, body](size_t offset, size_t, httplib::DataSink& sink) {
            if (release_.load()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const std::size_t n = std::min<std::size_t>(8192, body.size() - offset);
            sink.write(body.data() + offset, n);
            return true;
          });
    });
    // One byte of 100 every half second: never quiet long enough for a lag time-out.
    svr_.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100, "text/plain", [this](size_t, size_t, httplib::DataSink& sink) {
        for (int i = 0; i < 25 && !release_.load(); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (release_.load()) return false;
        sink.write("x", 1);
        return true;
      });
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    // stop() before the loop runs would be lost.
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TFaultServer() {
    release_.store(true);
    svr_.stop();
    thread_.join();
  }
  void SetBody(std::string body) {
    std::lock_guard<std::mutex> lock(mutex_);
    body_ = std::move(body);
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }

 private:
  httplib::Server svr_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::string body_;
  std::atomic<bool> release_{false};
};

// A raw peer that answers every connection with "100 Continue" again and again.
class TContinuePeer {
 public:
  TContinuePeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = LoopbackAddress(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      pollfd p{fd_, POLLIN, 0};
      while (!stop_.load()) {
        if (::poll(&p, 1, 50) <= 0) continue;
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        const char line[] = "HTTP/1.1 100 Continue\r\n\r\n";
        // Bounded, so that a client without a deadline still ends, some nine seconds on.
        for (int i = 0; i < 30 && !stop_.load(); ++i) {
          if (::send(c, line, sizeof line - 1, MSG_NOSIGNAL) <= 0) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        ::close(c);
      }
    });
  }
  ~TContinuePeer() {
    stop_.store(true);
    thread_.join();
    ::close(fd_);
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
