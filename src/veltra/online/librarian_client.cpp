/*
 * Turns the library server's remote procedures into typed calls. A client method sets the size
 * bounds for the answer, passes parameter names and values to CallRemote, and decodes ResultText
 * into lines, numbers or plain text. The free functions below build and take apart the diff-set
 * formats, or wrap a single call in a fresh client with one retry. RefreshAvailableLibraries
 * stores the fetched library list in the settings, where the library update later looks up the
 * server's ages.
 */
#include "veltra/online/librarian_client.h"

#include "common/checksums.h"
#include "common/files.h"
#include "common/lines.h"
#include "veltra/online/endpoints.h"
#include "veltra/settings/settings_store.h"

#include <algorithm>
#include <cmath>

#include "common/bzip.h"

namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = kKiB * 1024;

}  // namespace

// The bounds stay on the client until they are set again, so each operation calls this before
// CallRemote; otherwise it would run under the bounds of the call before it.
void TlxLibrarianClient::Expect(int64_t bodyBytes, int64_t textBytes) {
  limits.maxBytes = bodyBytes;
  limits.maxText = textBytes;
}

bool TlxLibrarianClient::Ping() {
  lagTimeout = 5;
  Expect(64 * kKiB, 64 * kKiB);
  return CallRemote("ping", {"nul"}, {0});
}

bool TlxLibrarianClient::GetLanguageList(TStringArray& list) {
  list.clear();
  Expect(1 * kMiB, 4 * kMiB);
  if (!CallRemote("GetLanguageList", {"null"}, {0})) return false;
  list = SplitLines(ResultText);
  return true;
}

bool TlxLibrarianClient::FetchFileList(const std::string& libraryName,
                                       const std::string& extensionMask, TStringArray& list) {
  list.clear();
  Expect(64 * kMiB, 128 * kMiB);
  if (!CallRemote("FetchFileList", {"language", "filemask"}, {libraryName, extensionMask}))
    return false;
  list = SplitLines(ResultText);
  return true;
}

// A negative maxSize counts as 0 and leaves just the 64 KiB allowance. The widening to 64 bits
// comes before the doubling, so a large maxSize cannot overflow int. With maxSize 200000 the body
// may take 465536 bytes and the text 265536.
bool TlxLibrarianClient::RequestDiffSets(const std::string& libraryName, const std::string& items,
                                         int maxSize, std::string& answer) {
  answer.clear();
  // The server keeps the answer within maxSize; compression may add a little.
  Expect(2 * int64_t{std::max(maxSize, 0)} + 64 * kKiB, int64_t{std::max(maxSize, 0)} + 64 * kKiB);
  if (!CallRemote("RequestDiffSets", {"language", "maxsize", "items"},
                  {libraryName, maxSize, items}))
    return false;
  answer = ResultText;
  return true;
}

std::string TlxLibrarianClient::RequestDiffSets(const std::string& libraryName,
                                                const std::string& items, int maxSize) {
  std::string answer;
  RequestDiffSets(libraryName, items, maxSize, answer);
  return answer;
}

bool TlxLibrarianClient::FetchDocumentText(const std::string& libraryName,
                                           const std::string& relativePath, std::string& text) {
  text.clear();
  Expect(static_cast<int64_t>(kMaxBunzipSize) + 64 * kKiB, static_cast<int64_t>(kMaxBunzipSize));
  if (!CallRemote("FetchDocumentText", {"language", "filepath"}, {libraryName, relativePath}))
    return false;
  // An answer of blanks alone leaves the text empty but still returns true, so only this overload
  // lets a caller tell an empty document from a failed call.
  if (!TrimBlanks(ResultText).empty()) text = ResultText;
  return true;
}

std::string TlxLibrarianClient::FetchDocumentText(const std::string& libraryName,
                                                  const std::string& relativePath) {
  std::string text;
  FetchDocumentText(libraryName, relativePath, text);
  return text;
}

bool TlxLibrarianClient::FetchAppUpdateData(int32_t& checkValue, std::string& url) {
  checkValue = 0;
  url.clear();
  Expect(64 * kKiB, 64 * kKiB);
  if (!CallRemote("FetchAppUpdateData", {"null"}, {0})) return false;
  // Text that is no number gives 0, and so does a number outside the 32-bit range, which the cast
  // would otherwise turn into an unrelated value.
  const int64_t value = TextToIntDef(NthField(ResultText, 1), 0);
  checkValue = (value < INT32_MIN || value > INT32_MAX) ? 0 : static_cast<int32_t>(value);
  url = NthField(ResultText, 2);
  return true;
}

int64_t TlxLibrarianClient::FastVersionRequest() {
  Expect(64 * kKiB, 64 * kKiB);
  if (!CallRemote("FastVersionRequest", {"null"}, {0})) return 0;
  return TextToIntDef(ResultText, 0);
}

bool TlxLibrarianClient::SubmitTypo(const std::string& report) {
  Expect(64 * kKiB, 64 * kKiB);
  return CallRemote("SubmitTypo", {"item"}, {report});
}

std::string DocumentIdentity(std::string_view fileValue) {
  std::string_view name = fileValue;
  // A dot counts as the start of an extension only after the last separator: "Set\Song.HTM" gives
  // "set\song", while "v1.2/Song" keeps its dot and gives "v1.2/song".
  const std::size_t dot = name.rfind('.');
  const std::size_t slash = name.find_last_of("\\/");
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
    name = name.substr(0, dot);
  return AsciiLower(name);
}

std::string DiffSetItem(std::string_view fileValue, int32_t crc) {
  // Both numbers are written in decimal and the second may be negative, as in "513a-7". Neither
  // can contain an "a" or "b", so the separators stay unambiguous.
  return std::to_string(Fletcher16(DocumentIdentity(fileValue))) + "a" + std::to_string(crc);
}

std::string JoinDiffSetItems(const TStringArray& items) {
  std::string list;
  for (const std::string& item : items) {
    if (!list.empty()) list += 'b';
    list += item;
  }
  return list;
}

// Each record is a four-byte length, lowest byte first, followed by that many bytes: 5 0 0 0
// announces five bytes and moves pos on by nine. A length of 0 yields an empty record, which keeps
// later records in their places.
TStringArray SplitDiffSetAnswer(std::string_view answer) {
  TStringArray records;
  std::size_t pos = 0;
  while (answer.size() - pos >= 4) {
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<uint8_t>(answer[pos + i]);
    pos += 4;
    if (length > answer.size() - pos) break;
    records.emplace_back(answer.substr(pos, length));
    pos += length;
  }
  return records;
}

namespace {

template <typename Call>
auto WithRetry(Call call, std::stop_token cancelToken = {}) {
  // Both attempts share this client and its stop token. A result of false or 0 counts as failure,
  // so a version answer of 0 is also asked for twice.
  TlxLibrarianClient client(RpcProgramUrl(), nullptr, ProductScrambleKey(), cancelToken);
  auto result = call(client);
  if (!result && !client.Cancelled()) result = call(client);
  return result;
}

}  // namespace

bool PingServer(std::stop_token cancelToken) {
  return WithRetry([](TlxLibrarianClient& c) { return c.Ping(); }, cancelToken);
}

bool FetchLibraryList(TStringArray& list, std::stop_token cancelToken) {
  return WithRetry([&](TlxLibrarianClient& c) { return c.GetLanguageList(list); }, cancelToken);
}

bool FetchLibraryFileList(const std::string& libraryName, const std::string& extensionMask,
                          TStringArray& list, std::stop_token cancelToken) {
  return WithRetry(
      [&](TlxLibrarianClient& c) { return c.FetchFileList(libraryName, extensionMask, list); },
      cancelToken);
}

int64_t FetchNewestAppVersion(std::stop_token cancelToken) {
  return WithRetry([](TlxLibrarianClient& c) { return c.FastVersionRequest(); }, cancelToken);
}

bool FetchAppUpdate(int32_t& checkValue, std::string& url, std::stop_token cancelToken) {
  return WithRetry([&](TlxLibrarianClient& c) { return c.FetchAppUpdateData(checkValue, url); },
                   cancelToken);
}

std::unique_ptr<TlxLibrarianClient> NewLibrarianClient(TRpcProgressEvent onProgress,
                                                       std::stop_token cancelToken) {
  return std::make_unique<TlxLibrarianClient>(RpcProgramUrl(), std::move(onProgress),
                                              ProductScrambleKey(), cancelToken);
}

bool RefreshAvailableLibraries(bool forced, const std::function<bool(bool fresh)>& isReachable,
                               std::stop_token cancelToken) {
  if (!forced) {
    const double last = ReadRegDate(kRegRoot, "Last Checked For Language List", 0);
    // Rounding puts the limit at twelve and a half hours: 12.4 becomes 12 and is skipped, 12.5
    // becomes 13 and runs. With no stored date, last is 0 and the refresh is due.
    const double hours = std::round((NowAsDateTime() - last) * 24.0);
    if (hours <= 12) return false;
  }
  if (!isReachable || !isReachable(forced)) return false;
  TStringArray list;
  if (FetchLibraryList(list, cancelToken)) {
    WriteRegList(std::string(kRegRoot) + "\\Available Libraries", list);
    // The date is written only after a successful fetch, so a failed one does not start a new
    // waiting period.
    WriteRegDate(kRegRoot, "Last Checked For Language List", NowAsDateTime());
  }
  return true;
}
