#pragma once
// The collection a library server publishes: one folder per library below the root, each
// with an optional "library.ini" (age=, code=), and the history of earlier document texts
// below "<root>/.history", from which patches are made.
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/arrays.h"

struct TLibraryInfo {
  std::string name;
  int64_t age = 0;
  std::string code;
};

class TLibraryStore {
 public:
  explicit TLibraryStore(std::string root);
  ~TLibraryStore();
  TLibraryStore(const TLibraryStore&) = delete;
  TLibraryStore& operator=(const TLibraryStore&) = delete;

  const std::string& Root() const { return root_; }
  // How many versions of a document the history keeps (at least one).
  void SetHistoryVersions(int count) { historyVersions_ = count < 1 ? 1 : count; }
  // The libraries that are served: folders below the root that LibraryFolder accepts.
  std::vector<TLibraryInfo> Libraries() const;
  // A library folder name that is safe to use and exists; nothing otherwise.
  std::optional<std::string> LibraryFolder(const std::string& library) const;
  // The file a path relative to a library folder (either slash) names, when it stays
  // inside that folder and exists; nothing otherwise.
  std::optional<std::string> ResolveFile(const std::string& library,
                                         const std::string& relativePath) const;
  // The text the server holds: the file, unscrambled when it carries the "(vlt)" trailer.
  static std::string DocumentText(const std::string& path);

  // File records "file=...;crc=...;len=..." of every document whose extension is one of
  // the mask's words (every document for a blank mask), sorted by path; documents whose
  // names a record cannot carry are left out. Records the current version of each document
  // in the history. version (optional) receives a value that changes exactly when the list
  // does; an unchanged list is not built again.
  std::optional<TStringArray> FileList(const std::string& library, const std::string& mask,
                                       uint64_t* version = nullptr);
  // The diff set that brings the client's text (identified by the Fletcher16 of the
  // document identity and the Crc32Register of the text) to the current text; empty when
  // there is none, or when more than one document has that identity hash.
  std::string DiffSetFor(const std::string& library, uint16_t identityHash, int32_t crc);
  // The answer to a list of items: one length-prefixed record per item, in order, ending
  // early rather than passing maxSize or the work one request may do. A first record too
  // large on its own goes out empty, so the client always makes progress. An item repeated
  // in the list is answered once; its repeats get empty records.
  std::string DiffSetAnswer(const std::string& library,
                            const std::vector<std::pair<uint16_t, int32_t>>& items,
                            std::size_t maxSize);
  // Keeps a text that was just served whole, so a later change can be sent as a patch even
  // when no listing saw this version. path is what ResolveFile gave.
  void NoteServedText(const std::string& library, const std::string& path, const std::string& text);
  // Records the current version of every document of every library; the number recorded.
  int Snapshot();
  // Patches made (not taken from the cache) since the store was created.
  int PatchesMade() const { return patchesMade_; }
  // Walks through a library's files for its list or its patches (not kept ones).
  int ScansMade() const { return scansMade_; }

 private:
  struct TDocState {
    int64_t mtimeNs = 0;
    int64_t size = -1;
    int32_t crc = 0;
    int64_t length = 0;
  };
  struct TDocument {
    std::string relative;  // with backslashes
    std::string path;
    TDocState state;
  };
  // Every document of a library with its current check value; new versions go to history.
  std::vector<TDocument> Scan(const std::string& library);
  // Scan's result, kept until the file system reports a change below the library.
  std::vector<TDocument> Documents(const std::string& library);
  // Under scanMutex_: takes the reported changes and forgets the scans they touch.
  void TakeChanges();
  bool WatchFolders(const std::string& library, const std::string& folder);
  // work grows by the bytes of text read to make a patch (nothing for a cached one).
  std::string DiffSetFrom(const std::string& library, const std::vector<TDocument>& docs,
                          uint16_t identityHash, int32_t crc, std::size_t& work);
  std::string HistoryFolder(const std::string& library, const std::string& relative) const;
  bool RecordVersion(const std::string& library, const std::string& relative,
                     const std::string& text, int32_t crc);

  void PruneHistory(const std::string& folder);

  std::string root_;
  int historyVersions_ = 8;
  std::mutex mutex_;
  std::map<std::string, TDocState> cache_;
  // Kept scans by library, and the inotify watches that tell when one is out of date.
  std::mutex scanMutex_;
  int changes_ = -1;
  std::map<int, std::string> watches_;
  std::map<std::string, std::vector<TDocument>> scans_;
  // Built file lists by library and mask, with their version.
  std::map<std::string, std::pair<uint64_t, TStringArray>> lists_;
  // Patches already made, keyed by document path and the two versions, newest use first.
  struct TPatch {
    std::string key;
    std::string diffSet;
  };
  std::list<TPatch> patches_;
  std::map<std::string, std::list<TPatch>::iterator> patchIndex_;
  std::size_t patchBytes_ = 0;
  std::mutex patchMutex_;
  std::atomic<int> patchesMade_{0};
  std::atomic<int> scansMade_{0};
};
