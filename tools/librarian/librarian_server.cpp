#include "librarian_server.h"

#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "guarded_server.h"

#include "common/bzip.h"
#include "common/escapes.h"
#include "common/files.h"
#include "veltra/online/release_manifest.h"
#include "veltra/online/rpc_codec.h"

namespace {

constexpr const char* kRpcPath = "/products/veltra/Veltra_Librarian.exe";
constexpr const char* kWebPath = "/products/Veltra/Veltra_Librarian.exe";
constexpr const char* kLibraryPrefix = "/products/Veltra/library/";
constexpr const char* kUpdatePath = "/products/veltra/update/";
constexpr const char* kTypoFile = "typos.txt";
// Answers above this are compressed; small ones are not worth it.
constexpr std::size_t kCompressAbove = 4096;
// A request carries a short item list at most; anything far larger is not ours.
constexpr std::size_t kMaxRequestData = 64 * 1024;
constexpr std::size_t kMaxItems = 2000;
constexpr int64_t kDefaultMaxSize = 200000;
constexpr int64_t kLargestMaxSize = 16 << 20;
// Files go out in blocks of this size, never whole.
constexpr std::size_t kFileBlock = 64 * 1024;

// HTTP dates (RFC 9110), always in GMT.
std::string HttpDate(std::time_t when) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

std::time_t ParseHttpDate(const std::string& text) {
  std::tm utc{};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return end && *end == '\0' ? timegm(&utc) : std::time_t(-1);
}

// Whether a conditional request already holds this version: If-None-Match decides when
// present, else If-Modified-Since when dates tell versions apart (byDate).
bool ClientHolds(const httplib::Request& req, const std::string& etag, std::time_t modified,
                 bool byDate = true) {
  if (req.has_header("If-None-Match")) {
    const std::string tags = req.get_header_value("If-None-Match");
    if (TrimBlanks(tags) == "*") return true;
    std::size_t start = 0;
    while (start < tags.size()) {
      std::size_t end = tags.find(',', start);
      if (end == std::string::npos) end = tags.size();
      std::string tag = TrimBlanks(std::string_view(tags).substr(start, end - start));
      if (tag.rfind("W/", 0) == 0) tag.erase(0, 2);
      if (tag == etag) return true;
      start = end + 1;
    }
    return false;
  }
  if (byDate && req.has_header("If-Modified-Since")) {
    const std::time_t since = ParseHttpDate(req.get_header_value("If-Modified-Since"));
    return since != std::time_t(-1) && modified <= since;
  }
  return false;
}

std::string Framed(const std::string& payload) {
  if (payload.size() > kCompressAbove || payload.compare(0, 4, "BZh9") == 0) {
    std::string packed = BzipCompress(payload);
    if (!packed.empty()) return FrameRpcAnswer(packed);
  }
  return FrameRpcAnswer(payload);
}

// Items "hash a crc" joined with "b"; nothing when one of them is malformed.
std::optional<std::vector<std::pair<uint16_t, int32_t>>> ParseItems(const std::string& list) {
  std::vector<std::pair<uint16_t, int32_t>> items;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find('b', start);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(start, end - start);
    const std::size_t a = item.find('a');
    if (a == std::string::npos) return std::nullopt;
    const int64_t hash = TextToIntDef(item.substr(0, a), -1);
    const int64_t crc = TextToIntDef(item.substr(a + 1), INT64_MIN);
    if (hash < 0 || hash > 0xFFFF || crc < INT32_MIN || crc > INT32_MAX) return std::nullopt;
    items.emplace_back(static_cast<uint16_t>(hash), static_cast<int32_t>(crc));
    if (items.size() > kMaxItems) return std::nullopt;
    start = end + 1;
  }
  return items;
}

std::string ContentTypeOf(const std::string& path) {
  const std::string ext = FileExtension(path);
  if (ext == ".gif") return "image/gif";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  if (ext == ".bmp") return "image/bmp";
  if (ext == ".htm" || ext == ".html") return "text/html";
  if (ext == ".txt") return "text/plain";
  return "application/octet-stream";
}

}  // namespace

std::optional<std::string> TAnswerCache::Find(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = index_.find(key);
  if (found == index_.end()) return std::nullopt;
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->second;
}

std::string TAnswerCache::Keep(const std::string& key, std::string answer) {
  ++made_;
  if (answer.size() > limit_ / 4) return answer;  // one huge answer would push out the rest
  std::lock_guard<std::mutex> lock(mutex_);
  if (index_.count(key)) return answer;
  entries_.emplace_front(key, answer);
  index_[key] = entries_.begin();
  bytes_ += key.size() + answer.size();
  while (bytes_ > limit_ && !entries_.empty()) {
    const auto& last = entries_.back();
    bytes_ -= last.first.size() + last.second.size();
    index_.erase(last.first);
    entries_.pop_back();
  }
  return answer;
}

TLibrarianConfig LoadLibrarianConfig(const std::string& root) {
  TLibrarianConfig config;
  config.root = WithTrailingSlash(root);
  config.key = kDefaultScrambleKey;
  std::istringstream in(ReadWholeFile(config.root + "librarian.ini"));
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = AsciiLower(TrimBlanks(line.substr(0, eq)));
    const std::string value = TrimBlanks(line.substr(eq + 1));
    if (name == "key" && !value.empty()) config.key = value;
    if (name == "version") config.appVersion = TextToIntDef(value, config.appVersion);
    if (name == "update") config.updateFile = value;
    if (name == "update_public_key") config.updatePublicKey = value;
    if (name == "public_url" && !value.empty()) config.publicUrl = WithTrailingSlash(value);
    if (name == "history_versions")
      config.historyVersions = static_cast<int>(
          std::clamp<int64_t>(TextToIntDef(value, config.historyVersions), 1, 1000));
    if (name == "typos_max_bytes")
      config.typoFileBytes = std::max<int64_t>(0, TextToIntDef(value, config.typoFileBytes));
  }
  return config;
}

TLibrarianServer::TLibrarianServer(TLibrarianConfig config)
    : config_(std::move(config)), store_(config_.root) {
  store_.SetHistoryVersions(config_.historyVersions);
}

void TLibrarianServer::Reconfigure(TLibrarianConfig config) {
  std::unique_lock lock(configMutex_);
  config_ = std::move(config);
  store_.SetHistoryVersions(config_.historyVersions);
}

void TLibrarianServer::SetAccessLog(std::FILE* log) {
  accessLog_ = log;
}

void TLibrarianServer::LogAccess(const httplib::Request& req, const httplib::Response& res,
                                 std::chrono::steady_clock::duration took) {
  // What was asked: the path, and for a call its operation and what it names (the data
  // itself is the scrambled call).
  std::string what = req.method + " " + req.path;
  if (req.has_param("data")) {
    if (auto call = DecodeRpcRequest(req.get_param_value("data"), config_.key)) {
      what += " " + call->operation;
      for (const char* name : {"language", "filepath", "filemask"})
        if (call->HasParam(name)) what += " " + std::string(name) + "=" + call->Param(name);
    } else {
      what += " (undecodable call)";
    }
  } else if (req.has_param("action")) {
    what += " action=" + req.get_param_value("action");
  }
  for (char& c : what)
    if (static_cast<unsigned char>(c) < ' ' || c == '"') c = '?';
  const std::size_t bytes = res.content_length_ > 0 ? res.content_length_ : res.body.size();
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  const double ms = std::chrono::duration<double, std::milli>(took).count();
  std::lock_guard<std::mutex> lock(logMutex_);
  std::fprintf(accessLog_, "%s %s \"%s\" %d %zu %.1fms\n", stamp, req.remote_addr.c_str(),
               what.c_str(), res.status < 0 ? 200 : res.status, bytes, ms);
  std::fflush(accessLog_);
}

// Caches may keep an answer only as long as it stays what they were sent; a call that
// changes something or answers differently each time is never kept.
bool TLibrarianServer::AnswerValidated(const httplib::Request& req, httplib::Response& res,
                                       const std::string& operation, const std::string& answer) {
  const bool list = operation == "GetLanguageList" || operation == "FetchFileList";
  const bool stable = list || operation == "FetchDocumentText" || operation == "RequestDiffSets" ||
                      operation == "FastVersionRequest";
  if (!stable || answer.ends_with("[error][rpc]")) {
    res.set_header("Cache-Control", "no-store");
    return false;
  }
  const std::string etag = "\"" + Sha256Hex(answer).substr(0, 32) + "\"";
  std::time_t modified;
  {
    // An answer dates from when this server first made it for the call, counted again
    // whenever it changes (a text put back as it was is new again).
    std::lock_guard<std::mutex> lock(logMutex_);
    if (current_.size() > 100000) current_.clear();
    auto& [tag, since] = current_[req.get_param_value("data")];
    if (tag != etag) {
      tag = etag;
      since = std::time(nullptr);
    }
    modified = since;
  }
  res.set_header("ETag", etag);
  res.set_header("Last-Modified", HttpDate(modified));
  res.set_header("Cache-Control",
                 list ? "max-age=5, must-revalidate" : "max-age=1, must-revalidate");
  // Such a date is this instance's own; another instance behind the same front, or a text
  // that changed twice within a second, could make it lie. Only the ETag decides.
  if (!ClientHolds(req, etag, modified, false)) return false;
  res.status = 304;
  return true;
}

TLibrarianServer::~TLibrarianServer() {
  Stop();
}

bool TLibrarianServer::Start(const std::string& host, int port, std::string* errorText) {
  server_ = std::make_unique<TGuardedServer>();
  server_->set_payload_max_length(kMaxRequestData);
  // Address reuse lets a restart bind while old connections linger, but unlike port
  // sharing it never lets a second server listen beside a running one.
  int listening = -1;
  server_->set_socket_options([&listening](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening = sock;
  });
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    const auto start = std::chrono::steady_clock::now();
    std::shared_lock lock(configMutex_);
    Handle(req, res);
    if (accessLog_) LogAccess(req, res, std::chrono::steady_clock::now() - start);
    return httplib::Server::HandlerResponse::Handled;
  });
  server_->set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 200;
        res.set_content(FrameRpcError("Internal error"), "text/plain");
      });
  errno = 0;
  if (port == 0) {
    port_ = server_->bind_to_any_port(host);
  } else {
    port_ = server_->bind_to_port(host, port) ? port : -1;
  }
  if (port_ <= 0) {
    const int error = errno;
    if (errorText)
      *errorText = error == EADDRINUSE
                       ? "port " + std::to_string(port) + " on " + host + " is already in use"
                       : "cannot listen on " + host + ":" + std::to_string(port) +
                             (error ? std::string(": ") + std::strerror(error) : "");
    port_ = 0;
    return false;
  }
  // httplib listens with a backlog of five: a burst of connections, idle ones included,
  // would leave everybody else's connection attempts waiting for retransmits.
  if (listening >= 0) ::listen(listening, SOMAXCONN);
  host_ = host;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A Stop that came before the accept loop ran would be lost, so wait for it.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return server_->is_running();
}

std::string TLibrarianServer::BaseUrl() const {
  return "http://" + host_ + ":" + std::to_string(port_) + "/";
}

void TLibrarianServer::Stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  if (server_) server_->Shutdown();
}

void TLibrarianServer::Wait() {
  if (thread_.joinable()) thread_.join();
}

void TLibrarianServer::Handle(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "GET" && req.method != "HEAD") {
    res.status = 405;
    res.set_content("Method not allowed\n", "text/plain");
    return;
  }
  // One range at most: a list of ranges, each as long as the file, would have a few bytes
  // of request send the file hundreds of times. A malformed header never gets this far.
  if (req.ranges.size() > 1) {
    res.status = 416;
    return;
  }
  if (req.path == kRpcPath || req.path == kWebPath) {
    if (req.has_param("type") && req.get_param_value("type") == "RPC") {
      const std::string data = req.get_param_value("data");
      if (data.size() > kMaxRequestData) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(FrameRpcError("Request too large"), "text/plain");
        return;
      }
      const std::string answer = Answer(data, req.remote_addr);
      const auto call = DecodeRpcRequest(data, config_.key);
      if (AnswerValidated(req, res, call ? call->operation : std::string(), answer)) return;
      res.set_content(answer, "text/plain");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    if (req.get_param_value("action") == "ShowErrorList") {
      ServeErrorList(res);
      return;
    }
    if (req.has_param("action")) {
      res.set_content(WebPage(req), "text/html; charset=windows-1252");
      return;
    }
    res.set_content(FrameRpcError("Bad request"), "text/plain");
    return;
  }
  if (req.path.rfind(kLibraryPrefix, 0) == 0) {
    const std::string rest = req.path.substr(std::string_view(kLibraryPrefix).size());
    const std::size_t slash = rest.find('/');
    if (slash != std::string::npos) {
      if (auto path = store_.ResolveFile(rest.substr(0, slash), rest.substr(slash + 1))) {
        ServeFile(req, *path, ContentTypeOf(*path), res);
        return;
      }
    }
  }
  if (req.path.rfind(kUpdatePath, 0) == 0 && !config_.updateFile.empty() &&
      req.path.substr(std::string_view(kUpdatePath).size()) == FileNameOf(config_.updateFile)) {
    const std::string path = config_.root + config_.updateFile;
    if (FileExists(path)) {
      ServeFile(req, path, "application/octet-stream", res);
      return;
    }
  }
  // The publisher's detached signature, beside the update; clients take no update without it.
  if (req.path.rfind(kUpdatePath, 0) == 0 && !config_.updateFile.empty() &&
      req.path.substr(std::string_view(kUpdatePath).size()) ==
          FileNameOf(config_.updateFile) + ".sig") {
    const std::string path = config_.root + config_.updateFile + ".sig";
    if (FileExists(path)) {
      res.set_content(ReadWholeFile(path), "application/octet-stream");
      return;
    }
  }
  res.status = 404;
  res.set_content("Not found\n", "text/plain");
}

void TLibrarianServer::ServeFile(const httplib::Request& req, const std::string& path,
                                 const std::string& type, httplib::Response& res) {
  auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
  const int64_t size = FileSize(path);
  struct stat st {};
  if (!*in || size < 0 || ::stat(path.c_str(), &st) != 0) {
    res.status = 404;
    res.set_content("Not found\n", "text/plain");
    return;
  }
  // The file's version is its modification time and size.
  char etag[64];
  std::snprintf(
      etag, sizeof etag, "\"%llx.%lx-%llx\"", static_cast<unsigned long long>(st.st_mtim.tv_sec),
      static_cast<unsigned long>(st.st_mtim.tv_nsec), static_cast<unsigned long long>(size));
  res.set_header("ETag", etag);
  res.set_header("Last-Modified", HttpDate(st.st_mtim.tv_sec));
  res.set_header("Cache-Control", "max-age=60, must-revalidate");
  if (req.ranges.empty() && ClientHolds(req, etag, st.st_mtim.tv_sec)) {
    res.status = 304;
    return;
  }
  // The range is sent as asked, so it must lie inside the file: "a-b" with a <= b < size,
  // "a-" with a < size, or "-n" with 0 < n <= size.
  if (req.ranges.size() == 1) {
    const auto [first, last] = req.ranges[0];
    const bool inside = first < 0 ? last > 0 && last <= size
                                  : first < size && (last < 0 || (first <= last && last < size));
    if (!inside) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
  }
  // The length is fixed when the answer starts; a file that shrinks meanwhile ends the
  // connection early rather than sending made-up bytes.
  res.set_content_provider(static_cast<std::size_t>(size), type,
                           [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             char block[kFileBlock];
                             in->seekg(static_cast<std::streamoff>(offset));
                             in->read(block,
                                      static_cast<std::streamsize>(std::min(length, sizeof block)));
                             const std::streamsize got = in->gcount();
                             if (got <= 0) return false;
                             return sink.write(block, static_cast<std::size_t>(got));
                           });
}

std::string TLibrarianServer::Answer(const std::string& data, const std::string& client) {
  std::optional<TRpcRequest> request = DecodeRpcRequest(data, config_.key);
  if (!request) return FrameRpcError("Bad request");
  const std::string& op = request->operation;
  const std::string language = TrimBlanks(request->Param("language"));

  if (op == "ping") return Framed("pong");

  if (op == "GetLanguageList") {
    std::string lines;
    for (const TLibraryInfo& info : store_.Libraries()) {
      const std::string age = std::to_string(info.age);
      const std::string record = "name=" + info.name + ";age=" + age + ";code=" + info.code;
      // A folder name the record would cut or misread cannot be offered.
      if (info.name.find_first_of("\r\n") != std::string::npos ||
          ReadRecordField(record, "name") != info.name || ReadRecordField(record, "age") != age)
        continue;
      lines += record + "\r\n";
    }
    return Framed(lines);
  }

  if (op == "FetchFileList") {
    const std::string mask = request->Param("filemask");
    uint64_t version = 0;
    std::optional<TStringArray> records = store_.FileList(language, mask, &version);
    if (!records) return FrameRpcError("Unknown library");
    const std::string key = "list\n" + language + "\n" + mask + "\n" + std::to_string(version);
    if (auto cached = answers_.Find(key)) return *cached;
    std::string lines;
    for (const std::string& r : *records) lines += r + "\r\n";
    return answers_.Keep(key, Framed(lines));
  }

  if (op == "FetchDocumentText") {
    if (!store_.LibraryFolder(language)) return FrameRpcError("Unknown library");
    std::optional<std::string> path = store_.ResolveFile(language, request->Param("filepath"));
    if (!path) return FrameRpcError("File not found");
    // The same version of a book is compressed once, however often it is asked for.
    struct stat st {};
    const bool known = ::stat(path->c_str(), &st) == 0;
    const std::string key = "text\n" + *path + "\n" + std::to_string(st.st_mtim.tv_sec) + "." +
                            std::to_string(st.st_mtim.tv_nsec) + "\n" + std::to_string(st.st_size);
    if (known)
      if (auto cached = answers_.Find(key)) return *cached;
    const std::string text = TLibraryStore::DocumentText(*path);
    store_.NoteServedText(language, *path, text);
    std::string framed = Framed(text);
    return known ? answers_.Keep(key, std::move(framed)) : framed;
  }

  if (op == "RequestDiffSets") {
    if (!store_.LibraryFolder(language)) return FrameRpcError("Unknown library");
    auto items = ParseItems(request->Param("items"));
    if (!items) return FrameRpcError("Bad item list");
    int64_t maxSize = TextToIntDef(request->Param("maxsize"), kDefaultMaxSize);
    if (maxSize <= 0) maxSize = kDefaultMaxSize;
    maxSize = std::min(maxSize, kLargestMaxSize);
    return Framed(store_.DiffSetAnswer(language, *items, static_cast<std::size_t>(maxSize)));
  }

  if (op == "FastVersionRequest") return Framed(std::to_string(config_.appVersion));

  if (op == "FetchAppUpdateData") {
    const std::string path = config_.root + config_.updateFile;
    if (config_.updateFile.empty() || !FileExists(path)) return FrameRpcError("No update offered");
    const std::string base =
        config_.publicUrl.empty() ? BaseUrl() : WithTrailingSlash(config_.publicUrl);
    const std::string address =
        base + std::string(kUpdatePath + 1) + FileNameOf(config_.updateFile);
    return Framed(std::to_string(Crc32Register(ReadWholeFile(path))) + ";" + address);
  }

  if (op == "SubmitTypo") return StoreTypo(request->Param("item"), client);

  return FrameRpcError("Unknown operation");
}

std::string TLibrarianServer::StoreTypo(const std::string& item, const std::string& client) {
  // Checked on the encoded text first, so an oversized report is never decoded.
  if (item.size() > config_.typoReportBytes * 4 / 3 + 8) return FrameRpcError("Report too large");
  std::optional<std::string> report = Base64Decode(TrimBlanks(item));
  if (!report || TrimBlanks(*report).empty()) return FrameRpcError("Bad report");
  if (report->size() > config_.typoReportBytes) return FrameRpcError("Report too large");
  // One report a line, whatever it holds.
  for (char& c : *report)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &utc);
  const std::string line = std::string(stamp) + '\t' + *report + '\n';

  std::lock_guard<std::mutex> lock(typoMutex_);
  const auto clock = std::chrono::steady_clock::now();
  if (typoClients_.size() > 10000)
    std::erase_if(typoClients_, [&](const auto& entry) {
      return clock - entry.second.start >= config_.typoWindow;
    });
  TTypoWindow& window = typoClients_[client];
  if (window.count == 0 || clock - window.start >= config_.typoWindow) window = {clock, 0};
  if (window.count >= config_.typoReportsPerWindow) return FrameRpcError("Too many reports");
  const std::string path = config_.root + kTypoFile;
  const int64_t size = std::max<int64_t>(FileSize(path), 0);
  if (size + static_cast<int64_t>(line.size()) > config_.typoFileBytes) {
    if (typoFullLogged_ == std::chrono::steady_clock::time_point{} ||
        clock - typoFullLogged_ >= std::chrono::minutes(1)) {
      typoFullLogged_ = clock;
      std::fprintf(stderr,
                   "veltra-librarian: %s holds %lld bytes, its limit; typo reports are refused\n",
                   path.c_str(), static_cast<long long>(size));
    }
    return FrameRpcError("Report not stored");
  }
  ++window.count;
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << line;
  out.flush();
  if (!out) return FrameRpcError("Report not stored");
  return Framed("ok");
}

void TLibrarianServer::ServeErrorList(httplib::Response& res) {
  // Only the newest reports, read from the end of the file, so the page stays small
  // whatever the file holds.
  std::string tail;
  {
    std::lock_guard<std::mutex> lock(typoMutex_);
    std::ifstream in(config_.root + kTypoFile, std::ios::binary);
    const int64_t size = std::max<int64_t>(FileSize(config_.root + kTypoFile), 0);
    const int64_t start = std::max<int64_t>(0, size - static_cast<int64_t>(config_.typoListBytes));
    if (in && size > 0) {
      in.seekg(start);
      tail.resize(static_cast<std::size_t>(size - start));
      in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
      tail.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
      if (start > 0) {
        const std::size_t cut = tail.find('\n');
        tail.erase(0, cut == std::string::npos ? tail.size() : cut + 1);
      }
    }
  }
  auto lines = std::make_shared<std::string>(std::move(tail));
  auto at = std::make_shared<std::size_t>(0);
  auto started = std::make_shared<bool>(false);
  res.set_chunked_content_provider(
      "text/html; charset=windows-1252",
      [lines, at, started](std::size_t, httplib::DataSink& sink) {
        std::string chunk;
        if (!*started) {
          *started = true;
          chunk =
              "<!DOCTYPE html>\n<html><head><title>Library</title></head><body>\n"
              "<h1>Reported errors</h1>\n<ul>\n";
        }
        while (*at < lines->size() && chunk.size() < kFileBlock) {
          std::size_t end = lines->find('\n', *at);
          if (end == std::string::npos) end = lines->size();
          chunk += "<li>" + EscapeHtml(std::string_view(*lines).substr(*at, end - *at)) + "</li>\n";
          *at = end + 1;
        }
        if (*at >= lines->size()) {
          chunk += "</ul>\n</body></html>\n";
          if (!sink.write(chunk.data(), chunk.size())) return false;
          sink.done();
          return true;
        }
        return sink.write(chunk.data(), chunk.size());
      });
}

std::string TLibrarianServer::WebPage(const httplib::Request& req) {
  const std::string action = req.get_param_value("action");
  std::string body;
  if (action == "SearchForBook") {
    const std::string library = req.get_param_value("language");
    const std::string words =
        AsciiLower(req.get_param_value("author") + " " + req.get_param_value("title") + " " +
                   req.get_param_value("keywords"));
    body = "<h1>Books found</h1>\n<ul>\n";
    if (auto records = store_.FileList(library, "")) {
      for (const std::string& record : *records) {
        const std::string file = ReadRecordField(record, "file");
        const std::string lower = AsciiLower(file);
        std::istringstream in(words);
        std::string word;
        bool all = true;
        while (in >> word) all = all && lower.find(word) != std::string::npos;
        if (all) body += "<li>" + EscapeHtml(file) + "</li>\n";
      }
    }
    body += "</ul>\n";
  } else {
    body = "<p>Unknown action.</p>\n";
  }
  return "<!DOCTYPE html>\n<html><head><title>Library</title></head><body>\n" + body +
         "</body></html>\n";
}
