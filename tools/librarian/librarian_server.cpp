/*
 * Answers HTTP requests for a library of documents: scrambled calls, web pages, library files and
 * an application update. Start binds the socket and hands it to libmicrohttpd, whose threads
 * report each connection's opening, request line, completion and closing through callbacks.
 * Respond builds a request, lets Handle fill a response under a shared lock on the configuration,
 * and queues it. The connection table under connectionsMutex_ holds the idle and per-address
 * counts, and a sweeper thread shuts connections that miss a deadline. Stop must join the sweeper
 * before it ends the daemon, because closing a connection frees its table entry.
 */
#include "librarian_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "common/bzip.h"
#include "common/escapes.h"
#include "common/files.h"
#include "veltra/online/release_manifest.h"
#include "veltra/online/rpc_codec.h"

// One request as the handlers see it; headers and parameters are read from the connection.
struct TLibrarianRequest {
  // Borrowed from the library: each header or parameter read goes back to it, so a request can be
  // used only while its handler call runs.
  MHD_Connection* connection = nullptr;
  std::string method, path, remoteAddr;
  // Byte ranges asked for: first and last, -1 where the header leaves one out ("-n": the
  // last n bytes, as first -1 and last n).
  std::vector<std::pair<int64_t, int64_t>> ranges;
  // Set by Respond when the Range header does not parse; ranges is emptied then, and Handle
  // answers 416 as it does for several ranges.
  bool badRange = false;

  // True also for a header sent with an empty value. Header alone cannot tell that from a missing
  // one, since both give an empty string.
  bool HasHeader(const char* name) const { return Lookup(MHD_HEADER_KIND, name).has_value(); }
  std::string Header(const char* name) const {
    return Lookup(MHD_HEADER_KIND, name).value_or(std::string());
  }
  bool HasParam(const char* name) const { return Lookup(MHD_GET_ARGUMENT_KIND, name).has_value(); }
  std::string Param(const char* name) const {
    return Lookup(MHD_GET_ARGUMENT_KIND, name).value_or(std::string());
  }

 private:
  // Gives nullopt when the name is absent and an empty string when it came without a value, as in
  // "?type" with no equals sign. The value is copied by its length, so a zero byte inside it does
  // not cut it.
  std::optional<std::string> Lookup(MHD_ValueKind kind, const char* name) const {
    const char* value = nullptr;
    std::size_t size = 0;
    if (MHD_lookup_connection_value_n(connection, kind, name, std::strlen(name), &value, &size) !=
        MHD_YES)
      return std::nullopt;
    return value ? std::string(value, size) : std::string();
  }
};

// An answer: its body, or bytes of an open file.
struct TLibrarianResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string type;
  std::string body;
  // An open descriptor makes this a file answer: body is then ignored, and offset and length
  // choose the bytes sent. The response owns it until the library takes it over.
  int fd = -1;
  uint64_t offset = 0, length = 0;

  TLibrarianResponse() = default;
  // Copying is ruled out because two responses holding one descriptor would both close it.
  TLibrarianResponse(const TLibrarianResponse&) = delete;
  TLibrarianResponse& operator=(const TLibrarianResponse&) = delete;
  ~TLibrarianResponse() {
    if (fd >= 0) ::close(fd);
  }
  // Adds without replacing, so a name set twice goes out twice. Code that changes its mind has to
  // clear headers first, as the catch block in Respond does.
  void SetHeader(const std::string& name, const std::string& value) {
    headers.emplace_back(name, value);
  }
  void SetContent(std::string content, const std::string& contentType) {
    body = std::move(content);
    type = contentType;
  }
  // Used for the access log and the sending deadline. It is right only until Respond moves the
  // body or gives the descriptor away.
  uint64_t Bytes() const { return fd >= 0 ? length : body.size(); }
};

namespace {

// This path and the next differ only in the case of one letter. Paths are compared exactly, so
// Handle tests both, and either one takes calls as well as web actions.
constexpr const char* kRpcPath = "/products/veltra/Veltra_Librarian.exe";
constexpr const char* kWebPath = "/products/Veltra/Veltra_Librarian.exe";
constexpr const char* kLibraryPrefix = "/products/Veltra/library/";
constexpr const char* kUpdatePath = "/products/veltra/update/";
constexpr const char* kTypoFile = "typos.txt";
// Answers above this are compressed; small ones are not worth it.
constexpr std::size_t kCompressAbove = 4096;
// A request carries a short item list at most; anything far larger is not ours.
constexpr std::size_t kMaxRequestData = 64 * 1024;
// The longest request target taken, as sent (before any decoding).
constexpr std::size_t kMaxRequestTarget = 8192;
constexpr std::size_t kMaxItems = 2000;
constexpr int64_t kDefaultMaxSize = 200000;
constexpr int64_t kLargestMaxSize = 16 << 20;

// HTTP dates (RFC 9110), always in GMT.
std::string HttpDate(std::time_t when) {
  // For time 0 this gives "Thu, 01 Jan 1970 00:00:00 GMT". Day and month names follow the process
  // locale, so the text is valid HTTP only while that locale has the English names of "C".
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

// Takes just the form HttpDate writes and gives -1 for anything else, trailing text included.
// timegm reads the fields as UTC; mktime would shift them by the local zone.
std::time_t ParseHttpDate(const std::string& text) {
  std::tm utc{};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return end && *end == '\0' ? timegm(&utc) : std::time_t(-1);
}

// Whether a conditional request already holds this version: If-None-Match decides when
// present, else If-Modified-Since when dates tell versions apart (byDate).
bool ClientHolds(const TLibrarianRequest& req, const std::string& etag, std::time_t modified,
                 bool byDate = true) {
  if (req.HasHeader("If-None-Match")) {
    const std::string tags = req.Header("If-None-Match");
    if (TrimBlanks(tags) == "*") return true;
    // Walks the comma-separated tags. With the list W/"x", "y" the first pass compares "x" with
    // its weak mark removed, and the second compares "y" after its blank is trimmed.
    std::size_t start = 0;
    while (start < tags.size()) {
      std::size_t end = tags.find(',', start);
      if (end == std::string::npos) end = tags.size();
      std::string tag = TrimBlanks(std::string_view(tags).substr(start, end - start));
      if (tag.rfind("W/", 0) == 0) tag.erase(0, 2);
      if (tag == etag) return true;
      start = end + 1;
    }
    // A tag list that does not match settles the matter: the date is not looked at, even if it
    // would say the client is up to date.
    return false;
  }
  if (byDate && req.HasHeader("If-Modified-Since")) {
    const std::time_t since = ParseHttpDate(req.Header("If-Modified-Since"));
    // Both times are whole seconds, so an equal date counts as held. An unreadable date is treated
    // as no condition, and the full answer goes out.
    return since != std::time_t(-1) && modified <= since;
  }
  return false;
}

// Packs payloads above kCompressAbove, and also short ones that begin with the bzip2 mark, so that
// plain text which looks compressed does not go out as it is. If compression yields nothing, the
// payload is framed unpacked.
std::string Framed(const std::string& payload) {
  if (payload.size() > kCompressAbove || payload.compare(0, 4, "BZh9") == 0) {
    std::string packed = BzipCompress(payload);
    if (!packed.empty()) return FrameRpcAnswer(packed);
  }
  return FrameRpcAnswer(payload);
}

// Items "hash a crc" joined with "b"; nothing when one of them is malformed.
std::optional<std::vector<std::pair<uint16_t, int32_t>>> ParseItems(const std::string& list) {
  // "12a-5b7a9" becomes (12, -5) and (7, 9): decimal numbers hold neither letter, so both can
  // serve as separators. An empty list gives an empty vector, and one trailing "b" is accepted,
  // but an empty item between two separators is malformed.
  std::vector<std::pair<uint16_t, int32_t>> items;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find('b', start);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(start, end - start);
    const std::size_t a = item.find('a');
    if (a == std::string::npos) return std::nullopt;
    // The fallbacks lie outside the accepted ranges, so text that is not a number is refused
    // below. For the crc -1 would be a valid value, hence INT64_MIN.
    const int64_t hash = TextToIntDef(item.substr(0, a), -1);
    const int64_t crc = TextToIntDef(item.substr(a + 1), INT64_MIN);
    if (hash < 0 || hash > 0xFFFF || crc < INT32_MIN || crc > INT32_MAX) return std::nullopt;
    items.emplace_back(static_cast<uint16_t>(hash), static_cast<int32_t>(crc));
    // Checked after the append: 2000 items pass and the 2001st refuses the whole list, before more
    // memory is spent on it.
    if (items.size() > kMaxItems) return std::nullopt;
    start = end + 1;
  }
  return items;
}

std::string ContentTypeOf(const std::string& path) {
  // The comparisons expect the extension with its dot and in lower case; anything else gets the
  // generic type at the end.
  const std::string ext = FileExtension(path);
  if (ext == ".gif") return "image/gif";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  if (ext == ".bmp") return "image/bmp";
  if (ext == ".htm" || ext == ".html") return "text/html";
  if (ext == ".txt") return "text/plain";
  return "application/octet-stream";
}

// A Range header: "bytes=" and ranges "a-b", "a-" or "-n" separated by commas; false when
// it is anything else.
bool ParseRanges(std::string_view header, std::vector<std::pair<int64_t, int64_t>>& ranges) {
  // "bytes=0-99, -5" yields (0, 99) and (-1, 5). On failure the ranges already read stay in the
  // vector, so the caller has to clear it, as Respond does.
  constexpr std::string_view kUnit = "bytes=";
  if (header.substr(0, kUnit.size()) != kUnit) return false;
  header.remove_prefix(kUnit.size());
  auto number = [](std::string_view digits, int64_t& value) {
    // Eighteen digits stay below 10^18, well inside int64_t, so the sum in the loop cannot
    // overflow.
    if (digits.empty() || digits.size() > 18) return false;
    value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    return true;
  };
  while (true) {
    const std::size_t comma = header.find(',');
    std::string_view range = header.substr(0, comma);
    // Blanks are dropped around a range but not around its dash: in "0 - 5" the blank reaches the
    // digit check and the header is refused.
    while (!range.empty() && (range.front() == ' ' || range.front() == '\t'))
      range.remove_prefix(1);
    while (!range.empty() && (range.back() == ' ' || range.back() == '\t')) range.remove_suffix(1);
    // The first dash splits the range. "-5-6" thus becomes an open start and the end "5-6", which
    // the digit check refuses; an empty piece, as after a trailing comma, has no dash and fails
    // here.
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos) return false;
    int64_t first = -1, last = -1;
    const std::string_view from = range.substr(0, dash), to = range.substr(dash + 1);
    if (!from.empty() && !number(from, first)) return false;
    if (!to.empty() && !number(to, last)) return false;
    if (from.empty() && to.empty()) return false;
    // "9-5" is refused, while "5-5" is one byte. Whether a range fits the file is left to
    // ServeFile, which knows the size.
    if (first >= 0 && last >= 0 && first > last) return false;
    ranges.emplace_back(first, last);
    if (comma == std::string_view::npos) return true;
    header.remove_prefix(comma + 1);
  }
}

// Gives an empty string for a null address or another family. Connections without a readable
// address therefore share one per-address count.
std::string AddressText(const sockaddr* addr) {
  char text[INET6_ADDRSTRLEN] = "";
  if (addr && addr->sa_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
  else if (addr && addr->sa_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, text,
                sizeof text);
  return text;
}

}  // namespace

std::optional<std::string> TAnswerCache::Find(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = index_.find(key);
  if (found == index_.end()) return std::nullopt;
  // A hit moves the entry to the front, so the back holds the least recently used. Splicing keeps
  // list iterators valid, so index_ needs no update; the answer is copied while the lock is still
  // held.
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->second;
}

// Returns the answer whether or not it was kept, so callers can pass the result straight on. made_
// counts also the answers that are too large to keep or already there.
std::string TAnswerCache::Keep(const std::string& key, std::string answer) {
  ++made_;
  if (answer.size() > limit_ / 4) return answer;  // one huge answer would push out the rest
  std::lock_guard<std::mutex> lock(mutex_);
  // Another thread may have built the same answer since this one's Find missed. A second entry
  // would leave the first in the list with no index pointing to it.
  if (index_.count(key)) return answer;
  entries_.emplace_front(key, answer);
  index_[key] = entries_.begin();
  // Key and answer sizes are added here and taken off in the same way on eviction; the two sums
  // must match or bytes_ would drift away from the real contents.
  bytes_ += key.size() + answer.size();
  while (bytes_ > limit_ && !entries_.empty()) {
    const auto& last = entries_.back();
    bytes_ -= last.first.size() + last.second.size();
    // The index entry goes first, because last refers into the node that pop_back destroys.
    index_.erase(last.first);
    entries_.pop_back();
  }
  return answer;
}

namespace {

// A limit from librarian.ini: a whole number from 1 to most, else a line in problems.
template <typename T>
void ReadLimit(const std::string& name, const std::string& value, int64_t most, T& limit,
               std::vector<std::string>* problems) {
  // from_chars leaves n at 0 when the number does not fit, which is why the checks below ask
  // tooLarge before they trust n. It takes no leading blank or plus sign, so "+5" is refused.
  int64_t n = 0;
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, n);
  // A number too long for int64_t is treated like one above most and lowered to it; a huge
  // negative one falls into the refused case instead.
  const bool tooLarge = error == std::errc::result_out_of_range && !value.starts_with('-');
  std::string problem;
  // Refuses empty text, "12x" (stop is short of the end) and "0", and leaves limit as it was. With
  // most = 256, "300" instead goes to the next branch and sets 256.
  if ((error != std::errc() && !tooLarge) || stop != end || (!tooLarge && n < 1)) {
    // 0 stands for a default chosen at start (threads: one per core).
    const int64_t kept = static_cast<int64_t>(limit);
    problem = name + "=" + value + " is not a whole number from 1 to " + std::to_string(most) +
              "; " + (kept == 0 ? std::string("the default") : std::to_string(kept)) + " taken";
  } else if (tooLarge || n > most) {
    limit = static_cast<T>(most);
    problem = name + "=" + value + " is more than " + std::to_string(most) + "; " +
              std::to_string(most) + " taken";
  } else {
    limit = static_cast<T>(n);
  }
  // Without a list the limits are still applied and lowered; just the messages are lost.
  if (!problem.empty() && problems) problems->push_back(problem);
}

}  // namespace

// Starts from the defaults and lets each known line change one setting, a later line overriding an
// earlier one. Lines without "=" and unknown names are passed over without a message.
TLibrarianConfig LoadLibrarianConfig(const std::string& root, std::vector<std::string>* problems) {
  TLibrarianConfig config;
  config.root = WithTrailingSlash(root);
  config.key = kDefaultScrambleKey;
  std::istringstream in(ReadWholeFile(config.root + "librarian.ini"));
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first "=", so a value may hold further ones, as Base64 padding does.
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = AsciiLower(TrimBlanks(line.substr(0, eq)));
    const std::string value = TrimBlanks(line.substr(eq + 1));
    if (name == "key" && !value.empty()) config.key = value;
    if (name == "version") config.appVersion = TextToIntDef(value, config.appVersion);
    // An empty value is taken as it is and means that no update is offered; Handle and Answer both
    // test for it.
    if (name == "update") config.updateFile = value;
    if (name == "update_public_key") config.updatePublicKey = value;
    if (name == "public_url" && !value.empty()) config.publicUrl = WithTrailingSlash(value);
    if (name == "history_versions")
      config.historyVersions = static_cast<int>(
          std::clamp<int64_t>(TextToIntDef(value, config.historyVersions), 1, 1000));
    // 0 is allowed and refuses each typo report, since a single line already exceeds it.
    if (name == "typos_max_bytes")
      config.typoFileBytes = std::max<int64_t>(0, TextToIntDef(value, config.typoFileBytes));
    TServerLimits& limits = config.limits;
    if (name == "header_seconds") {
      // ReadLimit works on plain numbers, so the duration passes through a count of seconds and is
      // written back even when the value was refused.
      int64_t seconds = limits.headerTime.count() / 1000;
      ReadLimit(name, value, 3600, seconds, problems);
      limits.headerTime = std::chrono::seconds(seconds);
    }
    if (name == "pause_seconds") ReadLimit(name, value, 3600, limits.inactivitySeconds, problems);
    if (name == "answer_seconds")
      ReadLimit(name, value, 86400, limits.answerFloorSeconds, problems);
    if (name == "answer_bytes_per_second")
      ReadLimit(name, value, int64_t{1} << 30, limits.minRateBytes, problems);
    if (name == "connections_per_address")
      ReadLimit(name, value, 65536, limits.maxPerAddress, problems);
    if (name == "idle_connections") ReadLimit(name, value, 1 << 20, limits.maxIdle, problems);
    if (name == "max_connections") ReadLimit(name, value, 1 << 20, limits.maxConnections, problems);
    // The default 0 lets Start pick one thread per core. Writing "0" here is refused as below 1,
    // which leaves that default in place.
    if (name == "threads") ReadLimit(name, value, 256, limits.threads, problems);
  }
  return config;
}

// The parameter is moved from, so store_ and limits_ read config_ instead; this relies on config_
// being declared ahead of both.
TLibrarianServer::TLibrarianServer(TLibrarianConfig config)
    : config_(std::move(config)), store_(config_.root), limits_(config_.limits) {
  store_.SetHistoryVersions(config_.historyVersions);
}

// Takes over a new configuration while requests run and returns the names of the settings that
// wait for a restart. The two locks are held one after the other, not together, so no lock order
// arises between them.
std::vector<std::string> TLibrarianServer::Reconfigure(TLibrarianConfig config) {
  std::vector<std::string> waiting;
  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    TServerLimits next = config.limits;
    // Without a running daemon nothing is held back, and the next Start uses the new limits whole.
    if (daemon_) {
      // The HTTP library holds these (and its per-address backstop, made from the limit it
      // started with) until it is started again, which would drop every connection.
      if (next.inactivitySeconds != started_.inactivitySeconds) waiting.push_back("pause_seconds");
      if (next.maxConnections != started_.maxConnections) waiting.push_back("max_connections");
      if (next.threads != started_.threads) waiting.push_back("threads");
      // The backstop given to the library is twice the starting limit. With 256 at start, 100
      // applies at once, while 400 is reported and the limit goes back to 256.
      if (next.maxPerAddress > started_.maxPerAddress) {
        waiting.push_back("connections_per_address");
        next.maxPerAddress = started_.maxPerAddress;
      }
      next.inactivitySeconds = started_.inactivitySeconds;
      next.maxConnections = started_.maxConnections;
      next.threads = started_.threads;
      next.connectionMemory = started_.connectionMemory;
    }
    // Lower limits apply to connections yet to come; none is dropped for them.
    limits_ = next;
  }
  // Waits until requests that hold the shared lock in Respond have left Handle, so none of them
  // sees the configuration change halfway through its answer.
  std::unique_lock lock(configMutex_);
  config_ = std::move(config);
  store_.SetHistoryVersions(config_.historyVersions);
  return waiting;
}

// Null turns logging off. Request threads read the pointer without a lock, so set it before Start;
// the file must stay open as long as requests are served.
void TLibrarianServer::SetAccessLog(std::FILE* log) {
  accessLog_ = log;
}

void TLibrarianServer::LogAccess(const TLibrarianRequest& req, const TLibrarianResponse& res,
                                 std::chrono::steady_clock::duration took) {
  // What was asked: the path, and for a call its operation and what it names (the data
  // itself is the scrambled call).
  std::string what = req.method + " " + req.path;
  if (req.HasParam("data")) {
    if (auto call = DecodeRpcRequest(req.Param("data"), config_.key)) {
      what += " " + call->operation;
      for (const char* name : {"language", "filepath", "filemask"})
        if (call->HasParam(name)) what += " " + std::string(name) + "=" + call->Param(name);
    } else {
      what += " (undecodable call)";
    }
  } else if (req.HasParam("action")) {
    what += " action=" + req.Param("action");
  }
  // Control characters and quotes in what the client sent would break the record's line or end its
  // quoted field early. The cast matters where char is signed: bytes from 0x80 up would otherwise
  // count as below a blank.
  for (char& c : what)
    if (static_cast<unsigned char>(c) < ' ' || c == '"') c = '?';
  const uint64_t bytes = res.Bytes();
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  const double ms = std::chrono::duration<double, std::milli>(took).count();
  // Held over the write and the flush, so records of different threads do not mix and each is in
  // the file once its request is logged.
  std::lock_guard<std::mutex> lock(logMutex_);
  std::fprintf(accessLog_, "%s %s \"%s\" %d %llu %.1fms\n", stamp, req.remoteAddr.c_str(),
               what.c_str(), res.status, static_cast<unsigned long long>(bytes), ms);
  std::fflush(accessLog_);
}

// Caches may keep an answer only as long as it stays what they were sent; a call that
// changes something or answers differently each time is never kept.
bool TLibrarianServer::AnswerValidated(const TLibrarianRequest& req, TLibrarianResponse& res,
                                       const std::string& operation, const std::string& answer) {
  // Lists may be reused for 5 seconds and the other stable answers for 1, before a cache has to
  // ask again.
  const bool list = operation == "GetLanguageList" || operation == "FetchFileList";
  const bool stable = list || operation == "FetchDocumentText" || operation == "RequestDiffSets" ||
                      operation == "FastVersionRequest";
  // An answer ending in this mark is an error and may be gone on the next try, so it is not to be
  // kept.
  if (!stable || answer.ends_with("[error][rpc]")) {
    res.SetHeader("Cache-Control", "no-store");
    return false;
  }
  // 32 hexadecimal digits are 128 bits of the hash. The tag depends on the content alone, so equal
  // answers get equal tags after a restart too.
  const std::string etag = "\"" + Sha256Hex(answer).substr(0, 32) + "\"";
  std::time_t modified;
  {
    // An answer dates from when this server first made it for the call, counted again
    // whenever it changes (a text put back as it was is new again).
    std::lock_guard<std::mutex> lock(logMutex_);
    // Bounds the memory that differing calls can take. Forgetting costs little: the answer merely
    // gets a newer date, while its tag stays the same.
    if (current_.size() > 100000) current_.clear();
    // A call not seen before gets an empty tag, which differs from the quoted etag, so its date is
    // set to now just as for a changed answer.
    auto& [tag, since] = current_[req.Param("data")];
    if (tag != etag) {
      tag = etag;
      since = std::time(nullptr);
    }
    modified = since;
  }
  res.SetHeader("ETag", etag);
  res.SetHeader("Last-Modified", HttpDate(modified));
  res.SetHeader("Cache-Control",
                list ? "max-age=5, must-revalidate" : "max-age=1, must-revalidate");
  // Such a date is this instance's own; another instance behind the same front, or a text
  // that changed twice within a second, could make it lie. Only the ETag decides.
  if (!ClientHolds(req, etag, modified, false)) return false;
  // The headers set above go out with the 304. Returning true tells Handle to add no body.
  res.status = 304;
  return true;
}

// The table's entry for one connection, guarded by connectionsMutex_. The library keeps its
// address as the socket context, which works because list nodes do not move; self lets Closed
// erase the entry without a search. Drop only marks an entry and shuts its socket: the memory
// stays until the library reports the closing. deadline counts only while sending is set,
// idleSince only while idle is.
struct TLibrarianServer::TConnection {
  MHD_Connection* connection = nullptr;
  int fd = -1;
  std::string address;
  std::list<TConnection>::iterator self;
  bool counted = true;  // in perAddress_ (and idle_ while idle); false once dropped
  bool idle = true;     // waiting for a request's headers
  bool sending = false;
  std::chrono::steady_clock::time_point idleSince, deadline;
  std::size_t uriBytes = 0;
};

TLibrarianServer::~TLibrarianServer() {
  // Stop may have run already; it then finds no thread to join and no daemon. Without it,
  // destroying a joinable sweeper_ would end the process.
  Stop();
}

// Opens the listening socket itself, then hands it to the library. That allows a precise error
// text and lets port 0 work, where the system picks a port. On failure port_ is 0 and errorText,
// if given, says why.
bool TLibrarianServer::Start(const std::string& host, int port, std::string* errorText) {
  auto fail = [&](const std::string& text) {
    if (errorText) *errorText = text;
    port_ = 0;
    return false;
  };
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
    return fail("cannot listen on " + host + ":" + std::to_string(port) + ": unknown address");
  const int family = found->ai_family;
  int listening = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // errno is saved right away here and after a failed bind or listen, since the clean-up calls
  // that follow may change it.
  int error = listening < 0 ? errno : 0;
  if (listening >= 0) {
    // Address reuse lets a restart bind while old connections linger, but unlike port
    // sharing it never lets a second server listen beside a running one.
    const int yes = 1;
    ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // A burst of connections, idle ones included, must not leave everybody else's
    // connection attempts waiting for retransmits.
    if (::bind(listening, found->ai_addr, found->ai_addrlen) != 0 ||
        ::listen(listening, SOMAXCONN) != 0) {
      error = errno;
      ::close(listening);
      listening = -1;
    }
  }
  ::freeaddrinfo(found);
  if (listening < 0)
    return fail(error == EADDRINUSE
                    ? "port " + std::to_string(port) + " on " + host + " is already in use"
                    : "cannot listen on " + host + ":" + std::to_string(port) +
                          (error ? std::string(": ") + std::strerror(error) : ""));
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  ::getsockname(listening, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  // Read back from the socket, so with port 0 this is the port the system chose and BaseUrl names
  // it rightly.
  port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                   : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  host_ = host;
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    // Cleared so that the server can be started again after Stop; otherwise the sweeper would
    // leave at once and Wait would not block.
    stopping_ = false;
  }

  const MHD_NotifyConnectionCallback opened = [](void* self, MHD_Connection* connection,
                                                 void** context,
                                                 MHD_ConnectionNotificationCode code) {
    auto* server = static_cast<TLibrarianServer*>(self);
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
      server->Opened(connection, context);
    else
      server->Closed(*context);
  };
  const MHD_RequestCompletedCallback completed = [](void* self, MHD_Connection* connection, void**,
                                                    MHD_RequestTerminationCode) {
    static_cast<TLibrarianServer*>(self)->Finished(connection);
  };
  using TUriLog = void* (*)(void*, const char*, MHD_Connection*);
  // Sees the request target as sent, with its query, which the handler gets only decoded and
  // split. Its return value becomes the handler's per-request pointer, so it has to be null for
  // the first-call test below to work.
  const TUriLog requestLine = [](void* self, const char* uri, MHD_Connection* connection) -> void* {
    static_cast<TLibrarianServer*>(self)->RequestLine(connection, std::strlen(uri));
    return nullptr;
  };
  const MHD_AccessHandlerCallback handler =
      [](void* self, MHD_Connection* connection, const char* url, const char* method, const char*,
         const char*, std::size_t* uploadSize, void** request) -> MHD_Result {
    // A request of ours has no body: GET and HEAD are answered once the request has
    // arrived whole (so the connection can be kept), anything else at once (and closed).
    const bool ours = std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0;
    // The library calls this more than once per request; a null pointer marks the first call, and
    // self merely serves as a non-null mark. A GET returns here and is answered on a later call
    // with no upload data, while a POST goes straight on to Respond and gets its 405.
    if (*request == nullptr) {
      *request = self;
      if (ours) return MHD_YES;
    } else if (*uploadSize != 0) {
      *uploadSize = 0;
      // Setting the size to 0 reports the data as consumed; the bytes themselves are dropped.
      return MHD_YES;
    } else if (!ours) {
      return MHD_YES;  // answered on the first call
    }
    return static_cast<TLibrarianServer*>(self)->Respond(connection, url, method) ? MHD_YES
                                                                                  : MHD_NO;
  };
  // One thread per core the process may run on (taskset and cgroups included).
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int usable = ::sched_getaffinity(0, sizeof cores, &cores) == 0
                         ? CPU_COUNT(&cores)
                         : static_cast<int>(std::thread::hardware_concurrency());
  // With no number set, 1 usable core gives 2 threads, 8 give 8 and 64 give 32. A core count of 0,
  // which hardware_concurrency may return, also ends at 2.
  const unsigned threads =
      static_cast<unsigned>(limits_.threads ? limits_.threads : std::clamp(usable, 2, 32));
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL;
  if (family == AF_INET6) flags |= MHD_USE_IPv6;
  // The library's own per-address limit is a backstop: connections this server drops count
  // there until their thread has closed them.
  started_ = limits_;
  // The options are variadic, so each value must have exactly the type the library reads for it;
  // hence the casts to unsigned.
  daemon_ = MHD_start_daemon(
      flags, 0, nullptr, nullptr, handler, this, MHD_OPTION_LISTEN_SOCKET, listening,
      MHD_OPTION_THREAD_POOL_SIZE, threads, MHD_OPTION_CONNECTION_LIMIT,
      static_cast<unsigned>(limits_.maxConnections), MHD_OPTION_PER_IP_CONNECTION_LIMIT,
      static_cast<unsigned>(limits_.maxPerAddress * 2), MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(limits_.inactivitySeconds), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      limits_.connectionMemory, MHD_OPTION_NOTIFY_CONNECTION, opened, this,
      MHD_OPTION_NOTIFY_COMPLETED, completed, this, MHD_OPTION_URI_LOG_CALLBACK, requestLine, this,
      MHD_OPTION_END);
  if (!daemon_) {
    ::close(listening);
    return fail("cannot start serving on " + host + ":" + std::to_string(port_));
  }
  // Sweeps every 100 ms until Stop sets the flag. stopMutex_ is let go during the sweep, so Stop
  // is not held up by it and the lock is not held together with connectionsMutex_.
  sweeper_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(stopMutex_);
    while (!stopChanged_.wait_for(lock, std::chrono::milliseconds(100),
                                  [this] { return stopping_; })) {
      lock.unlock();
      Sweep();
      lock.lock();
    }
  });
  return true;
}

// Uses the host as given to Start, which clients may be unable to reach, as with a wildcard
// address; public_url in the configuration takes its place in update addresses.
std::string TLibrarianServer::BaseUrl() const {
  return "http://" + host_ + ":" + std::to_string(port_) + "/";
}

void TLibrarianServer::Stop() {
  {
    // Set under the mutex so that a waiter which has just tested the flag, but does not sleep yet,
    // cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(stopMutex_);
    stopping_ = true;
  }
  stopChanged_.notify_all();
  // The sweeper goes first: it must never touch a connection the library has closed.
  if (sweeper_.joinable()) sweeper_.join();
  // Ending the daemon closes its connections, and each closing runs Closed, which takes
  // connectionsMutex_. Calling this with that mutex held would deadlock.
  if (daemon_) MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

// Returns as soon as the flag is set, which can be before Stop has finished ending the daemon.
void TLibrarianServer::Wait() {
  std::unique_lock<std::mutex> lock(stopMutex_);
  stopChanged_.wait(lock, [this] { return stopping_; });
}

std::size_t TLibrarianServer::IdleConnections() {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  return idle_;
}

// Walks the whole table, leaving out dropped connections whose closing the library has not
// reported yet.
std::size_t TLibrarianServer::AnswersSending() {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  return static_cast<std::size_t>(
      std::count_if(connections_.begin(), connections_.end(),
                    [](const TConnection& c) { return c.counted && c.sending; }));
}

void TLibrarianServer::Opened(MHD_Connection* connection, void** context) {
  const MHD_ConnectionInfo* fd =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  const MHD_ConnectionInfo* addr =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  TConnection entry;
  entry.connection = connection;
  entry.fd = fd ? fd->connect_fd : -1;
  entry.address = AddressText(addr ? addr->client_addr : nullptr);
  entry.idleSince = std::chrono::steady_clock::now();
  // A full table makes room by dropping the connection that has been idle longest, so that
  // a flood of idle connections cannot keep a real request out; only when nothing is idle
  // is the newcomer refused.
  auto count = perAddress_.find(entry.address);
  // The address limit comes first: dropping one of that address's own idle connections lowers
  // idle_ too, so the second test rarely costs another one. The newcomer is not in the table yet
  // and cannot be picked itself. Drop may erase the entry count points to, so count is not used
  // after this.
  const bool admitted = (count == perAddress_.end() || count->second < limits_.maxPerAddress ||
                         DropOldestIdle(&entry.address)) &&
                        (idle_ < limits_.maxIdle || DropOldestIdle(nullptr));
  // A refused connection is entered as well, because the library still reports its closing and
  // Closed needs an entry to erase. It is counted first, so that Drop below can take the counts
  // off again.
  connections_.push_front(std::move(entry));
  TConnection& added = connections_.front();
  added.self = connections_.begin();
  *context = &added;
  ++perAddress_[added.address];
  ++idle_;
  if (!admitted) Drop(added);
}

// Frees the entry, so pointers to it are invalid from here on.
void TLibrarianServer::Closed(void* context) {
  if (!context) return;
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  auto* connection = static_cast<TConnection*>(context);
  // Drop has already taken its counts off if counted is false; doing it twice would make the
  // unsigned counts wrap around.
  if (connection->counted) {
    if (connection->idle) --idle_;
    auto count = perAddress_.find(connection->address);
    if (count != perAddress_.end() && --count->second == 0) perAddress_.erase(count);
  }
  connections_.erase(connection->self);
}

// Needs connectionsMutex_ held. It removes the connection from the counts at once, so a newcomer
// can have its place, but leaves the descriptor open, since that belongs to the library. A second
// call does nothing.
void TLibrarianServer::Drop(TConnection& connection) {
  if (!connection.counted) return;
  connection.counted = false;
  if (connection.idle) --idle_;
  auto count = perAddress_.find(connection.address);
  if (count != perAddress_.end() && --count->second == 0) perAddress_.erase(count);
  if (connection.fd < 0) return;
  // Reset, not closed: the kernel would otherwise go on feeding a slow reader what is still
  // queued for it. The library notices the shut socket and closes the connection.
  const linger now{1, 0};
  ::setsockopt(connection.fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  ::shutdown(connection.fd, SHUT_RDWR);
}

// Needs connectionsMutex_ held; a null address means a connection of whatever client. Returns
// false when nothing is idle, and Opened then refuses the newcomer.
bool TLibrarianServer::DropOldestIdle(const std::string* address) {
  // A connection whose request has arrived but not yet been read is not idle in truth: the
  // oldest of those goes when the next few candidates have such a request too.
  TConnection* oldestHeard = nullptr;
  TConnection* candidate = nullptr;
  std::vector<TConnection*> heard;
  // Each round takes the longest idle entry not yet in heard. If A and B have unread data and C,
  // the next oldest, has none, C is dropped. If 16 in a row have data, or the idle ones run out,
  // it is A. The bound also keeps the repeated walks over the table few.
  while (heard.size() < 16) {
    candidate = nullptr;
    for (TConnection& c : connections_) {
      if (!c.counted || !c.idle || (address && c.address != *address)) continue;
      if (std::find(heard.begin(), heard.end(), &c) != heard.end()) continue;
      if (!candidate || c.idleSince < candidate->idleSince) candidate = &c;
    }
    if (!candidate) break;
    int unread = 0;
    if (candidate->fd < 0 || ::ioctl(candidate->fd, FIONREAD, &unread) != 0 || unread == 0) break;
    if (!oldestHeard) oldestHeard = candidate;
    heard.push_back(candidate);
    // Cleared so that leaving the loop after the sixteenth such entry falls back to oldestHeard.
    candidate = nullptr;
  }
  TConnection* dropped = candidate ? candidate : oldestHeard;
  if (!dropped) return false;
  Drop(*dropped);
  return true;
}

void TLibrarianServer::Sweep() {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  // Drop erases nothing from the list, so the loop may go on over it. Entries dropped earlier can
  // match again on later sweeps, where Drop returns at once. A connection whose request is still
  // being worked on is neither idle nor sending and is left alone.
  for (TConnection& c : connections_) {
    // Headers that do not arrive in time, and a reader too slow for its answer's limit.
    if ((c.idle && now - c.idleSince > limits_.headerTime) || (c.sending && now > c.deadline))
      Drop(c);
  }
}

void TLibrarianServer::RequestLine(MHD_Connection* connection, std::size_t uriBytes) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (!info || !info->socket_context) return;
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  // Kept in the entry until Respond compares it with kMaxRequestTarget.
  static_cast<TConnection*>(info->socket_context)->uriBytes = uriBytes;
}

// Makes a kept connection idle again, so the header time limit starts anew for its next request
// and it may be dropped to make room.
void TLibrarianServer::Finished(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (!info || !info->socket_context) return;
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  auto* c = static_cast<TConnection*>(info->socket_context);
  c->sending = false;
  // A request that ended before Respond saw it left the connection idle; counting it again would
  // raise idle_ for good.
  if (!c->idle) {
    c->idle = true;
    c->idleSince = std::chrono::steady_clock::now();
    if (c->counted) ++idle_;
  }
}

// Runs on a library thread. False makes the handler return MHD_NO, which closes the connection
// without an answer.
bool TLibrarianServer::Respond(MHD_Connection* connection, const char* url, const char* method) {
  const auto start = std::chrono::steady_clock::now();
  TLibrarianRequest req;
  req.connection = connection;
  req.method = method;
  req.path = url;
  const MHD_ConnectionInfo* addr =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  req.remoteAddr = AddressText(addr ? addr->client_addr : nullptr);
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  auto* self = info ? static_cast<TConnection*>(info->socket_context) : nullptr;
  std::size_t uriBytes = 0;
  if (self) {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    uriBytes = self->uriBytes;
    // The request has arrived, so from here the connection falls under neither the header limit
    // nor DropOldestIdle. idle_ changes only if Drop has not already taken the connection out of
    // the counts.
    if (self->idle) {
      self->idle = false;
      if (self->counted) --idle_;
    }
  }

  TLibrarianResponse res;
  if (uriBytes > kMaxRequestTarget) {
    res.status = 414;
  } else {
    if (req.HasHeader("Range") && !ParseRanges(req.Header("Range"), req.ranges)) {
      req.ranges.clear();
      req.badRange = true;
    }
    try {
      // Shared, so requests run side by side and only Reconfigure has to wait. It is released
      // before the answer is queued, so a slow reader does not hold it.
      std::shared_lock lock(configMutex_);
      Handle(req, res);
    } catch (...) {
      // Whatever Handle had filled in is thrown away, the descriptor included, and the caller gets
      // a framed error with status 200, like the other call errors.
      res.status = 200;
      res.headers.clear();
      if (res.fd >= 0) ::close(res.fd);
      res.fd = -1;
      res.SetContent(FrameRpcError("Internal error"), "text/plain");
    }
  }

  // Taken now because Bytes would give 0 once the body is moved out or the descriptor handed over;
  // the deadline below needs the real size.
  const uint64_t sentBytes = res.Bytes();
  if (accessLog_) LogAccess(req, res, std::chrono::steady_clock::now() - start);

  MHD_Response* answer;
  if (res.fd >= 0) {
    answer = MHD_create_response_from_fd_at_offset64(res.length, res.fd, res.offset);
    if (answer) res.fd = -1;  // the library closes it with the answer
  } else {
    // The library reads the text after this method has returned, so it moves to the heap and is
    // freed by the callback. If no response was made, the callback will not run and the delete
    // below frees it.
    auto* body = new std::string(std::move(res.body));
    answer = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), [](void* text) { delete static_cast<std::string*>(text); },
        body);
    if (!answer) delete body;
  }
  if (!answer) return false;
  if (!res.type.empty()) MHD_add_response_header(answer, "Content-Type", res.type.c_str());
  for (const auto& [name, value] : res.headers)
    MHD_add_response_header(answer, name.c_str(), value.c_str());
  const bool queued =
      MHD_queue_response(connection, static_cast<unsigned>(res.status), answer) == MHD_YES;
  // Gives up this method's reference only; a queued answer is held by the library until it has
  // been sent.
  MHD_destroy_response(answer);
  if (self) {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    self->sending = true;
    // With a floor of 30 seconds and 8192 bytes a second, 1 MiB gets 30 + 128 = 158 seconds. The
    // max keeps a rate of 0 from dividing by zero. Sweep drops the connection when the time is
    // over.
    self->deadline = std::chrono::steady_clock::now() +
                     std::chrono::seconds(limits_.answerFloorSeconds) +
                     std::chrono::milliseconds(static_cast<int64_t>(sentBytes) * 1000 /
                                               std::max<int64_t>(1, limits_.minRateBytes));
  }
  return queued;
}

// Picks the answer by path, most specific first, and leaves res to Respond for sending. Branches
// that find nothing to serve fall through to the 404 at the end. The caller holds configMutex_
// shared.
void TLibrarianServer::Handle(const TLibrarianRequest& req, TLibrarianResponse& res) {
  if (req.method != "GET" && req.method != "HEAD") {
    res.status = 405;
    res.SetContent("Method not allowed\n", "text/plain");
    return;
  }
  // One range at most: a list of ranges, each as long as the file, would have a few bytes
  // of request send the file hundreds of times. A malformed header is refused alike.
  if (req.badRange || req.ranges.size() > 1) {
    res.status = 416;
    return;
  }
  if (req.path == kRpcPath || req.path == kWebPath) {
    if (req.HasParam("type") && req.Param("type") == "RPC") {
      const std::string data = req.Param("data");
      // Tested before decoding, so an oversized call costs no work beyond copying the parameter.
      if (data.size() > kMaxRequestData) {
        res.SetHeader("Cache-Control", "no-store");
        res.SetContent(FrameRpcError("Request too large"), "text/plain");
        return;
      }
      // The call is carried out before the client's tag is compared, so a 304 saves the transfer
      // and not the work. It is decoded once more below just for the operation's name; an
      // undecodable one gets an empty name and thus no-store.
      const std::string answer = Answer(data, req.remoteAddr);
      const auto call = DecodeRpcRequest(data, config_.key);
      if (AnswerValidated(req, res, call ? call->operation : std::string(), answer)) return;
      res.SetContent(answer, "text/plain");
      return;
    }
    res.SetHeader("Cache-Control", "no-store");
    // Has to come before the general action test, as WebPage does not know this action and would
    // say so.
    if (req.Param("action") == "ShowErrorList") {
      ServeErrorList(res);
      return;
    }
    if (req.HasParam("action")) {
      res.SetContent(WebPage(req), "text/html; charset=windows-1252");
      return;
    }
    res.SetContent(FrameRpcError("Bad request"), "text/plain");
    return;
  }
  if (req.path.rfind(kLibraryPrefix, 0) == 0) {
    const std::string rest = req.path.substr(std::string_view(kLibraryPrefix).size());
    // The part up to the first slash names the library and the rest the file in it:
    // "English/a/b.txt" asks for "a/b.txt" in "English". ResolveFile decides whether that may be
    // served.
    const std::size_t slash = rest.find('/');
    if (slash != std::string::npos) {
      if (auto path = store_.ResolveFile(rest.substr(0, slash), rest.substr(slash + 1))) {
        ServeFile(req, *path, ContentTypeOf(*path), res);
        return;
      }
    }
  }
  // Only the configured file's own name matches; the path opened comes from the configuration and
  // not from the request. The address given by FetchAppUpdateData is built from the same parts.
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
      res.SetContent(ReadWholeFile(path), "application/octet-stream");
      return;
    }
  }
  res.status = 404;
  res.SetContent("Not found\n", "text/plain");
}

void TLibrarianServer::ServeFile(const TLibrarianRequest& req, const std::string& path,
                                 const std::string& type, TLibrarianResponse& res) {
  // Opened without waiting, so that a FIFO in place of a file cannot hold the thread.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  // The open descriptor is examined, not the path, so the file checked is the file sent even if
  // the name is given to another one meanwhile. Directories and devices end here as 404.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    res.status = 404;
    res.SetContent("Not found\n", "text/plain");
    return;
  }
  const int64_t size = st.st_size;
  // The file's version is its modification time and size.
  char etag[64];
  std::snprintf(
      etag, sizeof etag, "\"%llx.%lx-%llx\"", static_cast<unsigned long long>(st.st_mtim.tv_sec),
      static_cast<unsigned long>(st.st_mtim.tv_nsec), static_cast<unsigned long long>(size));
  res.SetHeader("ETag", etag);
  res.SetHeader("Last-Modified", HttpDate(st.st_mtim.tv_sec));
  res.SetHeader("Cache-Control", "max-age=60, must-revalidate");
  res.SetHeader("Accept-Ranges", "bytes");
  // A request for a range skips the conditional test and always gets its bytes or a 416.
  if (req.ranges.empty() && ClientHolds(req, etag, st.st_mtim.tv_sec)) {
    ::close(fd);
    res.status = 304;
    return;
  }
  // For an empty file last is -1 and the length below comes to 0.
  int64_t first = 0, last = size - 1;
  // The range is sent as asked, so it must lie inside the file: "a-b" with a <= b < size,
  // "a-" with a < size, or "-n" with 0 < n <= size.
  if (req.ranges.size() == 1) {
    const auto [from, to] = req.ranges[0];
    const bool inside =
        from < 0 ? to > 0 && to <= size : from < size && (to < 0 || (from <= to && to < size));
    if (!inside) {
      ::close(fd);
      res.status = 416;
      res.SetHeader("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    // For a file of 1000 bytes, "-200" gives 800 to 999, "900-" gives 900 to 999 and "0-99" the
    // first 100 bytes, whereas "0-1000" was refused above rather than shortened.
    first = from < 0 ? size - to : from;
    last = from < 0 || to < 0 ? size - 1 : to;
    res.status = 206;
    res.SetHeader("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                       "/" + std::to_string(size));
  }
  // The length is fixed when the answer starts; a file that shrinks meanwhile ends the
  // connection early rather than sending made-up bytes.
  res.type = type;
  // From here the response owns the descriptor; the earlier returns had to close it themselves.
  res.fd = fd;
  res.offset = static_cast<uint64_t>(first);
  // Both ends are included, hence the added one.
  res.length = static_cast<uint64_t>(last - first + 1);
}

// Carries out one decoded call and returns framed text for success and failure alike, so HTTP
// status plays no part in it. client is the sender's address, needed for the typo limits.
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
    // The list's version is part of the key: after a change the old answer is no longer found and
    // drifts to the back of the cache, so nothing has to clear it.
    const std::string key = "list\n" + language + "\n" + mask + "\n" + std::to_string(version);
    if (auto cached = answers_.Find(key)) return *cached;
    std::string lines;
    for (const std::string& r : *records) lines += r + "\r\n";
    // The framed form is kept, so a hit saves the compression as well.
    return answers_.Keep(key, Framed(lines));
  }

  if (op == "FetchDocumentText") {
    if (!store_.LibraryFolder(language)) return FrameRpcError("Unknown library");
    std::optional<std::string> path = store_.ResolveFile(language, request->Param("filepath"));
    if (!path) return FrameRpcError("File not found");
    // The same version of a book is compressed once, however often it is asked for.
    struct stat st {};
    // Taken before the text is read. If the file changes in between, the newer text lands under
    // the older version's key, which later requests for the changed file no longer form. When stat
    // fails the key is meaningless, and known keeps it out of the cache.
    const bool known = ::stat(path->c_str(), &st) == 0;
    const std::string key = "text\n" + *path + "\n" + std::to_string(st.st_mtim.tv_sec) + "." +
                            std::to_string(st.st_mtim.tv_nsec) + "\n" + std::to_string(st.st_size);
    if (known)
      if (auto cached = answers_.Find(key)) return *cached;
    const std::string text = TLibraryStore::DocumentText(*path);
    // Reached only when the cache had no answer; a hit means this version already passed through
    // here.
    store_.NoteServedText(language, *path, text);
    std::string framed = Framed(text);
    return known ? answers_.Keep(key, std::move(framed)) : framed;
  }

  if (op == "RequestDiffSets") {
    if (!store_.LibraryFolder(language)) return FrameRpcError("Unknown library");
    auto items = ParseItems(request->Param("items"));
    if (!items) return FrameRpcError("Bad item list");
    // A missing or non-positive size becomes 200000, and 99999999 is lowered to 16777216. The
    // value is thus positive when it is cast to an unsigned type.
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
    // The base already ends in a slash, so the one that begins kUpdatePath is skipped.
    const std::string address =
        base + std::string(kUpdatePath + 1) + FileNameOf(config_.updateFile);
    return Framed(std::to_string(Crc32Register(ReadWholeFile(path))) + ";" + address);
  }

  if (op == "SubmitTypo") return StoreTypo(request->Param("item"), client);

  return FrameRpcError("Unknown operation");
}

// Appends a reader's report as one line to the typo file, after limits on its size, on reports per
// client and on the file as a whole. The answer is "ok" only when the line was written.
std::string TLibrarianServer::StoreTypo(const std::string& item, const std::string& client) {
  // Checked on the encoded text first, so an oversized report is never decoded.
  if (item.size() > config_.typoReportBytes * 4 / 3 + 8) return FrameRpcError("Report too large");
  // The check above allows for Base64 making 4 characters from 3 bytes, plus 8 for padding and
  // blanks: a limit of 3000 bytes lets 4008 characters through. The exact limit is tested after
  // decoding.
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

  // Covers the size check together with the append, so two reports cannot both take the last free
  // space, and keeps ServeErrorList from reading half a line.
  std::lock_guard<std::mutex> lock(typoMutex_);
  const auto clock = std::chrono::steady_clock::now();
  // Clients whose window is over are forgotten once the map is large; dropping them changes
  // nothing, as their next report would open a new window anyway.
  if (typoClients_.size() > 10000)
    std::erase_if(typoClients_, [&](const auto& entry) {
      return clock - entry.second.start >= config_.typoWindow;
    });
  TTypoWindow& window = typoClients_[client];
  // A count of 0 marks a new client or one with nothing counted yet. The window runs from its
  // first report and does not slide, so the count starts afresh when it ends.
  if (window.count == 0 || clock - window.start >= config_.typoWindow) window = {clock, 0};
  if (window.count >= config_.typoReportsPerWindow) return FrameRpcError("Too many reports");
  const std::string path = config_.root + kTypoFile;
  const int64_t size = std::max<int64_t>(FileSize(path), 0);
  if (size + static_cast<int64_t>(line.size()) > config_.typoFileBytes) {
    // The zero time point means nothing has been logged yet. After that the message comes at most
    // once a minute, however many reports are refused.
    if (typoFullLogged_ == std::chrono::steady_clock::time_point{} ||
        clock - typoFullLogged_ >= std::chrono::minutes(1)) {
      typoFullLogged_ = clock;
      std::fprintf(stderr,
                   "veltra-librarian: %s holds %lld bytes, its limit; typo reports are refused\n",
                   path.c_str(), static_cast<long long>(size));
    }
    return FrameRpcError("Report not stored");
  }
  // Counted after the file limit, so a report refused for a full file does not use up the client's
  // share; a failed write below does.
  ++window.count;
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << line;
  // Without the flush a full disk might show only when the stream is destroyed, after the client
  // had been told "ok".
  out.flush();
  if (!out) return FrameRpcError("Report not stored");
  return Framed("ok");
}

void TLibrarianServer::ServeErrorList(TLibrarianResponse& res) {
  // Only the newest reports, read from the end of the file, so the page stays small
  // whatever the file holds.
  std::string tail;
  {
    std::lock_guard<std::mutex> lock(typoMutex_);
    std::ifstream in(config_.root + kTypoFile, std::ios::binary);
    const int64_t size = std::max<int64_t>(FileSize(config_.root + kTypoFile), 0);
    // With a file of 10000 bytes and a list limit of 4000, reading starts at 6000; a shorter file
    // is read from 0.
    const int64_t start = std::max<int64_t>(0, size - static_cast<int64_t>(config_.typoListBytes));
    if (in && size > 0) {
      in.seekg(start);
      tail.resize(static_cast<std::size_t>(size - start));
      in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
      // Cut to what was really read, so the page shows no zero bytes if the file turned out
      // shorter.
      tail.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
      // The start may fall inside a line, so everything up to the first newline goes; if there is
      // none, nothing is shown. A read from the beginning of the file loses nothing.
      if (start > 0) {
        const std::size_t cut = tail.find('\n');
        tail.erase(0, cut == std::string::npos ? tail.size() : cut + 1);
      }
    }
  }
  std::string page =
      "<!DOCTYPE html>\n<html><head><title>Library</title></head><body>\n"
      "<h1>Reported errors</h1>\n<ul>\n";
  std::size_t at = 0;
  while (at < tail.size()) {
    std::size_t end = tail.find('\n', at);
    if (end == std::string::npos) end = tail.size();
    // Reports are text from clients and must not act as markup in the page. Escaping happens here,
    // as the file holds them unescaped.
    page += "<li>" + EscapeHtml(std::string_view(tail).substr(at, end - at)) + "</li>\n";
    at = end + 1;
  }
  page += "</ul>\n</body></html>\n";
  res.SetContent(std::move(page), "text/html; charset=windows-1252");
}

std::string TLibrarianServer::WebPage(const TLibrarianRequest& req) {
  const std::string action = req.Param("action");
  std::string body;
  if (action == "SearchForBook") {
    const std::string library = req.Param("language");
    // The three fields are joined, so it does not matter which one a word came from. "Fox" as
    // author and "red" as title find a file named "The red fox.txt".
    const std::string words =
        AsciiLower(req.Param("author") + " " + req.Param("title") + " " + req.Param("keywords"));
    body = "<h1>Books found</h1>\n<ul>\n";
    // An unknown library gives an empty list, not an error.
    if (auto records = store_.FileList(library, "")) {
      for (const std::string& record : *records) {
        const std::string file = ReadRecordField(record, "file");
        const std::string lower = AsciiLower(file);
        std::istringstream in(words);
        std::string word;
        // Stays true when no words were given, so an empty search lists the whole library.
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
