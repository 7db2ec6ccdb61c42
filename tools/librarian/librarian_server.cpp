#include "librarian_server.h"

#include <httplib.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "common/bzip.h"
#include "common/files.h"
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

std::string Framed(const std::string& payload) {
  if (payload.size() > kCompressAbove || payload.compare(0, 4, "BZh9") == 0) {
    std::string packed = BzipCompress(payload);
    if (!packed.empty()) return FrameRpcAnswer(packed);
  }
  return FrameRpcAnswer(payload);
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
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
  }
  return config;
}

TLibrarianServer::TLibrarianServer(TLibrarianConfig config)
    : config_(std::move(config)), store_(config_.root) {}

TLibrarianServer::~TLibrarianServer() {
  Stop();
}

bool TLibrarianServer::Start(const std::string& host, int port) {
  server_ = std::make_unique<httplib::Server>();
  server_->set_payload_max_length(kMaxRequestData);
  server_->set_read_timeout(10, 0);
  server_->set_write_timeout(10, 0);
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    Handle(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  server_->set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 200;
        res.set_content(FrameRpcError("Internal error"), "text/plain");
      });
  if (port == 0) {
    port_ = server_->bind_to_any_port(host);
    if (port_ <= 0) return false;
  } else {
    if (!server_->bind_to_port(host, port)) return false;
    port_ = port;
  }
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
  if (req.path == kRpcPath || req.path == kWebPath) {
    if (req.has_param("type") && req.get_param_value("type") == "RPC") {
      const std::string data = req.get_param_value("data");
      res.set_content(data.size() > kMaxRequestData ? FrameRpcError("Request too large")
                                                    : Answer(data, req.get_header_value("Host")),
                      "text/plain");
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
    ServeLibraryFile(req.path.substr(std::string_view(kLibraryPrefix).size()), res);
    return;
  }
  if (req.path.rfind(kUpdatePath, 0) == 0 && !config_.updateFile.empty() &&
      req.path.substr(std::string_view(kUpdatePath).size()) == FileNameOf(config_.updateFile)) {
    const std::string path = config_.root + config_.updateFile;
    if (FileExists(path)) {
      res.set_content(ReadWholeFile(path), "application/octet-stream");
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

void TLibrarianServer::ServeLibraryFile(const std::string& rest, httplib::Response& res) {
  const std::size_t slash = rest.find('/');
  std::optional<std::string> path;
  if (slash != std::string::npos)
    path = store_.ResolveFile(rest.substr(0, slash), rest.substr(slash + 1));
  if (!path) {
    res.status = 404;
    res.set_content("Not found\n", "text/plain");
    return;
  }
  res.set_content(ReadWholeFile(*path), ContentTypeOf(*path));
}

std::string TLibrarianServer::Answer(const std::string& data, const std::string& host) {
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
    std::optional<TStringArray> records = store_.FileList(language, request->Param("filemask"));
    if (!records) return FrameRpcError("Unknown library");
    std::string lines;
    for (const std::string& r : *records) lines += r + "\r\n";
    return Framed(lines);
  }

  if (op == "FetchDocumentText") {
    if (!store_.LibraryFolder(language)) return FrameRpcError("Unknown library");
    std::optional<std::string> path = store_.ResolveFile(language, request->Param("filepath"));
    if (!path) return FrameRpcError("File not found");
    const std::string text = TLibraryStore::DocumentText(*path);
    store_.NoteServedText(language, *path, text);
    return Framed(text);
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
    const std::string address = "http://" +
                                (host.empty() ? host_ + ":" + std::to_string(port_) : host) +
                                kUpdatePath + FileNameOf(config_.updateFile);
    return Framed(std::to_string(Crc32Register(ReadWholeFile(path))) + ";" + address);
  }

  if (op == "SubmitTypo") {
    std::optional<std::string> report = Base64Decode(TrimBlanks(request->Param("item")));
    if (!report || TrimBlanks(*report).empty()) return FrameRpcError("Bad report");
    // One report a line, whatever it holds.
    for (char& c : *report)
      if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &utc);
    std::lock_guard<std::mutex> lock(typoMutex_);
    std::ofstream out(config_.root + kTypoFile, std::ios::binary | std::ios::app);
    out << stamp << '\t' << *report << '\n';
    out.flush();
    if (!out) return FrameRpcError("Report not stored");
    return Framed("ok");
  }

  return FrameRpcError("Unknown operation");
}

std::string TLibrarianServer::WebPage(const httplib::Request& req) {
  const std::string action = req.get_param_value("action");
  std::string body;
  if (action == "ShowErrorList") {
    body = "<h1>Reported errors</h1>\n<ul>\n";
    std::lock_guard<std::mutex> lock(typoMutex_);
    std::istringstream in(ReadWholeFile(config_.root + kTypoFile));
    std::string line;
    while (std::getline(in, line)) body += "<li>" + HtmlEscape(line) + "</li>\n";
    body += "</ul>\n";
  } else if (action == "SearchForBook") {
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
        if (all) body += "<li>" + HtmlEscape(file) + "</li>\n";
      }
    }
    body += "</ul>\n";
  } else {
    body = "<p>Unknown action.</p>\n";
  }
  return "<!DOCTYPE html>\n<html><head><title>Library</title></head><body>\n" + body +
         "</body></html>\n";
}
