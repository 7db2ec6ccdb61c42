#include "veltra/search/book_index.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "common/program_folder.h"
#include "veltra/engine/document_kinds.h"
#include "veltra/engine/file_reader.h"
#include "veltra/engine/words.h"

namespace {

// Raised whenever the tables or the way text is stored change: an index of another format
// is made anew, never read.
constexpr int kFormat = 3;
// Books are read in pieces of this many bytes.
constexpr size_t kPiece = 4 << 20;
// Text committed at a time: a crash or a full disk loses at most this much work.
constexpr int64_t kBatchBytes = 64 << 20;

int64_t Nanoseconds(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Each trigram of folded bytes is one token of four characters of this alphabet (six bits
// each), written one after the other: a tokenizer of our own cuts a row into them. The
// built-in trigram tokenizer would also index every trigram across the parting of two, three
// times the work for nothing any query asks for.
constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_";
constexpr int kTokenLength = 4;
constexpr const char* kTokenizer = "veltra_trigrams";

void AppendToken(std::string& out, uint32_t trigram) {
  out += kDigits[(trigram >> 18) & 63];
  out += kDigits[(trigram >> 12) & 63];
  out += kDigits[(trigram >> 6) & 63];
  out += kDigits[trigram & 63];
}

uint32_t Trigram(std::string_view three, const TCaseTable& table) {
  uint32_t t = 0;
  for (char ch : three) t = (t << 8) | table.Match(static_cast<unsigned char>(ch));
  return t;
}

// The tokenizer needs no state: any non-null handle does.
int CreateTokenizer(void*, const char**, int, Fts5Tokenizer** out) {
  static int handle;
  *out = reinterpret_cast<Fts5Tokenizer*>(&handle);
  return SQLITE_OK;
}
void DeleteTokenizer(Fts5Tokenizer*) {}
int Tokenize(Fts5Tokenizer*, void* context, int, const char* text, int length,
             int (*token)(void*, int, const char*, int, int, int)) {
  for (int i = 0; i + kTokenLength <= length; i += kTokenLength)
    if (const int rc = token(context, 0, text + i, kTokenLength, i, i + kTokenLength);
        rc != SQLITE_OK)
      return rc;
  return SQLITE_OK;
}

bool RegisterTokenizer(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) return false;
  sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (!api || api->iVersion < 2) return false;
  static fts5_tokenizer tokenizer{CreateTokenizer, DeleteTokenizer, Tokenize};
  return api->xCreateTokenizer(api, kTokenizer, nullptr, &tokenizer, nullptr) == SQLITE_OK;
}

// A book's row holds each distinct trigram of its folded text once: the index keeps only
// which rows hold a trigram, so repeats would only cost time.
class TTrigramSet {
 public:
  TTrigramSet() : seen_(size_t{1} << 18) {}
  void Add(std::string_view raw, const TCaseTable& table) {
    for (char ch : raw) {
      last_ = ((last_ << 8) | table.Match(static_cast<unsigned char>(ch))) & 0xFFFFFF;
      if (++length_ < 3) continue;
      uint64_t& word = seen_[last_ >> 6];
      const uint64_t bit = uint64_t{1} << (last_ & 63);
      if (word & bit) continue;
      word |= bit;
      found_.push_back(last_);
    }
  }
  // The row text; the set is empty again afterwards.
  void Take(std::string& out) {
    out.clear();
    out.reserve(found_.size() * kTokenLength);
    for (uint32_t t : found_) {
      AppendToken(out, t);
      seen_[t >> 6] = 0;
    }
    found_.clear();
    last_ = 0;
    length_ = 0;
  }

 private:
  std::vector<uint64_t> seen_;  // one bit per trigram
  std::vector<uint32_t> found_;
  uint32_t last_ = 0;
  size_t length_ = 0;
};

// RAII for a prepared statement.
class TStatement {
 public:
  TStatement(sqlite3* db, const char* sql) {
    if (db) sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~TStatement() { sqlite3_finalize(stmt_); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

bool Exec(sqlite3* db, const char* sql, int* code = nullptr) {
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (code) *code = rc;
  return rc == SQLITE_OK;
}

bool StatBook(const std::string& path, struct stat& st) {
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Indexable(const std::string& path) {
  const unsigned char kind = DocumentTypeCode(path);
  return kind == dtText || kind == dtHtml;
}

void RemoveDatabase(const std::string& path) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    std::filesystem::remove(path + suffix, ec);
}

}  // namespace

TBookIndex::TBookIndex(std::string path, const TCaseTable& table)
    : path_(std::move(path)), table_(table) {}

TBookIndex::~TBookIndex() {
  Close();
}

std::string TBookIndex::PathForLibrary(std::string_view library) {
  std::string name;
  for (char c : library) name += c == '/' || c == '\\' ? '_' : c;
  if (name.empty() || name[0] == '.') name.insert(0, "_");
  return ProgramFolder() + "data/Index/" + name + ".db";
}

void TBookIndex::Close() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool TBookIndex::CreateSchema() {
  const std::string sql =
      "CREATE TABLE meta(name TEXT PRIMARY KEY, value INTEGER);"
      "CREATE TABLE books(id INTEGER PRIMARY KEY AUTOINCREMENT, path BLOB UNIQUE NOT NULL,"
      " size INTEGER, mtime INTEGER, ctime INTEGER, bytes INTEGER, source BLOB);"
      "CREATE VIRTUAL TABLE text USING fts5(body, content='', detail=none, tokenize='" +
      std::string(kTokenizer) +
      "');"
      "INSERT INTO meta VALUES('format', " +
      std::to_string(kFormat) + "), ('codepage', " + std::to_string(table_.codePage) +
      "), ('orphans', 0);INSERT INTO text(text, rank) VALUES('automerge', 16);INSERT INTO "
      "text(text, rank) VALUES('hashsize', 67108864);";
  return Exec(db_, "BEGIN IMMEDIATE") && Exec(db_, sql.c_str()) && Exec(db_, "COMMIT");
}

bool TBookIndex::Open(bool writable, std::string* error) {
  Close();
  std::error_code ec;
  if (writable) {
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
  } else if (!std::filesystem::exists(path_, ec)) {
    return false;
  }
  // Two tries for a writer: the second on a database made anew.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int flags = writable ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(path_.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      Close();
      if (!writable) return false;
      RemoveDatabase(path_);
      continue;
    }
    sqlite3_busy_timeout(db_, 2000);
    if (!RegisterTokenizer(db_)) {
      if (error) *error = "the search index needs SQLite with FTS5";
      Close();
      return false;
    }
    sqlite3_extended_result_codes(db_, 0);
    int rc = SQLITE_OK;
    if (writable) {
      // WAL: a search reads the last committed state while an update writes.
      Exec(db_, "PRAGMA journal_mode=WAL", &rc);
      Exec(db_, "PRAGMA synchronous=NORMAL");
      Exec(db_, "PRAGMA cache_size=-16384");
      if (pageLimit_ > 0)
        Exec(db_, ("PRAGMA max_page_count=" + std::to_string(pageLimit_)).c_str());
    }
    // A fresh file has no tables yet.
    int tables = -1;
    {
      TStatement count(db_, "SELECT count(*) FROM sqlite_master");
      rc = count.Step();
      if (rc == SQLITE_ROW) tables = sqlite3_column_int(count.get(), 0);
    }
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
      if (error) *error = "the search index is in use by another Veltra";
      failure_ = TBookIndexFailure::InUse;
      Close();
      return false;
    }
    if (tables == 0 && writable) {
      if (CreateSchema()) return true;
    } else if (tables > 0) {
      TStatement meta(db_, "SELECT name, value FROM meta");
      int format = 0, codePage = -1, rows = 0;
      while (meta && meta.Step() == SQLITE_ROW) {
        const auto* cell = reinterpret_cast<const char*>(sqlite3_column_text(meta.get(), 0));
        const std::string name = cell ? cell : "";
        if (name == "format") format = sqlite3_column_int(meta.get(), 1);
        if (name == "codepage") codePage = sqlite3_column_int(meta.get(), 1);
        ++rows;
      }
      TStatement text(db_, "SELECT rowid FROM text LIMIT 1");
      if (rows > 0 && format == kFormat && codePage == table_.codePage && text &&
          text.Step() != SQLITE_CORRUPT)
        return true;
    }
    // Damaged, of another format or folding, or half made: never trusted.
    Close();
    if (!writable) return false;
    RemoveDatabase(path_);
  }
  if (error) *error = "the search index cannot be made at " + path_;
  return false;
}

bool TBookIndex::LoadEntries(const std::unordered_set<int64_t>* except) {
  entries_.clear();
  TStatement rows(db_, "SELECT id, path, size, mtime, ctime, source FROM books");
  if (!rows) return false;
  int rc;
  while ((rc = rows.Step()) == SQLITE_ROW) {
    TEntry e;
    e.id = sqlite3_column_int64(rows.get(), 0);
    if (except && except->contains(e.id)) continue;
    const auto* p = static_cast<const char*>(sqlite3_column_blob(rows.get(), 1));
    const std::string path(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(rows.get(), 1)));
    e.size = sqlite3_column_int64(rows.get(), 2);
    e.mtime = sqlite3_column_int64(rows.get(), 3);
    e.ctime = sqlite3_column_int64(rows.get(), 4);
    if (const auto* q = static_cast<const char*>(sqlite3_column_blob(rows.get(), 5)))
      e.source.assign(q, static_cast<size_t>(sqlite3_column_bytes(rows.get(), 5)));
    entries_[path] = e;
  }
  return rc == SQLITE_DONE;
}

bool TBookIndex::IndexBook(const std::string& path, int64_t& bytes, bool& full) {
  struct stat before {
  }, after{};
  if (!StatBook(path, before)) return true;
  // A copy counts only while it is current, stamped with its source's time; a stale one is
  // made anew before any search reads it.
  const std::string source = sourceOf_ ? sourceOf_(path) : std::string();
  if (!source.empty()) {
    struct stat made {};
    if (!StatBook(source, made) || Nanoseconds(made.st_mtim) != Nanoseconds(before.st_mtim))
      return true;
  }
  TFileReader file;
  if (!file.OpenAndRead(path)) return true;
  size_t size = file.Size();
  if (file.Scrambled()) size = size >= kScrambleTrailer.size() ? size - kScrambleTrailer.size() : 0;
  TStatement addBook(db_,
                     "INSERT INTO books(path, size, mtime, ctime, bytes, source)"
                     " VALUES(?, ?, ?, ?, ?, ?)");
  TStatement addText(db_, "INSERT INTO text(rowid, body) VALUES(?, ?)");
  if (!addBook || !addText) return false;
  sqlite3_bind_blob(addBook.get(), 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
  sqlite3_bind_int64(addBook.get(), 2, before.st_size);
  sqlite3_bind_int64(addBook.get(), 3, Nanoseconds(before.st_mtim));
  sqlite3_bind_int64(addBook.get(), 4, Nanoseconds(before.st_ctim));
  sqlite3_bind_int64(addBook.get(), 5, static_cast<int64_t>(size));
  if (!source.empty())
    sqlite3_bind_blob(addBook.get(), 6, source.data(), static_cast<int>(source.size()),
                      SQLITE_STATIC);
  int rc = addBook.Step();
  if (rc != SQLITE_DONE) {
    full = rc == SQLITE_FULL;
    return false;
  }
  const int64_t id = sqlite3_last_insert_rowid(db_);

  // A book that changes while it is read keeps no entry: it would vouch for text the file
  // no longer holds.
  auto dropEntry = [&] {
    TStatement drop(db_, "DELETE FROM books WHERE id = ?");
    sqlite3_bind_int64(drop.get(), 1, id);
    return drop.Step() == SQLITE_DONE;
  };
  thread_local TTrigramSet trigrams;
  std::string raw, row;
  for (size_t start = 0; start < size; start += kPiece) {
    const size_t length = std::min(kPiece, size - start);
    if (!file.Copy(start, length, raw)) {
      trigrams.Take(row);
      return dropEntry();
    }
    trigrams.Add(raw, table_);
  }
  trigrams.Take(row);
  addText.Reset();
  sqlite3_bind_int64(addText.get(), 1, id);
  sqlite3_bind_text(addText.get(), 2, row.data(), static_cast<int>(row.size()), SQLITE_STATIC);
  rc = addText.Step();
  if (rc != SQLITE_DONE) {
    full = rc == SQLITE_FULL;
    return false;
  }
  bytes += static_cast<int64_t>(size);
  if (!StatBook(path, after) || after.st_size != before.st_size ||
      Nanoseconds(after.st_mtim) != Nanoseconds(before.st_mtim) ||
      Nanoseconds(after.st_ctim) != Nanoseconds(before.st_ctim))
    return dropEntry();
  return true;
}

bool TBookIndex::Update(const TStringArray& books, std::string* error,
                        const std::function<void(const TBookIndexProgress&)>& progress,
                        const std::atomic<bool>* stop) {
  usable_ = false;
  failure_ = TBookIndexFailure::Other;
  for (int attempt = 0;; ++attempt) {
    if (!Open(true, error)) return false;
    if (LoadEntries()) break;
    Close();
    if (attempt > 0) {
      if (error) *error = "the search index cannot be read at " + path_;
      return false;
    }
    RemoveDatabase(path_);
  }
  auto fail = [&](const std::string& message, TBookIndexFailure kind = TBookIndexFailure::Other) {
    Exec(db_, "ROLLBACK");
    if (error) *error = message;
    failure_ = kind;
    Close();
    return false;
  };
  auto writeFailed = [&](bool full) {
    return full
               ? fail("the disk is full: the search index stopped updating",
                      TBookIndexFailure::DiskFull)
               : fail(std::string("the search index could not be written: ") + sqlite3_errmsg(db_));
  };

  // Entries of replaced books leave their text rows behind (a table that keeps no text
  // cannot delete them); once those outweigh the live ones, the index is made anew.
  {
    int64_t orphans = 0, live = 0;
    TStatement o(db_, "SELECT value FROM meta WHERE name = 'orphans'");
    if (o.Step() == SQLITE_ROW) orphans = sqlite3_column_int64(o.get(), 0);
    TStatement l(db_, "SELECT total(bytes) FROM books");
    if (l.Step() == SQLITE_ROW) live = sqlite3_column_int64(l.get(), 0);
    if (orphans > (16 << 20) && orphans > live) {
      Close();
      RemoveDatabase(path_);
      if (!Open(true, error)) return false;
      entries_.clear();
    }
  }

  int rc = SQLITE_OK;
  if (!Exec(db_, "BEGIN IMMEDIATE", &rc))
    return rc == SQLITE_BUSY
               ? fail("the search index is in use by another Veltra", TBookIndexFailure::InUse)
               : fail("the search index could not be written");
  int64_t orphaned = 0;
  TStatement dropBook(db_, "DELETE FROM books WHERE id = ?");
  auto drop = [&](const TEntry& e) {
    dropBook.Reset();
    sqlite3_bind_int64(dropBook.get(), 1, e.id);
    const int code = dropBook.Step();
    orphaned += e.size;
    return code;
  };
  // Books that are gone.
  for (auto it = entries_.begin(); it != entries_.end();) {
    struct stat st {};
    if (!StatBook(it->first, st)) {
      if (const int code = drop(it->second); code != SQLITE_DONE)
        return writeFailed(code == SQLITE_FULL);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }

  TBookIndexProgress state;
  state.total = static_cast<int>(books.size());
  // First what needs reading, so that the disk can be asked for the next books ahead.
  std::vector<const std::string*> todo;
  for (const std::string& path : books) {
    struct stat st {};
    if (!Indexable(path) || !StatBook(path, st)) {
      ++state.done;
      continue;
    }
    const auto found = entries_.find(path);
    if (found != entries_.end()) {
      const TEntry& e = found->second;
      // An entry made without knowing the copy's source is made again by one that knows.
      const bool sameSource = !sourceOf_ || e.source == sourceOf_(path);
      if (e.size == st.st_size && e.mtime == Nanoseconds(st.st_mtim) &&
          e.ctime == Nanoseconds(st.st_ctim) && sameSource) {
        ++state.done;
        continue;
      }
      if (const int code = drop(e); code != SQLITE_DONE) return writeFailed(code == SQLITE_FULL);
      entries_.erase(found);
    }
    todo.push_back(&path);
  }
  constexpr size_t kReadAhead = 16;
  auto readAhead = [&](size_t k) {
    if (k >= todo.size()) return;
    const int fd = OpenForReading(*todo[k]);
    if (fd < 0) return;
    posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
    close(fd);
  };
  for (size_t k = 0; k < kReadAhead; ++k) readAhead(k);
  int64_t batch = 0;
  for (size_t k = 0; k < todo.size(); ++k) {
    if (stop && *stop) break;
    readAhead(k + kReadAhead);
    ++state.done;
    int64_t bytes = 0;
    bool full = false;
    if (!IndexBook(*todo[k], bytes, full)) return writeFailed(full);
    ++state.indexed;
    state.bytes += static_cast<uint64_t>(bytes);
    batch += bytes;
    if (batch >= kBatchBytes) {
      batch = 0;
      if (!Exec(db_, "COMMIT", &rc)) return writeFailed(rc == SQLITE_FULL);
      if (!Exec(db_, "BEGIN IMMEDIATE", &rc))
        return rc == SQLITE_BUSY
                   ? fail("the search index is in use by another Veltra", TBookIndexFailure::InUse)
                   : fail("the search index could not be written");
    }
    if (progress) progress(state);
  }
  if (orphaned > 0) {
    const std::string sql =
        "UPDATE meta SET value = value + " + std::to_string(orphaned) + " WHERE name = 'orphans'";
    if (!Exec(db_, sql.c_str(), &rc)) return writeFailed(rc == SQLITE_FULL);
  }
  if (!Exec(db_, "COMMIT", &rc)) return writeFailed(rc == SQLITE_FULL);
  if (progress) progress(state);
  failure_ = TBookIndexFailure::None;
  return true;
}

bool TBookIndex::BooksHolding(std::string_view s, std::unordered_set<int64_t>& books,
                              bool& failed) {
  // The pieces between wildcards must each occur; their trigrams are what the index knows.
  std::vector<std::string> trigrams;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != '?' && s[i] != '*') continue;
    for (size_t k = start; k + 3 <= i; ++k) {
      std::string t;
      AppendToken(t, Trigram(s.substr(k, 3), table_));
      trigrams.push_back(t);
    }
    start = i + 1;
  }
  if (trigrams.empty()) return false;
  std::string expression;
  for (const std::string& t : trigrams) {
    if (!expression.empty()) expression += " AND ";
    expression += '"' + t + '"';
  }
  TStatement rows(db_, "SELECT rowid FROM text WHERE text MATCH ?");
  if (!rows) {
    failed = true;
    return true;
  }
  sqlite3_bind_text(rows.get(), 1, expression.data(), static_cast<int>(expression.size()),
                    SQLITE_STATIC);
  int rc;
  while ((rc = rows.Step()) == SQLITE_ROW) books.insert(sqlite3_column_int64(rows.get(), 0));
  if (rc != SQLITE_DONE) failed = true;
  return true;
}

void TBookIndex::Prepare(const TSearchData& query) {
  usable_ = false;
  mayHold_.clear();
  const bool wasOpen = db_ != nullptr;
  if (!wasOpen && !Open(false, nullptr)) return;
  struct TCloser {
    TBookIndex& index;
    bool keep;
    ~TCloser() {
      if (!keep) index.Close();
    }
  } closer{*this, wasOpen};
  // One snapshot for the entries and the text, though an update may commit in between.
  if (!Exec(db_, "BEGIN")) return;
  struct TEnd {
    sqlite3* db;
    ~TEnd() { Exec(db, "COMMIT"); }
  } end{db_};

  bool failed = false;
  std::unordered_set<int64_t> holding;
  if (!BooksHolding(query.Key, holding, failed) || failed) return;
  auto narrow = [&](const std::unordered_set<int64_t>& by) {
    std::erase_if(holding, [&](int64_t id) { return !by.contains(id); });
  };
  // A sentence records found words group by group, and a found phrase only once every group
  // has passed: so a book can be left out for lacking the first group (any of its forms), or,
  // with no groups, for lacking a word of the first phrase; a later group would hide the
  // words the earlier ones record.
  if (!query.WordGroups.empty()) {
    std::unordered_set<int64_t> any;
    bool everyForm = true;
    for (const std::string& form : SplitBlanks(query.WordGroups[0]))
      everyForm = BooksHolding(form, any, failed) && everyForm;
    if (failed) return;
    if (everyForm) narrow(any);
  } else if (!query.Phrases.empty()) {
    for (const std::string& word : SplitBlanks(query.Phrases[0])) {
      std::unordered_set<int64_t> with;
      if (BooksHolding(word, with, failed)) narrow(with);
      if (failed) return;
    }
  }
  // Only the books that may be left out need their entries: for a frequent key, few.
  if (!LoadEntries(&holding)) return;
  mayHold_ = std::move(holding);
  usable_ = true;
}

bool TBookIndex::MaySkip(const std::string& file) const {
  if (!usable_) return false;
  const auto found = entries_.find(file);
  if (found == entries_.end()) return false;
  const TEntry& e = found->second;
  if (mayHold_.contains(e.id)) return false;
  struct stat st {};
  if (!StatBook(file, st) || e.size != st.st_size || e.mtime != Nanoseconds(st.st_mtim) ||
      e.ctime != Nanoseconds(st.st_ctim))
    return false;
  // A copy whose source has changed since is stale, whatever the copy's own file says.
  if (e.source.empty()) return true;
  struct stat source {};
  return StatBook(e.source, source) && Nanoseconds(source.st_mtim) == e.mtime;
}

int TBookIndex::SkippableCount(const TStringArray& books) const {
  int n = 0;
  for (const std::string& b : books) n += MaySkip(b) ? 1 : 0;
  return n;
}
