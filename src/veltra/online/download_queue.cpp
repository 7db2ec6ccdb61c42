#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "common/files.h"
#include "veltra/documents/document_files.h"
#include "veltra/online/librarian_client.h"
#include "veltra/online/library_update.h"
#include "veltra/online/safe_paths.h"
#include "veltra/online/web_downloads.h"
#include "veltra/settings/settings_store.h"

namespace {

std::string BareFileName(const std::string& path) {
  std::string name = FileNameOf(path);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

bool DownloadNewDocuments(const TOnlineHost& host, const std::string& libraryRoot,
                          TDownloadQueueResult* result) {
  TDownloadQueueResult local;
  TDownloadQueueResult& out = result ? *result : local;
  out = {};
  if (host.Closing() || host.Searching() || CountRegValues(kRegDownloadList) == 0 ||
      !IsServerReachable(false, host.StopToken()))
    return false;
  const std::string root = WithTrailingSlash(libraryRoot);
  const TOnlineStops::TRun run = host.StartWork();
  auto client = NewLibrarianClient(LibraryProgressHandler(host), host.StopToken());
  host.Timer(false);
  struct TItem {
    std::string entry;
    std::string library;
    std::string file;
    std::string target;
  };
  std::vector<TItem> items;
  // Entries that would write outside their library are dropped before anything else.
  for (std::string& entry : ReadRegList(kRegDownloadList)) {
    const std::optional<TQueueEntry> parsed = ReadQueueEntry(entry);
    if (!parsed) continue;
    std::string file = ReadRecordField(parsed->record, "file");
    std::string target = SafeJoin(root + parsed->library + "/", file);
    if (target.empty()) continue;
    items.push_back({std::move(entry), parsed->library, std::move(file), std::move(target)});
  }
  std::stable_sort(items.begin(), items.end(), [](const TItem& a, const TItem& b) {
    return CompareIgnoringCase(a.entry, b.entry) < 0;
  });
  // Duplicates and documents already current go, the first entry always stays; built as a
  // new list so that a long queue is cleaned in one pass.
  {
    std::vector<bool> keep(items.size(), true);
    for (std::size_t k = items.size(); k-- > 1;) {
      const TItem& item = items[k];
      if (EqualIgnoringCase(TrimBlanks(item.entry), TrimBlanks(items[k - 1].entry)) ||
          (FileExists(item.target) &&
           std::to_string(Crc32Register(ReadDocumentText(item.target))) ==
               ReadRecordField(ReadQueueEntry(item.entry)->record, "crc")))
        keep[k] = false;
    }
    std::vector<TItem> kept;
    kept.reserve(items.size());
    for (std::size_t k = 0; k < items.size(); ++k)
      if (keep[k]) kept.push_back(std::move(items[k]));
    items.swap(kept);
  }

  const std::size_t total = items.size();
  bool allHandled = true;
  // Entries leave from the end, so the list shrinks without moving the rest.
  for (std::size_t k = total; k-- > 0;) {
    if (host.Stopped()) {
      client->Cancel();
      out.stopped = true;
      allHandled = false;
      break;
    }
    const TItem& item = items[k];
    const std::string& target = item.target;
    SetDownloadMessage(" Downloading " + std::to_string(total - k) + " of " +
                       std::to_string(total) + "  <i>\"" + BareFileName(target) + "\"</i>");
    std::string text;
    if (client->FetchDocumentText(item.library, item.file, text)) {
      ClearFileAttributes(target);
      std::remove(target.c_str());
      if (!FileExists(target) && WriteWholeFile(target, text)) {
        if (IsScrambledKind(target)) ScrambleFileInPlace(target);
        SetLibraryTimeStamp(target);
        if (IsOwnHtmlDocument(target)) FetchDocumentImages(target, root, host);
        ++out.fetched;
      } else {
        ++out.skipped;
      }
      items.pop_back();
      continue;
    }
    // A stopped request keeps its entry for the next round.
    if (host.Stopped()) {
      out.stopped = true;
      allHandled = false;
      break;
    }
    if (IsServerReachable(true, host.StopToken()) || IsServerReachable(true, host.StopToken())) {
      ++out.skipped;
      items.pop_back();
      continue;
    }
    ShowCommunicationFailure(host);
    out.lostConnection = true;
    allHandled = false;
    break;
  }
  if (allHandled) {
    const std::string text = host.TrCounts("Completed download of [x] new [document].",
                                           {{'x', static_cast<int64_t>(total)}});
    host.Status(text);
    // The message stays readable for a moment in the window.
    if (host.processMessages) {
      const auto start = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
        host.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }
  client.reset();
  SetDownloadMessage({});
  out.remaining = static_cast<int>(items.size());
  if (items.empty()) {
    DeleteRegKeyTree(kRegDownloads);
  } else {
    TStringArray list;
    list.reserve(items.size());
    for (TItem& item : items) list.push_back(std::move(item.entry));
    DeleteRegKeyTree(kRegDownloadList);
    WriteRegList(kRegDownloadList, list);
  }
  host.Timer(true);
  if (host.refreshResults) host.refreshResults();
  return true;
}
