#include "veltra/search/file_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "common/files.h"
#include "veltra/documents/conversion.h"
#include "veltra/documents/document_files.h"
#include "veltra/engine/folding.h"
#include "veltra/engine/sherlock.h"
#include "veltra/engine/words.h"

namespace {

// Deletes, from the end backwards, the words that are built-in types.
std::string WithoutBuiltInTypes(std::string text) {
  static constexpr std::string_view kTypes = ".txt .vlt .vlt1 .vlt2 .vlt3 .htm .html  ";
  std::vector<TToken> tokens;
  TToken t;
  if (FirstToken(text, t)) {
    do tokens.push_back(t);
    while (NextToken(text, t));
  }
  for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
    if (kTypes.find("." + it->Text + " ") == std::string_view::npos) continue;
    TToken del = *it;
    DeleteToken(text, del);
  }
  return text;
}

// Each word goes in front of the ones before it, once.
std::string UserPart(std::string_view text) {
  std::string part = " ";
  TToken t;
  if (FirstToken(text, t)) {
    do {
      if (part.find(" ." + t.Text + " ") == std::string::npos) part = " ." + t.Text + part;
    } while (NextToken(text, t));
  }
  return part;
}

// Paths sort ignoring case; two paths that differ only in case are still two different
// folders or files here, so the bytes break the tie. The paths of a deep tree share long
// beginnings: equal bytes are equal ignoring case too, so they are passed over at memcmp's
// pace.
struct TLessIgnoringCase {
  bool operator()(std::string_view a, std::string_view b) const {
    constexpr size_t kStep = 64;
    size_t i = 0;
    const size_t n = std::min(a.size(), b.size());
    while (n - i >= kStep && std::memcmp(a.data() + i, b.data() + i, kStep) == 0) i += kStep;
    a.remove_prefix(i);
    b.remove_prefix(i);
    const int c = CompareIgnoringCase(a, b);
    return c != 0 ? c < 0 : a < b;
  }
};

struct TEntry {
  std::string name;
  bool isFolder;
};

// The folders and regular files of an open folder (links followed), sorted by name ignoring
// case. Names are looked up relative to the folder, so the depth of the tree does not matter.
std::vector<TEntry> ListOpenFolder(int folder, bool sorted = true) {
  std::vector<TEntry> entries;
  // Read straight from the descriptor the walk holds: a directory stream would cost a second
  // descriptor and more system calls per folder, which add up on a tree of small folders.
  alignas(dirent64) char buffer[32768];
  for (;;) {
    const ssize_t n = ::getdents64(folder, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
      at += e->d_reclen;
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      // The folder's own record tells folders from files; only links (followed) and file
      // systems that leave the type out cost a look at the entry itself.
      bool isFolder = e->d_type == DT_DIR;
      bool isFile = e->d_type == DT_REG;
      if (!isFolder && !isFile) {
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, 0) != 0) continue;
        isFolder = S_ISDIR(st.st_mode);
        isFile = S_ISREG(st.st_mode);
      }
      if (isFolder || isFile) entries.push_back({std::move(name), isFolder});
    }
  }
  if (sorted)
    std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
      return CompareIgnoringCase(a.name, b.name) < 0;
    });
  return entries;
}

// Whether a's name, with "/" after a folder's, comes before b's as TLessIgnoringCase orders
// them: the order of the full paths below their folder. No string is made for the "/".
bool EntryLess(const TEntry& a, const TEntry& b) {
  const auto at = [](const TEntry& e, size_t i) {
    return static_cast<unsigned char>(i < e.name.size() ? e.name[i] : '/');
  };
  const size_t na = a.name.size() + (a.isFolder ? 1 : 0);
  const size_t nb = b.name.size() + (b.isFolder ? 1 : 0);
  const size_t n = std::min(na, nb);
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(AsciiLower(static_cast<char>(at(a, i))));
    const auto y = static_cast<unsigned char>(AsciiLower(static_cast<char>(at(b, i))));
    if (x != y) return x < y;
  }
  if (na != nb) return na < nb;
  for (size_t i = 0; i < n; ++i)
    if (at(a, i) != at(b, i)) return at(a, i) < at(b, i);
  return false;
}

// The folders of the trees that hold files, with the names of their files, sorted by path.
using TFolderFiles = std::map<std::string, TStringArray, TLessIgnoringCase>;

// Opens the folder at relative path rel below the open folder; a path longer than the system
// takes at once is followed a stretch at a time.
int OpenFolderBelow(int folder, std::string_view rel) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  int at = folder;
  while (rel.size() >= PATH_MAX) {
    const size_t cut = rel.rfind('/', PATH_MAX - 2);
    if (cut == std::string_view::npos || cut == 0) break;
    const int next = ::openat(at, std::string(rel.substr(0, cut)).c_str(), kFlags);
    if (at != folder) ::close(at);
    if (next < 0) return -1;
    at = next;
    rel.remove_prefix(cut + 1);
  }
  const int fd = ::openat(at, std::string(rel).c_str(), kFlags);
  if (at != folder) ::close(at);
  return fd;
}

// A folder on a walk's stack.
template <class TItem>
struct TWalkFrame {
  size_t pathLength = 0;     // of the path to this folder, with its trailing "/"
  std::vector<TItem> items;  // walked from next on
  size_t next = 0;
  int fd = -1;        // held while the walk is below an anchor folder
  size_t anchor = 0;  // the nearest frame, this one or above, that holds its descriptor
};

// A walk's stack: the descriptors it holds are closed on every way out.
template <class TFrame>
struct TWalkStack : std::vector<TFrame> {
  ~TWalkStack() {
    for (TFrame& f : *this)
      if (f.fd >= 0) ::close(f.fd);
  }
};

// Leaves the top folder once its items are all walked.
template <class TFrame>
bool PopFinished(TWalkStack<TFrame>& stack, int& anchors) {
  TFrame& top = stack.back();
  if (top.next < top.items.size()) return false;
  if (top.fd >= 0) {
    ::close(top.fd);
    --anchors;
  }
  stack.pop_back();
  return true;
}

// Pushes the frame of a folder open as fd (taken over) whose path is frame.pathLength long:
// it keeps its descriptor as an anchor every few levels and bytes of path, so that opens
// below it are short and relative and few descriptors are held; otherwise fd is closed.
template <class TFrame>
void PushFrame(TWalkStack<TFrame>& stack, TFrame frame, int fd, int& anchors) {
  constexpr size_t kLevelsPerAnchor = 32;
  constexpr size_t kBytesPerAnchor = 1024;
  constexpr int kMostAnchors = 512;
  const bool anchor =
      stack.empty() ||
      (anchors < kMostAnchors &&
       (stack.size() - stack.back().anchor >= kLevelsPerAnchor ||
        frame.pathLength - stack[stack.back().anchor].pathLength >= kBytesPerAnchor));
  if (anchor) {
    frame.fd = fd;
    frame.anchor = stack.size();
    ++anchors;
  } else {
    ::close(fd);
    frame.anchor = stack.back().anchor;
  }
  stack.push_back(std::move(frame));
}

using TUnreadable = std::function<void(const std::string& folder, int error)>;
using TFolderId = std::pair<dev_t, ino_t>;

// True the first time a walk reaches the folder open as fd; otherwise (a folder reached again
// through a link, or one that cannot be looked at) fd is closed.
bool FirstVisit(int fd, std::set<TFolderId>& seen, struct stat& st) {
  if (::fstat(fd, &st) == 0 && seen.insert({st.st_dev, st.st_ino}).second) return true;
  ::close(fd);
  return false;
}

// Opens the folder at path, the top frame's next sub-folder, below the nearest anchor and
// enters it; tells of one that cannot be opened unless it is gone since it was listed.
template <class TFrame, class TEnter>
void EnterBelow(const TWalkStack<TFrame>& stack, const std::string& path, TEnter& enter,
                const TUnreadable& unreadable) {
  const TFrame& anchor = stack[stack.back().anchor];
  const int fd = OpenFolderBelow(anchor.fd, std::string_view(path).substr(anchor.pathLength));
  if (fd >= 0)
    enter(fd);
  else if (unreadable && errno != ENOENT)
    unreadable(path, errno);
}

// Part of a walk: the root's sub-folders [first, last) in name order, with the root's own
// files or not. ids, when given, receives the identity of each folder added to out.
struct TWalkPart {
  size_t first = 0;
  size_t last = SIZE_MAX;
  bool rootFiles = true;
  std::map<std::string, TFolderId, TLessIgnoringCase>* ids = nullptr;
};

// Adds the folders of the tree below root that hold files, with their files' names; depth
// first with sub-folders in name order, each folder once however many links lead to it.
// The walk keeps its own stack and one path that grows and shrinks with it, so a tree of any
// depth is walked in time and memory linear in its size: each folder is opened relative to an
// ancestor whose descriptor the walk holds (one every few levels), never by its whole path.
void AddTree(const std::string& root, TFolderFiles& out, std::set<TFolderId>& seen,
             const TUnreadable& unreadable, const TWalkPart& part = {}) {
  using TFrame = TWalkFrame<std::string>;  // items: the sub-folders' names
  int anchors = 0;
  std::string path = WithTrailingSlash(root);
  TWalkStack<TFrame> stack;

  // Enters the folder open as fd (taken over) at the current path.
  auto enter = [&](int fd) {
    struct stat st {};
    if (!FirstVisit(fd, seen, st)) return;
    TFrame frame;
    frame.pathLength = path.size();
    TStringArray files;
    for (TEntry& e : ListOpenFolder(fd))
      (e.isFolder ? frame.items : files).push_back(std::move(e.name));
    if (stack.empty()) {  // the root: only this part's share of it
      if (!part.rootFiles) files.clear();
      const size_t last = std::min(part.last, frame.items.size());
      const size_t first = std::min(part.first, last);
      frame.items.erase(frame.items.begin() + static_cast<ptrdiff_t>(last), frame.items.end());
      frame.items.erase(frame.items.begin(), frame.items.begin() + static_cast<ptrdiff_t>(first));
    }
    if (!files.empty()) {
      if (part.ids) part.ids->emplace(path, TFolderId{st.st_dev, st.st_ino});
      out.emplace(path, std::move(files));
    }
    if (frame.items.empty()) {
      ::close(fd);
      return;
    }
    PushFrame(stack, std::move(frame), fd, anchors);
  };

  const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) {
    if (unreadable) unreadable(root, errno);
    return;
  }
  enter(rootFd);
  while (!stack.empty()) {
    TFrame& top = stack.back();
    path.resize(top.pathLength);
    if (PopFinished(stack, anchors)) continue;
    path += top.items[top.next++];
    path += '/';
    EnterBelow(stack, path, enter, unreadable);
  }
}

// AddTree with the root's sub-folders shared out between two threads when the machine has
// the cores: walking a library of many small folders is mostly waiting on the system, one
// folder at a time. The result is the serial walk's: the second half's folders that the
// first half reached too (through a link) are left to the first, as the serial walk would
// have found them there first, and folders that cannot be read are told in walk order.
void AddTreeInParallel(const std::string& root, TFolderFiles& out, std::set<TFolderId>& seen,
                       const TUnreadable& unreadable) {
  size_t subFolders = 0;
  if (const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    for (const TEntry& e : ListOpenFolder(fd)) subFolders += e.isFolder ? 1 : 0;
    ::close(fd);
  }
  if (subFolders < 2 || TSherlock::UsableCores() < 2) return AddTree(root, out, seen, unreadable);

  struct THalf {
    TFolderFiles out;
    std::set<TFolderId> seen;
    std::map<std::string, TFolderId, TLessIgnoringCase> ids;
    std::vector<std::pair<std::string, int>> errors;
  };
  THalf halves[2];
  auto walk = [&](int h) {
    THalf& half = halves[h];
    half.seen = seen;
    TWalkPart part;
    part.first = h == 0 ? 0 : subFolders / 2;
    part.last = h == 0 ? subFolders / 2 : SIZE_MAX;
    part.rootFiles = h == 0;
    part.ids = &half.ids;
    AddTree(
        root, half.out, half.seen,
        [&half](const std::string& folder, int error) { half.errors.emplace_back(folder, error); },
        part);
  };
  {
    std::jthread second(walk, 1);
    walk(0);
  }
  for (const THalf& half : halves)
    if (unreadable)
      for (const auto& [folder, error] : half.errors) unreadable(folder, error);
  out.merge(halves[0].out);
  for (auto& [folder, files] : halves[1].out)
    if (!halves[0].seen.contains(halves[1].ids[folder])) out.emplace(folder, std::move(files));
  seen.merge(halves[0].seen);
  seen.merge(halves[1].seen);
}

// What the file set does with a file found in a folder.
enum class TFileUse { kNone, kSearch, kConvert, kSearchAndConvert };

// The searched types, the converted ones and the folder filters of a request, read once.
class TFileSieve {
 public:
  explicit TFileSieve(const TFileSetRequest& request)
      : request_(request),
        filters_(FolderFilters(request.query, *request.letters)),
        listFilter_(request.searchMask + " " + std::string(kConvertedTypes) + " " + ".htm ") {}

  TFileUse Use(const std::string& file, std::string_view name) const {
    const std::string ext = FileExtension(name);
    if (listFilter_.find(std::string_view(ext).substr(ext.empty() ? 0 : 1)) == std::string::npos)
      return TFileUse::kNone;
    if (ext.size() < 2) return TFileUse::kNone;  // no extension: never a document
    if (!filters_.empty()) {
      const std::string lower = LowerUtf8(file, *request_.letters);
      if (std::none_of(filters_.begin(), filters_.end(), [&](const std::string& name) {
            return lower.find(name) != std::string::npos;
          }))
        return TFileUse::kNone;
    }
    // A converted type goes through its copy even when the reader's mask names it: read as
    // it is, a PDF or a .docx is only noise.
    if (kConvertedTypes.find(ext + " ") != std::string_view::npos)
      // The engine passes over .doc and .rtf by their kind; the other types it would read.
      return DocumentTypeCode(file) != dtText ? TFileUse::kSearchAndConvert : TFileUse::kConvert;
    if (request_.searchMask.find(ext) == std::string::npos) return TFileUse::kNone;
    return IsHtmlPage(file) && !IsOwnHtmlDocument(file) ? TFileUse::kConvert : TFileUse::kSearch;
  }

 private:
  const TFileSetRequest& request_;
  const TStringArray filters_;
  const std::string listFilter_;
};

// The files of folders found by AddTree, each folder's path joined to its names, in the
// order of their full paths.
TStringArray SortedPaths(const TFolderFiles& folders) {
  TStringArray paths;
  for (const auto& [folder, names] : folders)
    for (const std::string& name : names) paths.push_back(folder + name);
  std::sort(paths.begin(), paths.end(), TLessIgnoringCase{});
  return paths;
}

// A folder as the streaming walk uses it: whether it opened (errno otherwise), its identity
// and its entries in walk order, of its files only those the walk hands on.
struct TListing {
  int error = 0;
  bool known = false;     // its status could be read
  bool expanded = false;  // its sub-folders are queued to be listed ahead
  TFolderId id{};
  std::vector<TEntry> entries;
};

// The entries of the open folder at path in walk order, the files the sieve passes over left
// out.
std::vector<TEntry> WalkEntries(int fd, const std::string& path, const TFileSieve& sieve) {
  std::vector<TEntry> entries = ListOpenFolder(fd, false);
  std::erase_if(entries, [&](const TEntry& e) {
    if (e.isFolder) return false;
    const TFileUse use = sieve.Use(path + e.name, e.name);
    return use != TFileUse::kSearch && use != TFileUse::kSearchAndConvert;
  });
  std::sort(entries.begin(), entries.end(), EntryLess);
  return entries;
}

// Whether the folder at entries[i] has a sibling whose name differs from its only in case:
// such folders hold paths that interleave, and the walk gathers them whole.
bool HasCaseTwin(const std::vector<TEntry>& entries, size_t i) {
  const auto twin = [&](size_t j) {
    return j < entries.size() && entries[j].isFolder &&
           CompareIgnoringCase(entries[j].name, entries[i].name) == 0;
  };
  return twin(i + 1) || (i > 0 && twin(i - 1));
}

// Folders listed ahead of a streaming walk by a few helper threads, in walk order as far as
// they can tell it, a bounded number of folders and entries ahead: on a tree of many small
// folders the walk is mostly waiting on the system, one folder at a time, and the thread
// that hands the files on in order then only joins names. Only folders the walk opens by
// their path below the root are listed ahead; deeper ones it opens below a nearer folder
// itself. A folder listed ahead is still entered, or passed over as one seen before, by the
// walk in its own order: the helpers only save it the system calls.
class TFolderLookahead {
 public:
  static constexpr size_t kLevels = 32;  // as deep as the walk opens folders below the root
  static constexpr size_t kBytes = 1024;

  TFolderLookahead(int rootFd, size_t rootLength, const TFileSieve& sieve, int helpers)
      : rootFd_(rootFd),
        rootLength_(rootLength),
        sieve_(sieve),
        helpers_(static_cast<size_t>(helpers)) {}
  ~TFolderLookahead() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Whether the folder at path, depth levels below the root, is listed by its path there.
  bool Within(const std::string& path, size_t depth) const {
    return depth < kLevels && path.size() - rootLength_ < kBytes;
  }

  // Walk: the listing of the folder at path (Within), made ahead or now.
  TListing Take(const std::string& path, const std::set<TFolderId>& seen) {
    std::unique_lock lock(mutex_);
    const auto it = nodes_.find(path);
    if (it == nodes_.end() || it->second.state == TState::kPending ||
        it->second.state == TState::kFailed) {
      if (it != nodes_.end()) {
        if (it->second.state == TState::kPending)
          pending_.erase(path);
        else
          --ahead_;
        nodes_.erase(it);
      }
      lock.unlock();
      return List(path, &seen);
    }
    if (it->second.state == TState::kListing) {
      awaited_ = &path;
      walk_.wait(lock, [&] { return it->second.state != TState::kListing; });
      awaited_ = nullptr;
      if (it->second.state == TState::kFailed) {
        nodes_.erase(it);
        --ahead_;
        lock.unlock();
        return List(path, &seen);
      }
    }
    TListing listing = std::move(it->second.listing);
    nodes_.erase(it);
    --ahead_;
    entriesAhead_ -= listing.entries.size();
    if (idle_ > 0 && !pending_.empty() && Room()) work_.notify_one();
    return listing;
  }

  // Walk: queues the sub-folders of the folder at path, depth levels below the root, that
  // the walk enters and whose listing left them out.
  void Queue(const std::string& path, size_t depth, const std::vector<TEntry>& entries) {
    std::vector<std::string> folders = SubFolders(path, depth, entries);
    if (folders.empty()) return;
    std::lock_guard lock(mutex_);
    const size_t added = Add(folders, depth + 1);
    try {
      while (threads_.size() < helpers_) threads_.emplace_back([this] { Help(); });
    } catch (const std::system_error&) {
      helpers_ = threads_.size();  // the walk lists what the helpers there are leave
    }
    Wake(added);
  }

  // Walk: the folder at path is passed over; nothing below it will be asked for.
  void Forget(const std::string& path) {
    std::lock_guard lock(mutex_);
    for (auto it = nodes_.lower_bound(path); it != nodes_.end();) {
      if (CompareIgnoringCase(std::string_view(it->first).substr(0, path.size()), path) != 0) break;
      if (!it->first.starts_with(path)) {
        ++it;
        continue;
      }
      if (it->second.state == TState::kPending)
        pending_.erase(it->first);
      else {
        --ahead_;
        entriesAhead_ -= it->second.listing.entries.size();
      }
      it = nodes_.erase(it);
    }
  }

 private:
  static constexpr size_t kFoldersAhead = 64;
  static constexpr size_t kEntriesAhead = 1 << 16;

  enum class TState { kPending, kListing, kDone, kFailed };
  struct TNode {
    size_t depth = 0;
    TState state = TState::kPending;
    TListing listing;
  };

  bool Room() const { return ahead_ < kFoldersAhead && entriesAhead_ < kEntriesAhead; }

  TListing List(const std::string& path, const std::set<TFolderId>* seen) const {
    TListing listing;
    const int fd = OpenFolderBelow(rootFd_, std::string_view(path).substr(rootLength_));
    if (fd < 0) {
      listing.error = errno;
      return listing;
    }
    struct stat st {};
    listing.known = ::fstat(fd, &st) == 0;
    listing.id = {st.st_dev, st.st_ino};
    // The walk asks for a folder it has seen before only to pass over it.
    if (listing.known && !(seen && seen->contains(listing.id)))
      listing.entries = WalkEntries(fd, path, sieve_);
    ::close(fd);
    return listing;
  }

  std::vector<std::string> SubFolders(const std::string& path, size_t depth,
                                      const std::vector<TEntry>& entries) const {
    std::vector<std::string> folders;
    if (depth + 1 >= kLevels) return folders;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (!entries[i].isFolder || HasCaseTwin(entries, i)) continue;
      std::string folder = path + entries[i].name + '/';
      if (Within(folder, depth + 1)) folders.push_back(std::move(folder));
    }
    return folders;
  }

  // Under mutex_: queues folders not known yet; returns how many.
  size_t Add(std::vector<std::string>& folders, size_t depth) {
    size_t added = 0;
    for (std::string& folder : folders) {
      const auto [it, fresh] = nodes_.try_emplace(std::move(folder));
      if (!fresh) continue;
      it->second.depth = depth;
      pending_.insert(it->first);
      ++added;
    }
    return added;
  }

  // Under mutex_: wakes as many idle helpers as there are new folders.
  void Wake(size_t added) {
    if (added == 0 || idle_ == 0) return;
    if (added >= idle_)
      work_.notify_all();
    else
      for (size_t i = 0; i < added; ++i) work_.notify_one();
  }

  void Help() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      work_.wait(lock, [&] { return stop_ || (!pending_.empty() && Room()); });
      --idle_;
      if (stop_) return;
      const std::string path = *pending_.begin();
      pending_.erase(pending_.begin());
      TNode& node = nodes_.at(path);
      node.state = TState::kListing;
      const size_t depth = node.depth;
      ++ahead_;
      lock.unlock();
      TListing listing;
      std::vector<std::string> folders;
      bool failed = false;
      try {
        listing = List(path, nullptr);
        if (listing.error == 0 && listing.known) folders = SubFolders(path, depth, listing.entries);
      } catch (...) {
        failed = true;  // out of memory: the walk lists it itself
      }
      lock.lock();
      const auto it = nodes_.find(path);
      if (it == nodes_.end()) continue;  // forgotten meanwhile
      if (failed) {
        it->second.state = TState::kFailed;
      } else {
        // A folder listed ahead under another name already (a link loop, say) is not
        // followed further: the walk queues its sub-folders if it enters it here.
        listing.expanded = listing.known && listed_.insert(listing.id).second;
        if (listing.expanded) Wake(Add(folders, depth + 1));
        entriesAhead_ += listing.entries.size();
        it->second.listing = std::move(listing);
        it->second.state = TState::kDone;
      }
      if (awaited_ && *awaited_ == path) walk_.notify_one();
    }
  }

  const int rootFd_;
  const size_t rootLength_;
  const TFileSieve& sieve_;
  size_t helpers_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable work_, walk_;  // the helpers wait for work_, the walk for walk_
  std::map<std::string, TNode, TLessIgnoringCase> nodes_;  // under mutex_, as all below
  std::set<std::string, TLessIgnoringCase> pending_;       // in walk order
  std::set<TFolderId> listed_;
  size_t ahead_ = 0;  // folders being listed or listed
  size_t entriesAhead_ = 0;
  size_t idle_ = 0;
  const std::string* awaited_ = nullptr;  // the folder the walk waits for
  bool stop_ = false;
};

// Helper threads that list folders ahead of a streaming walk. On fewer than about ten cores
// the scanning threads stay behind a walk of one thread, and helpers would only take cores
// from them.
int LookaheadHelpers() {
  return std::clamp((TSherlock::UsableCores() - 8) / 3, 0, 4);
}

// The walk of WalkFileSet below one root: depth first, each folder's entries in the order of
// their names with "/" after a folder's, which is the order of the full paths. Sibling folders
// whose names differ only in case hold paths that interleave: such a group is gathered whole
// and sorted. emit is told whether the sieve has passed the file already. Returns false when
// emit or closing asked to stop.
bool StreamTree(
    const std::string& root, std::set<TFolderId>& seen, const TUnreadable& unreadable,
    const std::function<bool()>& closing, const TFileSieve& sieve, int helpers,
    const std::function<bool(std::string path, std::string_view name, bool sieved)>& emit) {
  using TFrame = TWalkFrame<TEntry>;  // items: the folders and the files the sieve passes
  int anchors = 0;
  std::string path = WithTrailingSlash(root);
  TWalkStack<TFrame> stack;
  std::optional<TFolderLookahead> ahead;  // ends before the stack closes the root

  // Enters the folder open as fd (taken over) at the current path, when the helpers do not
  // list it: the root, and folders deeper than they go.
  auto enter = [&](int fd) {
    struct stat st {};
    if (!FirstVisit(fd, seen, st)) return;
    TFrame frame;
    frame.pathLength = path.size();
    frame.items = WalkEntries(fd, path, sieve);
    if (ahead && ahead->Within(path, stack.size())) ahead->Queue(path, stack.size(), frame.items);
    PushFrame(stack, std::move(frame), fd, anchors);
  };

  const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) {
    if (unreadable) unreadable(root, errno);
    return true;
  }
  if (helpers > 0) ahead.emplace(rootFd, path.size(), sieve, helpers);
  enter(rootFd);
  while (!stack.empty()) {
    TFrame& top = stack.back();
    path.resize(top.pathLength);
    if (PopFinished(stack, anchors)) continue;
    const TEntry& entry = top.items[top.next++];
    if (!entry.isFolder) {
      if (!emit(path + entry.name, entry.name, true)) return false;
      continue;
    }
    if (closing && closing()) return false;
    size_t end = top.next;
    while (end < top.items.size() && top.items[end].isFolder &&
           CompareIgnoringCase(top.items[end].name, entry.name) == 0)
      ++end;
    if (end > top.next) {
      TFolderFiles group;
      AddTree(path + entry.name + "/", group, seen, unreadable);
      for (; top.next < end; ++top.next)
        AddTree(path + top.items[top.next].name + "/", group, seen, unreadable);
      for (std::string& file : SortedPaths(group)) {
        const std::string name = FileNameOf(file);
        if (!emit(std::move(file), name, false)) return false;
      }
      continue;
    }
    path += entry.name;
    path += '/';
    const size_t depth = stack.size();
    if (!ahead || !ahead->Within(path, depth)) {
      EnterBelow(stack, path, enter, unreadable);
      continue;
    }
    // Opened by its path below the root, as EnterBelow would: no frame up to here holds a
    // descriptor but the root's.
    TListing listing = ahead->Take(path, seen);
    if (listing.error != 0) {
      if (unreadable && listing.error != ENOENT) unreadable(path, listing.error);
      continue;
    }
    if (!listing.known || !seen.insert(listing.id).second) {
      ahead->Forget(path);
      continue;
    }
    if (!listing.expanded) ahead->Queue(path, depth, listing.entries);
    TFrame frame;
    frame.pathLength = path.size();
    frame.items = std::move(listing.entries);
    frame.anchor = top.anchor;
    stack.push_back(std::move(frame));
  }
  return true;
}

bool AtLeastAsNew(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  if (sa.st_mtim.tv_sec != sb.st_mtim.tv_sec) return sa.st_mtim.tv_sec > sb.st_mtim.tv_sec;
  return sa.st_mtim.tv_nsec >= sb.st_mtim.tv_nsec;
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string SetSearchMask(std::string_view text) {
  std::string rest = WithoutBuiltInTypes(AsciiLower(text));
  const std::string_view punctuation = PunctuationChars();
  for (char& c : rest)
    if (punctuation.find(c) != std::string_view::npos) c = ' ';
  const std::string user = TrimBlanks(UserPart(rest));
  return user + " " + std::string(kBuiltInTypes);
}

std::string UserFileTypes(std::string_view mask) {
  return TrimBlanks(UserPart(WithoutBuiltInTypes(AsciiLower(mask))));
}

std::string QueryForLibrary(std::string_view query, std::string_view libraryName) {
  if (AsciiLower(libraryName).find("english") != std::string::npos) return FoldAccents(query);
  return std::string(query);
}

TStringArray FolderFilters(std::string_view query, const TCaseTable& letters) {
  TStringArray filters;
  std::string rest = TrimBlanks(query);
  for (size_t open; (open = rest.find('(')) != std::string::npos;) {
    const size_t close = rest.find(')', open + 1);
    const size_t length = close == std::string::npos ? std::string::npos : close - open + 1;
    const std::string group = TrimChars(rest.substr(open, length), "()");
    rest.erase(open, length);
    size_t i = 0;
    while (i <= group.size()) {
      const size_t j = std::min(group.find(',', i), group.size());
      // An empty name would be found in every path and so cancel the group's other names.
      std::string name = LowerUtf8(TrimBlanks(group.substr(i, j - i)), letters);
      if (!name.empty()) filters.push_back(std::move(name));
      i = j + 1;
    }
  }
  return filters;
}

TStringArray BuildFileSet(const TFileSetRequest& request) {
  TFolderFiles folders;
  std::set<std::pair<dev_t, ino_t>> seen;
  for (const std::string& folder : request.folders)
    if (FolderExists(folder))
      AddTreeInParallel(WithTrailingSlash(folder), folders, seen,
                        [&](const std::string& path, int error) {
                          if (request.unreadableFolder)
                            request.unreadableFolder(WithoutTrailingSlash(path), error);
                        });

  const TFileSieve sieve(request);
  auto closing = [&] { return request.closing && request.closing(); };

  TStringArray searchSet, conversionSet;
  for (const auto& [folder, names] : folders) {
    if (closing()) break;
    TStringArray conversion;
    for (const std::string& name : names) {
      const std::string file = folder + name;
      const TFileUse use = sieve.Use(file, name);
      if (use == TFileUse::kSearch || use == TFileUse::kSearchAndConvert) searchSet.push_back(file);
      if (use == TFileUse::kConvert || use == TFileUse::kSearchAndConvert)
        conversion.push_back(file);
    }
    if (!request.convertTexts) continue;
    for (const std::string& file : conversion) {
      if (closing()) break;
      const std::string text = file.substr(0, file.size() - FileExtension(file).size()) + ".txt";
      if (FileExists(text) && AtLeastAsNew(text, file)) continue;
      conversionSet.push_back(file);
    }
  }

  TStringArray files = request.prepareTextCopies ? request.prepareTextCopies(std::move(searchSet))
                                                 : std::move(searchSet);
  if (!conversionSet.empty()) {
    TStringArray converted = request.prepareConvertedCopies
                                 ? request.prepareConvertedCopies(conversionSet)
                                 : conversionSet;
    // Foreign HTML comes back as it is: a UTF-8 page still needs its copy in the code page.
    if (request.prepareTextCopies) converted = request.prepareTextCopies(std::move(converted));
    files.insert(files.end(), converted.begin(), converted.end());
  }
  std::vector<std::pair<std::string, std::string>> keyed;  // (order key, file)
  keyed.reserve(files.size());
  for (std::string& file : files) {
    std::string source = request.sourceOf ? request.sourceOf(file) : std::string();
    keyed.emplace_back(std::move(source), std::move(file));
  }
  // The folders come in order and so nearly always do their files: a check is cheaper than
  // sorting thousands of paths again.
  const auto key = [](const std::pair<std::string, std::string>& k) -> const std::string& {
    return k.first.empty() ? k.second : k.first;
  };
  const auto less = [&](const auto& a, const auto& b) {
    return TLessIgnoringCase{}(key(a), key(b));
  };
  if (!std::is_sorted(keyed.begin(), keyed.end(), less))
    std::stable_sort(keyed.begin(), keyed.end(), less);
  TStringArray unique;
  unique.reserve(keyed.size());
  for (auto& [source, file] : keyed) {
    // A copy listed twice sits next to itself: the same source gives the same key.
    const auto bare = [](std::string_view path) {
      while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
      return path;
    };
    if (!unique.empty() && bare(unique.back()) == bare(file)) continue;
    unique.push_back(std::move(file));
  }
  return unique;
}

void WalkFileSet(const TFileSetRequest& request, const std::function<bool(std::string file)>& add) {
  const TFileSieve sieve(request);
  TStringArray roots;
  for (const std::string& folder : request.folders)
    if (FolderExists(folder)) roots.push_back(WithTrailingSlash(folder));
  // Roots that are not one inside the other hold paths that do not interleave.
  std::stable_sort(roots.begin(), roots.end(), TLessIgnoringCase{});
  std::set<TFolderId> seen;
  const TUnreadable unreadable = [&](const std::string& path, int error) {
    if (request.unreadableFolder) request.unreadableFolder(WithoutTrailingSlash(path), error);
  };
  std::string last;
  auto emit = [&](std::string file, std::string_view name, bool sieved) {
    if (!sieved) {
      const TFileUse use = sieve.Use(file, name);
      if (use != TFileUse::kSearch && use != TFileUse::kSearchAndConvert) return true;
    }
    if (file == last) return true;
    last = file;
    return add(std::move(file));
  };
  const int helpers = request.listingThreads >= 0 ? request.listingThreads : LookaheadHelpers();
  for (size_t i = 0; i < roots.size();) {
    if (request.closing && request.closing()) return;
    size_t end = i + 1;
    while (end < roots.size() && CompareIgnoringCase(roots[end], roots[i]) == 0) ++end;
    if (end == i + 1) {
      if (!StreamTree(roots[i], seen, unreadable, request.closing, sieve, helpers, emit)) return;
    } else {
      // Roots that differ only in case: their paths interleave.
      TFolderFiles group;
      for (size_t r = i; r < end; ++r) AddTree(roots[r], group, seen, unreadable);
      for (std::string& file : SortedPaths(group)) {
        const std::string name = FileNameOf(file);
        if (!emit(std::move(file), name, false)) return;
      }
    }
    i = end;
  }
}
