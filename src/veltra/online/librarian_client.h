#pragma once
// The library server's operations and the records they exchange.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/arrays.h"
#include "veltra/online/rpc_client.h"

// The extension mask the library update asks for (two blanks before ".html" on purpose).
inline constexpr const char* kLibraryFileMask = ".txt .vlt .vlt1 .vlt2 .vlt3 .htm  .html";
inline constexpr int kDiffSetMaxSize = 200000;

class TlxLibrarianClient : public TlxRPCClient {
 public:
  using TlxRPCClient::TlxRPCClient;

  bool Ping();  // with a five-second lag time-out
  // One library record per line; the list is cleared on failure.
  bool GetLanguageList(TStringArray& list);
  // One file record per line; the list is cleared on failure.
  bool FetchFileList(const std::string& libraryName, const std::string& extensionMask,
                     TStringArray& list);
  // The diff-set answer; empty text on failure.
  std::string RequestDiffSets(const std::string& libraryName, const std::string& items,
                              int maxSize);
  bool RequestDiffSets(const std::string& libraryName, const std::string& items, int maxSize,
                       std::string& answer);
  // The document's text; empty text on failure (and for an empty document).
  std::string FetchDocumentText(const std::string& libraryName, const std::string& relativePath);
  bool FetchDocumentText(const std::string& libraryName, const std::string& relativePath,
                         std::string& text);
  // The update file's check value and address; 0 and empty text on failure.
  bool FetchAppUpdateData(int32_t& checkValue, std::string& url);
  // The newest application version the server offers; 0 on failure.
  int64_t FastVersionRequest();
  // report: the Base64-encoded typo report.
  bool SubmitTypo(const std::string& report);

 private:
  // What the next call's answer may be: an answer past either bound is refused as it
  // arrives, before it is held or written anywhere.
  void Expect(int64_t bodyBytes, int64_t textBytes);
};

// The identity of a file record's "file" value: without extension, in lower case.
std::string DocumentIdentity(std::string_view fileValue);
// One item of a RequestDiffSets item list: Fletcher16 of the identity, "a", the check value.
std::string DiffSetItem(std::string_view fileValue, int32_t crc);
// Items joined with "b".
std::string JoinDiffSetItems(const TStringArray& items);
// The records of a diff-set answer in order; a truncated last record is dropped.
TStringArray SplitDiffSetAnswer(std::string_view answer);

// Process-wide wrappers: a fresh client for RpcProgramUrl with the product key and no
// progress handler, the call, and one retry on the same client when it fails and was not
// stopped. cancelToken: the stop token of the online work the call belongs to, or none.
bool PingServer(std::stop_token cancelToken = {});
bool FetchLibraryList(TStringArray& list, std::stop_token cancelToken = {});
bool FetchLibraryFileList(const std::string& libraryName, const std::string& extensionMask,
                          TStringArray& list, std::stop_token cancelToken = {});
int64_t FetchNewestAppVersion(std::stop_token cancelToken = {});
bool FetchAppUpdate(int32_t& checkValue, std::string& url, std::stop_token cancelToken = {});
// A client for a sequence of calls with the caller's progress handler; the caller retries.
// cancelToken is the stop token of the online work the client belongs to: every call ends as
// soon as stop is requested.
std::unique_ptr<TlxLibrarianClient> NewLibrarianClient(TRpcProgressEvent onProgress,
                                                       std::stop_token cancelToken);

// Refreshes "Available Libraries" from the server. Unless forced, runs only when the last
// refresh ("Last Checked For Language List") is more than 12 whole hours (rounded) ago.
// isReachable(fresh) is the program's server-reachable test (fresh probe when forced).
// True when the refresh ran, whether or not the server answered. cancelToken stops the call.
bool RefreshAvailableLibraries(bool forced, const std::function<bool(bool fresh)>& isReachable,
                               std::stop_token cancelToken = {});
