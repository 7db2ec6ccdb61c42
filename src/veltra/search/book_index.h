#pragma once
// An index of which books can hold a string, so that a search need not read the others. It
// only narrows the scan: a book it cannot vouch for (no entry, or one older than the file) is
// read as without it, so the results are the same either way. One SQLite database per
// library, private to Veltra; deleting it costs nothing but speed.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/arrays.h"
#include "common/code_pages.h"
#include "veltra/engine/file_skipper.h"

struct sqlite3;

struct TBookIndexProgress {
  int done = 0;   // books looked at
  int total = 0;  // books in the list
  int indexed = 0;
  uint64_t bytes = 0;  // text indexed so far
};

// Why the last Update stopped, for a message in the reader's language.
enum class TBookIndexFailure { None, DiskFull, InUse, Other };

class TBookIndex : public TFileSkipper {
 public:
  // The folding must be the one the library's searches use: the index holds text as the key
  // scan compares it.
  TBookIndex(std::string path, const TCaseTable& table);
  ~TBookIndex() override;
  TBookIndex(const TBookIndex&) = delete;
  TBookIndex& operator=(const TBookIndex&) = delete;

  // data/Index/<library>.db below the program folder.
  static std::string PathForLibrary(std::string_view library);
  const std::string& Path() const { return path_; }

  // Adds or replaces the entries of the listed books that are missing or older than their
  // files, and drops entries of books that are gone. A database that cannot be read, is
  // damaged or of another format is made anew. Stops between books when stop is set.
  // False with a message when the indexing had to stop (a full disk, another Veltra writing
  // the index); what was committed before stays good.
  bool Update(const TStringArray& books, std::string* error = nullptr,
              const std::function<void(const TBookIndexProgress&)>& progress = {},
              const std::atomic<bool>* stop = nullptr);
  // Tells which of the books Update is given are converted copies, and of what (empty for
  // any other book). A copy is indexed only while current, and trusted only while its source
  // keeps the time the copy was stamped with.
  void SetSourceOf(std::function<std::string(const std::string& copy)> sourceOf) {
    sourceOf_ = std::move(sourceOf);
  }
  TBookIndexFailure Failure() const { return failure_; }
  // For tests of a full disk: the database may not grow beyond this many pages.
  void LimitPages(int64_t pages) { pageLimit_ = pages; }

  // TFileSkipper. Prepare reads the index; any trouble leaves it skipping nothing.
  void Prepare(const TSearchData& query) override;
  bool MaySkip(const std::string& file) const override;

  // What a search over these books can skip for a query (for tests and benchmarks).
  int SkippableCount(const TStringArray& books) const;

 private:
  struct TEntry {
    int64_t id = 0;
    int64_t size = 0;
    int64_t mtime = 0;   // nanoseconds
    int64_t ctime = 0;   // nanoseconds: catches a change of access rights too
    std::string source;  // of a converted copy
  };
  bool Open(bool writable, std::string* error);
  void Close();
  bool CreateSchema();
  // All entries, or all but those of the books given.
  bool LoadEntries(const std::unordered_set<int64_t>* except = nullptr);
  bool IndexBook(const std::string& path, int64_t& bytes, bool& full);
  // Adds the books whose text holds every trigram of s; false when s gives no trigram.
  bool BooksHolding(std::string_view s, std::unordered_set<int64_t>& books, bool& failed);

  std::string path_;
  const TCaseTable& table_;
  sqlite3* db_ = nullptr;
  int64_t pageLimit_ = 0;
  TBookIndexFailure failure_ = TBookIndexFailure::None;
  std::function<std::string(const std::string&)> sourceOf_;
  std::unordered_map<std::string, TEntry> entries_;
  // After Prepare: the books that may hold the query; usable_ false means every book may.
  std::unordered_set<int64_t> mayHold_;
  bool usable_ = false;
};
