#pragma once
// Plain web downloads, the server-reachable test and the fetching of document pictures.
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "veltra/online/online_host.h"

inline constexpr std::size_t kMaxWebDownloadSize = 5000000;

// The whole body of a 200 answer; empty text on any failure, for a larger body than
// kMaxWebDownloadSize, or once *stop is set or cancel is requested. Runs on the calling thread.
std::string FetchUrlText(const std::string& url, const std::atomic<bool>* stop = nullptr,
                         std::stop_token cancel = {});
// FetchUrlText on a worker thread while this thread waits and runs pending messages; empty
// text once limitMs (0: no limit) have passed or cancel is requested, even when the worker
// finishes later.
std::string DownloadText(const std::string& url, int limitMs, std::stop_token cancel = {});

// An ICMP echo to host (an unprivileged ICMP socket), waiting at most 10 seconds; where the
// system forbids the socket or no answer comes, a TCP connection to tcpPort (0: none)
// decides, because networks that drop ICMP would otherwise hide a live server.
bool ProbeServerHost(const std::string& host, int tcpPort = 0,
                     const std::atomic<bool>* closing = nullptr, std::stop_token cancel = {});

// The test before every online action: an RPC call in the last 20 seconds stands in for a
// new test unless forced; otherwise the host probe and a ping. cancel is the stop token of
// the online work that asks: a stopped test is false and leaves the reachable state and the
// last failure as they were.
bool IsServerReachable(bool force, std::stop_token cancel = {});
// The result of the last test, and who hears of each new one (the window's globe picture).
bool LastServerReachable();
void SetReachabilityObserver(std::function<void(bool reachable)> observer);

// Tells the reader why the server could not be reached; nothing for work that was stopped.
void ShowCommunicationFailure(const TOnlineHost& host);

struct TImageLink {
  std::string link;  // as written in the document
  int position = 0;  // 1-based position of its "<img"
};
void ExtractImageLinks(const std::string& html, std::vector<TImageLink>& links);

// Fetches the first missing picture of an own-format HTML document at once and queues the
// others under kRegFetchImages. Links that would leave the library are skipped.
void FetchDocumentImages(const std::string& documentPath, const std::string& libraryRoot,
                         const TOnlineHost& host = {});
// The document view's picture request: brings the missing picture at path (below the library
// root) from the server, with "Loading image file..." on the status line. True when it did.
bool FetchLibraryPicture(const std::string& path, const std::string& libraryRoot,
                         const TOnlineHost& host = {});
// Works off the picture queue for up to about 60 seconds; true when the queue was not empty.
bool FetchQueuedImages(const std::string& libraryRoot, const TOnlineHost& host = {});

// Each element percent-encoded, "/" between them: the library path of a document or picture as an
// address below LibraryBaseUrl.
std::string LibraryUrlPath(const std::string& relativePath);
