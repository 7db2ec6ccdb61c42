/*
 * Fetches the documents waiting in the stored download list and writes them into the library. The
 * list is filtered against paths outside the root, sorted and thinned, then worked from its end.
 * Entries leave it once they are written or given up, and whatever remains is stored again, so an
 * interrupted round can resume later. One client serves the whole round, and its progress handler
 * shows the message stored here before a fetch.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/files.h"
#include "veltra/documents/document_files.h"
#include "veltra/online/librarian_client.h"
#include "veltra/online/library_update.h"
#include "veltra/online/safe_paths.h"
#include "veltra/online/web_downloads.h"
#include "veltra/settings/settings_store.h"

namespace {

// Root + language + file, or empty text when either would lead out of the library root
// (a language is one folder name).
std::string TargetOf(const std::string& root, const std::string& entry) {
  const std::string language = ReadRecordField(entry, "language");
  if (!IsSafeRelativePath(language) || language.find_first_of("\\/") != std::string::npos)
    return {};
  return SafeJoin(root, language + "/" + ReadRecordField(entry, "file"));
}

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
  // These tests come before the timer is stopped, so this early return has nothing to undo.
  if (host.Closing() || host.Searching() || CountRegValues(kRegDownloadList) == 0 ||
      !IsServerReachable(false))
    return false;
  const std::string root = WithTrailingSlash(libraryRoot);
  // A cancel request left from earlier work would end the new client's calls at once.
  host.ClearCancel();
  auto client = NewLibrarianClient(LibraryProgressHandler(host), host.cancel);
  host.Timer(false);
  TStringArray list;
  // Entries that would write outside the library are dropped before anything else.
  for (const std::string& entry : ReadRegList(kRegDownloadList))
    if (!TargetOf(root, entry).empty()) list.push_back(entry);
  std::stable_sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
    return CompareIgnoringCase(a, b) < 0;
  });
  // Sorting put equal entries side by side, so comparing with the one before finds duplicates.
  // Going down from the end keeps the lower indexes valid after an erase.
  for (std::size_t k = list.size(); k-- > 1;) {
    const std::string target = TargetOf(root, list[k]);
    if (EqualIgnoringCase(TrimBlanks(list[k]), TrimBlanks(list[k - 1])) ||
        (FileExists(target) && std::to_string(Crc32Register(ReadDocumentText(target))) ==
                                   ReadRecordField(list[k], "crc")))
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
  }

  const std::size_t total = list.size();
  bool allHandled = true;
  // The loop is left by break, not return, so the list is still stored and the timer restarted
  // below. With three entries k runs 2, 1, 0 and the message counts 1, 2, 3 of 3.
  for (std::size_t k = total; k-- > 0;) {
    if (host.Stopped()) {
      client->Cancel();
      out.stopped = true;
      allHandled = false;
      break;
    }
    const std::string& entry = list[k];
    const std::string target = TargetOf(root, entry);
    WriteRegString(kRegDownloads, "DownloadMsg",
                   " Downloading " + std::to_string(total - k) + " of " + std::to_string(total) +
                       "  <i>\"" + BareFileName(target) + "\"</i>");
    std::string text;
    if (client->FetchDocumentText(ReadRecordField(entry, "language"),
                                  ReadRecordField(entry, "file"), text)) {
      // The old file goes only after the new text has arrived, so a failed fetch leaves it in
      // place. A file that can't be removed counts as skipped.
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
      // A skipped entry is dropped as well, so a later round does not try it again.
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
      continue;
    }
    // A stopped request keeps its entry for the next round.
    if (host.Stopped()) {
      out.stopped = true;
      allHandled = false;
      break;
    }
    // The second probe runs only when the first fails. If the server answers, the trouble lies
    // with this one document and the queue goes on; otherwise this entry and those before it stay
    // for a later round.
    if (IsServerReachable(true) || IsServerReachable(true)) {
      ++out.skipped;
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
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
  out.remaining = static_cast<int>(list.size());
  if (list.empty()) {
    DeleteRegKeyTree(kRegDownloads);
  } else {
    // The old key goes first so that entries handled in this round cannot linger beside the
    // remaining ones.
    DeleteRegKeyTree(kRegDownloadList);
    WriteRegList(kRegDownloadList, list);
  }
  host.Timer(true);
  if (host.refreshResults) host.refreshResults();
  return true;
}
