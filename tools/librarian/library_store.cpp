/*
 * Finds the documents below each library folder, describes them in lists of check values and
 * builds patches from texts a client already holds. A scan stores each newly seen text in a
 * history folder under its check value; a later patch request reads that old text back and
 * compares it with the current file. Scans are kept until inotify reports a change, so requests
 * drain the pending events before trusting one. Three locks divide the shared state: scanMutex_
 * for scans and watches, mutex_ for check values, lists and history writes, patchMutex_ for
 * patches. scanMutex_ is taken before mutex_, and the reverse order would risk a deadlock.
 */
#include "library_store.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include "common/checksums.h"
#include "common/files.h"
#include "gdiff_encoder.h"
#include "veltra/online/rpc_codec.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSettingsFile = "library.ini";
constexpr std::string_view kScrambleTrailer = "(vlt)";
// Text one diff-set request may read to make patches; what is left waits for the client's
// next request. Cached patches cost nothing.
constexpr std::size_t kDiffWorkPerRequest = std::size_t{48} << 20;
// One diff set may fill at most a quarter of this, 8 MiB, so a single large patch cannot push out
// all the others.
constexpr std::size_t kPatchCacheBytes = std::size_t{32} << 20;
constexpr std::size_t kListsKept = 16;

// Empty when the path does not exist or cannot be resolved; IsInside then answers false, so
// callers need no separate error check.
std::string RealPath(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::canonical(path, ec);
  return ec ? std::string() : p.string();
}

// Both paths must already be resolved, since this compares text only. The slash test keeps a
// sibling with a longer name out: for the folder "/srv/lib", the path "/srv/library/x" has "r"
// where the slash must be. The folder itself does not count as inside.
bool IsInside(const std::string& path, const std::string& folder) {
  return !folder.empty() && path.size() > folder.size() + 1 &&
         path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The first matching line wins and is split at its first "=", so "code=a=b" gives "a=b". A missing
// name and a blank value both come back empty.
std::string SettingValue(const std::string& text, const std::string& name) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos && EqualIgnoringCase(TrimBlanks(line.substr(0, eq)), name))
      return TrimBlanks(line.substr(eq + 1));
  }
  return {};
}

bool MaskAccepts(const std::string& mask, const std::string& path) {
  const std::string ext = FileExtension(path);
  std::istringstream words(mask);
  std::string word;
  bool any = false;
  while (words >> word) {
    any = true;
    if (EqualIgnoringCase(word, ext)) return true;
  }
  return !any;
}

// Drops the extension, but only when the last dot lies after the last backslash: "Law\Act.v2.txt"
// gives "law\act.v2", while "a.b\readme" stays whole. Documents that differ only in extension
// share an identity, and DiffSetFrom then makes no patch for either.
std::string IdentityOf(const std::string& relative) {
  std::string_view name = relative;
  const std::size_t dot = name.rfind('.');
  const std::size_t slash = name.rfind('\\');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
    name = name.substr(0, dot);
  return AsciiLower(name);
}

// The cast shows negative check values as plain hex: -1 becomes "ffffffff", and 255 is padded to
// "000000ff". These names are the history's file names, so changing the format would cut off the
// versions already stored.
std::string VersionName(int32_t crc) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", static_cast<uint32_t>(crc));
  return buf;
}

}  // namespace

// IN_NONBLOCK lets TakeChanges stop once the queue is empty instead of hanging with scanMutex_
// held. If inotify cannot be set up, changes_ is negative, no scan is kept and each request walks
// the folders again.
TLibraryStore::TLibraryStore(std::string root)
    : root_(WithTrailingSlash(std::move(root))),
      changes_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

TLibraryStore::~TLibraryStore() {
  if (changes_ >= 0) ::close(changes_);
}

void TLibraryStore::TakeChanges() {
  if (changes_ < 0) return;
  // One read can return many events, each a header followed by a name of varying length, so the
  // loop below steps by the header plus len. The alignment is what makes the cast to inotify_event
  // valid.
  alignas(inotify_event) char buffer[16384];
  while (true) {
    const ssize_t n = ::read(changes_, buffer, sizeof buffer);
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // The kernel has dropped events and cannot say which, so no kept scan can be relied on any
      // more. This event belongs to no watch and has to be handled before the lookup.
      if (event->mask & IN_Q_OVERFLOW) {
        scans_.clear();
        continue;
      }
      auto watch = watches_.find(event->wd);
      if (watch == watches_.end()) continue;
      scans_.erase(watch->second);
      // IN_IGNORED is the last event of a watch the kernel has removed, for instance because its
      // folder was deleted. The erase comes after the use of watch->second, which it invalidates.
      if (event->mask & IN_IGNORED) watches_.erase(watch);
    }
  }
}

// Watches the library folder and its subfolders one by one, as inotify does not descend by itself.
// A single failure, such as reaching the system's watch limit, gives false, and Documents then
// does not keep the scan. Calling this again after a change is harmless: a folder already watched
// returns its existing descriptor.
bool TLibraryStore::WatchFolders(const std::string& library, const std::string& folder) {
  // Opening and reading are left out on purpose of the mask: Scan reads the files itself and would
  // otherwise discard its own result.
  constexpr uint32_t kEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                               IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
  if (changes_ < 0) return false;
  auto watch = [&](const std::string& path) {
    const int wd = ::inotify_add_watch(changes_, path.c_str(), kEvents);
    if (wd < 0) return false;
    watches_[wd] = library;
    return true;
  };
  if (!watch(folder)) return false;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Skips the same folders as Scan, links and names starting with a dot; the two walks have to
    // agree, or a listed document could change without a report.
    if (it->is_symlink(ec) || !it->is_directory(ec)) continue;
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] == '.') {
      it.disable_recursion_pending();
      continue;
    }
    if (!watch(it->path().string())) return false;
  }
  return !ec;
}

std::vector<TLibraryStore::TDocument> TLibraryStore::Documents(const std::string& library) {
  // Held through the whole scan, so requests arriving together wait for one walk and then share
  // its result instead of each making their own.
  std::lock_guard<std::mutex> lock(scanMutex_);
  TakeChanges();
  if (auto kept = scans_.find(library); kept != scans_.end()) return kept->second;
  std::optional<std::string> folder = LibraryFolder(library);
  if (!folder) return {};
  // Watched before the scan: a change after this point is reported, one before it is seen.
  const bool watched = WatchFolders(library, *folder);
  std::vector<TDocument> docs = Scan(library);
  ++scansMade_;
  // Without a full set of watches nothing would ever remove this entry, and clients would go on
  // getting an outdated list.
  if (watched) scans_[library] = docs;
  return docs;
}

std::vector<TLibraryInfo> TLibraryStore::Libraries() const {
  std::vector<TLibraryInfo> list;
  for (const std::string& folder : SubFolders(root_)) {
    TLibraryInfo info;
    info.name = FileNameOf(folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder);
    // A link that leads out of the root would be listed and then refused by every call.
    if (info.name.empty() || info.name[0] == '.' || !LibraryFolder(info.name)) continue;
    const std::string settings = ReadWholeFile(WithTrailingSlash(folder) + kSettingsFile);
    info.age = TextToIntDef(SettingValue(settings, "age"), 0);
    info.code = SettingValue(settings, "code");
    list.push_back(std::move(info));
  }
  return list;
}

// Returns the resolved path, which callers pass to IsInside as the folder. Refusing a leading dot
// shuts out "..", and ".history" as well, which lies beside the libraries. The explicit length 3
// keeps the zero byte in the set of refused characters; without it the string would end before
// that byte.
std::optional<std::string> TLibraryStore::LibraryFolder(const std::string& library) const {
  if (library.empty() || library[0] == '.' ||
      library.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
    return std::nullopt;
  const std::string real = RealPath(root_ + library);
  if (!IsInside(real, RealPath(root_)) || !FolderExists(real)) return std::nullopt;
  return real;
}

std::optional<std::string> TLibraryStore::ResolveFile(const std::string& library,
                                                      const std::string& relativePath) const {
  std::optional<std::string> folder = LibraryFolder(library);
  if (!folder) return std::nullopt;
  std::string rel = relativePath;
  // Must come before the checks below, so that "..\x" is split and refused just like "../x".
  std::replace(rel.begin(), rel.end(), '\\', '/');
  if (rel.empty() || rel[0] == '/' || rel.find('\0') != std::string::npos) return std::nullopt;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    const std::string part = rel.substr(start, end - start);
    if (part == "." || part == "..") return std::nullopt;
    start = end + 1;
  }
  // Links are followed, but only to places inside the library.
  const std::string real = RealPath(*folder + "/" + rel);
  if (!IsInside(real, *folder) || !FileExists(real)) return std::nullopt;
  return real;
}

// Undoes a 13-place letter shift when the file ends in the trailer: "Uryyb(vlt)" gives "Hello".
// Other bytes stay as they are, and a trailer followed by a line break is not recognised. Check
// values, lengths and history texts are all taken from this result, so they agree whichever way
// the file is stored.
std::string TLibraryStore::DocumentText(const std::string& path) {
  std::string text = ReadWholeFile(path);
  if (text.size() >= kScrambleTrailer.size() &&
      std::string_view(text).substr(text.size() - kScrambleTrailer.size()) == kScrambleTrailer) {
    text.resize(text.size() - kScrambleTrailer.size());
    for (char& c : text) {
      if (c >= 'a' && c <= 'z')
        c = char('a' + (c - 'a' + 13) % 26);
      else if (c >= 'A' && c <= 'Z')
        c = char('A' + (c - 'A' + 13) % 26);
    }
  }
  return text;
}

// The document "acts\tax.txt" of library "Law" gets "<root>/.history/Law/acts/tax.txt.versions/".
// The suffix keeps a document's versions apart from a folder of the same name.
std::string TLibraryStore::HistoryFolder(const std::string& library,
                                         const std::string& relative) const {
  std::string rel = relative;
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return root_ + ".history/" + library + "/" + rel + ".versions/";
}

// Callers hold mutex_. The file is named by the check value, so a text that returns after an edit
// is not stored twice. True means a new file was written; false covers both a version already held
// and a failed write.
bool TLibraryStore::RecordVersion(const std::string& library, const std::string& relative,
                                  const std::string& text, int32_t crc) {
  const std::string folder = HistoryFolder(library, relative);
  const std::string file = folder + VersionName(crc);
  std::error_code ec;
  if (FileExists(file)) {
    // Seen again: it counts as recent.
    fs::last_write_time(file, fs::file_time_type::clock::now(), ec);
    return false;
  }
  if (!WriteWholeFile(file, text)) return false;
  PruneHistory(folder);
  return true;
}

// Age is the file time, which RecordVersion renews when a version is seen again. With 8 to keep
// and 10 present, the two oldest go. A file whose time cannot be read sorts as the oldest and is
// dropped first.
void TLibraryStore::PruneHistory(const std::string& folder) {
  std::vector<std::pair<fs::file_time_type, fs::path>> versions;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code timeError;
    versions.emplace_back(it->last_write_time(timeError), it->path());
  }
  if (versions.size() <= static_cast<std::size_t>(historyVersions_)) return;
  std::sort(versions.begin(), versions.end());
  const std::size_t drop = versions.size() - static_cast<std::size_t>(historyVersions_);
  for (std::size_t i = 0; i < drop; ++i) fs::remove(versions[i].second, ec);
}

std::vector<TLibraryStore::TDocument> TLibraryStore::Scan(const std::string& library) {
  std::vector<TDocument> docs;
  std::optional<std::string> folder = LibraryFolder(library);
  if (!folder) return docs;
  std::error_code ec;
  fs::recursive_directory_iterator it(*folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    if (!name.empty() && name[0] == '.') {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    std::string rel = p.lexically_relative(*folder).string();
    // Compared with the whole relative path, so only the settings file at the top of the library
    // is left out; one in a subfolder is listed as a document.
    if (rel == kSettingsFile) continue;
    // Links to folders are not followed, so only a file that is a link itself can lead out;
    // resolving every path would make each listing cost a walk up every folder.
    if (it->is_symlink(ec) && !IsInside(RealPath(p.string()), *folder)) continue;
    TDocument doc;
    std::replace(rel.begin(), rel.end(), '/', '\\');
    doc.relative = rel;
    doc.path = p.string();
    const auto mtime = fs::last_write_time(p, ec);
    doc.state.mtimeNs = ec ? 0 : static_cast<int64_t>(mtime.time_since_epoch().count());
    doc.state.size = static_cast<int64_t>(fs::file_size(p, ec));
    // Locked for one file at a time, so other users of mutex_ can get in between files of a long
    // scan.
    std::lock_guard<std::mutex> lock(mutex_);
    auto cached = cache_.find(doc.path);
    // Same time and size as last seen: the file is not read again, which keeps a repeated scan
    // cheap. Size is that of the stored file and length that of the plain text, so a scrambled
    // file of 105 bytes has length 100.
    if (cached != cache_.end() && cached->second.mtimeNs == doc.state.mtimeNs &&
        cached->second.size == doc.state.size) {
      doc.state = cached->second;
    } else {
      // New or changed since last seen: keep this version so later patches can start here.
      const std::string text = DocumentText(doc.path);
      doc.state.crc = Crc32Register(text);
      doc.state.length = static_cast<int64_t>(text.size());
      RecordVersion(library, doc.relative, text, doc.state.crc);
      cache_[doc.path] = doc.state;
    }
    docs.push_back(std::move(doc));
  }
  std::sort(docs.begin(), docs.end(), [](const TDocument& a, const TDocument& b) {
    return CompareIgnoringCase(a.relative, b.relative) < 0;
  });
  return docs;
}

// Nothing is returned for a library that is not served, an empty list for one without matching
// documents.
std::optional<TStringArray> TLibraryStore::FileList(const std::string& library,
                                                    const std::string& mask, uint64_t* version) {
  if (!LibraryFolder(library)) return std::nullopt;
  const std::vector<TDocument> docs = Documents(library);
  // The version is what the list says: every listed path with its check value and length.
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&](std::string_view bytes) {
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
    // The closing byte marks the end of a field; without it "ab" then "c" would hash the same as
    // "a" then "bc".
    hash = (hash ^ 0xff) * 1099511628211ull;
  };
  mix(mask);
  for (const TDocument& doc : docs) {
    mix(doc.relative);
    mix(std::to_string(doc.state.crc));
    mix(std::to_string(doc.state.length));
  }
  if (version) *version = hash;
  const std::string key = library + '\n' + mask;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = lists_.find(key);
    if (found != lists_.end() && found->second.first == hash) return found->second.second;
  }
  TStringArray records;
  for (const TDocument& doc : docs) {
    if (!MaskAccepts(mask, doc.relative)) continue;
    const std::string crc = std::to_string(doc.state.crc);
    const std::string length = std::to_string(doc.state.length);
    // The check value is written as a signed decimal here, so the version stored as "ffffffff" in
    // the history is listed as "crc=-1".
    std::string record = "file=" + doc.relative + ";crc=" + crc + ";len=" + length;
    // Clients would misread a name holding ";", a line break or another field's name, and
    // ask for a file that does not exist at every update.
    if (doc.relative.find_first_of("\r\n") != std::string::npos ||
        ReadRecordField(record, "file") != doc.relative || ReadRecordField(record, "crc") != crc ||
        ReadRecordField(record, "len") != length)
      continue;
    records.push_back(std::move(record));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Masks are the client's to choose: only a few lists are kept.
  if (lists_.size() >= kListsKept && !lists_.count(key)) lists_.erase(lists_.begin());
  lists_[key] = {hash, records};
  return records;
}

std::string TLibraryStore::DiffSetFor(const std::string& library, uint16_t identityHash,
                                      int32_t crc) {
  std::size_t work = 0;
  return DiffSetFrom(library, Documents(library), identityHash, crc, work);
}

std::string TLibraryStore::DiffSetAnswer(const std::string& library,
                                         const std::vector<std::pair<uint16_t, int32_t>>& items,
                                         std::size_t maxSize) {
  // Fetched once, so every item is matched against the same state of the library.
  const std::vector<TDocument> docs = Documents(library);
  std::string answer;
  std::set<std::pair<uint16_t, int32_t>> answered;
  std::size_t work = 0;
  for (const auto& item : items) {
    // Checked between items, so the last one may overshoot: with 40 MiB read, a document needing
    // 20 more is still finished, and the answer ends after it.
    if (!answer.empty() && work >= kDiffWorkPerRequest) break;
    std::string record;
    if (answered.insert(item).second)
      record = DiffSetFrom(library, docs, item.first, item.second, work);
    // Counts the 4-byte length too: with maxSize 1000 and 900 bytes so far, a record of 97 would
    // make 1001 and is left for the next request, where its patch usually comes from the cache.
    if (answer.size() + 4 + record.size() > maxSize) {
      if (!answer.empty()) break;
      record.clear();
    }
    const uint32_t n = static_cast<uint32_t>(record.size());
    // Lowest byte first: a record of 300 bytes is preceded by 2C 01 00 00.
    for (int i = 0; i < 4; ++i) answer += static_cast<char>((n >> (8 * i)) & 0xFF);
    answer += record;
  }
  return answer;
}

std::string TLibraryStore::DiffSetFrom(const std::string& library,
                                       const std::vector<TDocument>& docs, uint16_t identityHash,
                                       int32_t crc, std::size_t& work) {
  // The item names a document only by a 16-bit hash of its identity. When two documents
  // share it, a patch made for one could turn the client's copy of the other into it, so
  // the client fetches the document whole instead.
  const TDocument* match = nullptr;
  for (const TDocument& doc : docs) {
    if (Fletcher16(IdentityOf(doc.relative)) != identityHash) continue;
    if (match) return {};
    match = &doc;
  }
  if (!match || match->state.crc == crc) return {};
  // Both versions are part of the key, so a changed document misses the old entry. Outdated
  // patches need no removal; they drift to the end and are evicted.
  const std::string key =
      match->path + "\n" + VersionName(crc) + "\n" + VersionName(match->state.crc);
  {
    std::lock_guard<std::mutex> lock(patchMutex_);
    auto found = patchIndex_.find(key);
    if (found != patchIndex_.end()) {
      patches_.splice(patches_.begin(), patches_, found->second);
      return found->second->diffSet;
    }
  }
  // A version the history does not hold gets no patch: a missing file must not pass for an
  // empty text, whose check value a client can simply name.
  const std::string oldPath = HistoryFolder(library, match->relative) + VersionName(crc);
  if (!FileExists(oldPath)) return {};
  const std::string old = ReadWholeFile(oldPath);
  work += old.size();
  if (Crc32Register(old) != crc) return {};  // no such version, or the stored copy is damaged
  const std::string current = DocumentText(match->path);
  work += current.size();
  if (Crc32Register(current) != match->state.crc) return {};  // changed while we looked
  std::string diffSet = MakeDiffSet(old, current);
  ++patchesMade_;
  std::lock_guard<std::mutex> lock(patchMutex_);
  // The lock was free while the patch was made, so another request may have stored the same one
  // meanwhile; a second entry would leave a list node without its index.
  if (!patchIndex_.count(key) && diffSet.size() <= kPatchCacheBytes / 4) {
    patches_.push_front({key, diffSet});
    patchIndex_[key] = patches_.begin();
    patchBytes_ += key.size() + diffSet.size();
    while (patchBytes_ > kPatchCacheBytes) {
      // A reference into the list's last node, so the byte count and the index are updated before
      // pop_back destroys it.
      const TPatch& last = patches_.back();
      patchBytes_ -= last.key.size() + last.diffSet.size();
      patchIndex_.erase(last.key);
      patches_.pop_back();
    }
  }
  return diffSet;
}

// The path must be resolved, as the prefix is cut by length: with the folder "/srv/books/Law", the
// 14 characters and the slash go and "acts/tax.txt" remains. A path outside the library is
// ignored.
void TLibraryStore::NoteServedText(const std::string& library, const std::string& path,
                                   const std::string& text) {
  std::optional<std::string> folder = LibraryFolder(library);
  if (!folder || !IsInside(path, *folder)) return;
  std::string relative = path.substr(folder->size() + 1);
  std::replace(relative.begin(), relative.end(), '/', '\\');
  std::lock_guard<std::mutex> lock(mutex_);
  RecordVersion(library, relative, text, Crc32Register(text));
}

// Scan does the recording as it goes. It is called directly, past the kept scans, so the files are
// walked even when no change was reported. The count is of documents seen, including those whose
// version was already held.
int TLibraryStore::Snapshot() {
  int recorded = 0;
  for (const TLibraryInfo& info : Libraries()) {
    for (const TDocument& doc : Scan(info.name)) {
      (void)doc;
      ++recorded;
    }
  }
  return recorded;
}
