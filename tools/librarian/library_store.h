#pragma once
// The collection a library server publishes: one folder per library below the root, each
// with an optional "library.ini" (age=, code=), and the history of earlier document texts
// below "<root>/.history", from which patches are made.
#include <cstdint>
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

  const std::string& Root() const { return root_; }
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
  // in the history.
  std::optional<TStringArray> FileList(const std::string& library, const std::string& mask);
  // The diff set that brings the client's text (identified by the Fletcher16 of the
  // document identity and the Crc32Register of the text) to the current text; empty when
  // there is none, or when more than one document has that identity hash.
  std::string DiffSetFor(const std::string& library, uint16_t identityHash, int32_t crc);
  // The answer to a list of items: one length-prefixed record per item, in order, ending
  // early rather than passing maxSize. A first record too large on its own goes out empty,
  // so the client always makes progress.
  std::string DiffSetAnswer(const std::string& library,
                            const std::vector<std::pair<uint16_t, int32_t>>& items,
                            std::size_t maxSize);
  // Keeps a text that was just served whole, so a later change can be sent as a patch even
  // when no listing saw this version. path is what ResolveFile gave.
  void NoteServedText(const std::string& library, const std::string& path, const std::string& text);
  // Records the current version of every document of every library; the number recorded.
  int Snapshot();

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
  std::string DiffSetFrom(const std::string& library, const std::vector<TDocument>& docs,
                          uint16_t identityHash, int32_t crc);
  std::string HistoryFolder(const std::string& library, const std::string& relative) const;
  bool RecordVersion(const std::string& library, const std::string& relative,
                     const std::string& text, int32_t crc);

  std::string root_;
  std::mutex mutex_;
  std::map<std::string, TDocState> cache_;
};
