#pragma once
// Brings a library folder level with the library server's copy: moved documents are moved
// back, changed ones patched, outdated ones deleted, and the ones to fetch whole left in
// the download list ("Downloads\list") for the download queue.
#include <cstdint>
#include <optional>
#include <string>

#include "common/arrays.h"
#include "veltra/online/online_host.h"
#include "veltra/online/rpc_client.h"

inline constexpr const char* kRegDownloads = "Software\\Korvanta\\Veltra\\Downloads";
inline constexpr const char* kRegDownloadList = "Software\\Korvanta\\Veltra\\Downloads\\list";

// The library being updated. Folders carry a trailing "/".
struct TLibraryPlace {
  std::string root;    // the library root
  std::string folder;  // the library's folder below it
  std::string name;    // the library's name (its folder name)
};
// The library of that name below root.
TLibraryPlace LibraryPlace(const std::string& root, const std::string& name);

// An entry of "Downloads\list": the library this client updated, then the server's file
// record cut down to "file", "crc" and "len". The library leads, in a field of its own, so
// nothing the server writes into a record can stand in for it.
std::string DownloadQueueEntry(const std::string& library, const std::string& record);
struct TQueueEntry {
  std::string library;
  std::string record;
};
// Nothing for an entry of another form or with a library name that is not a folder name.
std::optional<TQueueEntry> ReadQueueEntry(const std::string& entry);

// The progress text of the current update or download request. Kept in memory, not among
// the settings: it changes at every document, and rewriting the settings file (which holds
// the whole queue) for each would make a long queue quadratic.
void SetDownloadMessage(const std::string& text);
std::string DownloadMessage();

struct TDownloadQueueResult {
  int fetched = 0;
  int skipped = 0;  // the server answered but did not deliver
  bool lostConnection = false;
  bool stopped = false;
  int remaining = 0;
};
struct TLibraryUpdateResult {
  bool reached = false;    // the server's file list arrived
  bool completed = false;  // ran to its end (not stopped); the download queue follows
  int patched = 0;
  int moved = 0;
  int deleted = 0;
  int queued = 0;          // documents left to fetch whole
  TStringArray kept;       // where the reader's edited copies went
  int64_t patchBytes = 0;  // bytes of the diff sets applied
  bool deleteDeclined = false;
  bool queueRan = false;  // the download queue followed
  TDownloadQueueResult queue;
};

// The whole update, then (after a normal end) the download queue, each with a stop source
// of its own from the host; a stop request and closing stop it between documents; every
// server call is cancelled through the progress handler.
TLibraryUpdateResult LibraryUpdate(const TOnlineHost& host, const TLibraryPlace& library);

// The diff phase: patches what it can, appends the records it did not patch to newList,
// returns the number patched. patchBytes (optional) adds the bytes of the applied sets.
int UpdateChangedFiles(const TOnlineHost& host, const TLibraryPlace& library,
                       const TStringArray& changed, TStringArray& newList,
                       int64_t* patchBytes = nullptr);
// Applies one diff set to a document and writes it back with the library time stamp;
// false (the file left as it was) when the set is blank or does not apply.
bool PatchLibraryFile(const std::string& path, const std::string& diffSet,
                      const std::string& libraryRoot, const TOnlineHost& host = {});
// Moves a library document, keeping its stored form right for the target's kind.
bool MoveManagedFile(const std::string& from, const std::string& to, const TOnlineHost& host = {});
// The progress handler of the update's and the download queue's server clients: the
// "DownloadMsg" text and percentage, or the client's cancellation.
TRpcProgressEvent LibraryProgressHandler(const TOnlineHost& host);
// An online-tasks duty: asks about an update when the server's library is newer, at most
// every two days. True when it asked.
bool LibraryUpdateReminder(const TOnlineHost& host, const TLibraryPlace& library);

// The age of the named library in "Available Libraries" (0 when not listed).
int64_t ServerLibraryAge(const std::string& name);

// Works off "Downloads\list". True when it started work.
bool DownloadNewDocuments(const TOnlineHost& host, const std::string& libraryRoot,
                          TDownloadQueueResult* result = nullptr);
