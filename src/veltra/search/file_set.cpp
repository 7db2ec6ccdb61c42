#include "veltra/search/file_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <set>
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
std::vector<TEntry> ListOpenFolder(int folder) {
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
  std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
    return CompareIgnoringCase(a.name, b.name) < 0;
  });
  return entries;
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

// Adds the folders of the tree below root that hold files, with their files' names; depth
// first with sub-folders in name order, each folder once however many links lead to it.
// The walk keeps its own stack and one path that grows and shrinks with it, so a tree of any
// depth is walked in time and memory linear in its size: each folder is opened relative to an
// ancestor whose descriptor the walk holds (one every few levels), never by its whole path.
using TUnreadable = std::function<void(const std::string& folder, int error)>;
using TFolderId = std::pair<dev_t, ino_t>;

// Part of a walk: the root's sub-folders [first, last) in name order, with the root's own
// files or not. ids, when given, receives the identity of each folder added to out.
struct TWalkPart {
  size_t first = 0;
  size_t last = SIZE_MAX;
  bool rootFiles = true;
  std::map<std::string, TFolderId, TLessIgnoringCase>* ids = nullptr;
};

void AddTree(const std::string& root, TFolderFiles& out, std::set<TFolderId>& seen,
             const TUnreadable& unreadable, const TWalkPart& part = {}) {
  struct TFrame {
    size_t pathLength = 0;    // of the path to this folder, with its trailing "/"
    TStringArray subFolders;  // names, walked from next on
    size_t next = 0;
    int fd = -1;        // held while the walk is below an anchor folder
    size_t anchor = 0;  // the nearest frame, this one or above, that holds its descriptor
  };
  // Levels and bytes of path between anchors: short relative opens, few descriptors held.
  constexpr size_t kLevelsPerAnchor = 32;
  constexpr size_t kBytesPerAnchor = 1024;
  constexpr int kMostAnchors = 512;
  int anchors = 0;
  std::string path = WithTrailingSlash(root);
  std::vector<TFrame> stack;
  struct TCloser {
    std::vector<TFrame>& stack;
    ~TCloser() {
      for (TFrame& f : stack)
        if (f.fd >= 0) ::close(f.fd);
    }
  } closer{stack};

  // Enters the folder open as fd (taken over) at the current path.
  auto enter = [&](int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second) {
      ::close(fd);
      return;  // a folder reached again through a link
    }
    TFrame frame;
    frame.pathLength = path.size();
    TStringArray files;
    for (TEntry& e : ListOpenFolder(fd))
      (e.isFolder ? frame.subFolders : files).push_back(std::move(e.name));
    if (stack.empty()) {  // the root: only this part's share of it
      if (!part.rootFiles) files.clear();
      const size_t last = std::min(part.last, frame.subFolders.size());
      const size_t first = std::min(part.first, last);
      frame.subFolders.erase(frame.subFolders.begin() + static_cast<ptrdiff_t>(last),
                             frame.subFolders.end());
      frame.subFolders.erase(frame.subFolders.begin(),
                             frame.subFolders.begin() + static_cast<ptrdiff_t>(first));
    }
    if (!files.empty()) {
      if (part.ids) part.ids->emplace(path, TFolderId{st.st_dev, st.st_ino});
      out.emplace(path, std::move(files));
    }
    if (frame.subFolders.empty()) {
      ::close(fd);
      return;
    }
    const bool anchor =
        stack.empty() || (anchors < kMostAnchors &&
                          (stack.size() - stack.back().anchor >= kLevelsPerAnchor ||
                           path.size() - stack[stack.back().anchor].pathLength >= kBytesPerAnchor));
    if (anchor) {
      frame.fd = fd;
      frame.anchor = stack.size();
      ++anchors;
    } else {
      ::close(fd);
      frame.anchor = stack.back().anchor;
    }
    stack.push_back(std::move(frame));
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
    if (top.next == top.subFolders.size()) {
      if (top.fd >= 0) {
        ::close(top.fd);
        --anchors;
      }
      stack.pop_back();
      continue;
    }
    path += top.subFolders[top.next++];
    path += '/';
    const TFrame& anchor = stack[top.anchor];
    const int fd = OpenFolderBelow(anchor.fd, std::string_view(path).substr(anchor.pathLength));
    if (fd >= 0)
      enter(fd);
    else if (unreadable && errno != ENOENT)  // gone since it was listed: nothing to say
      unreadable(path, errno);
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
  const TStringArray filters = FolderFilters(request.query, *request.letters);
  TFolderFiles folders;
  std::set<std::pair<dev_t, ino_t>> seen;
  for (const std::string& folder : request.folders)
    if (FolderExists(folder))
      AddTreeInParallel(WithTrailingSlash(folder), folders, seen,
                        [&](const std::string& path, int error) {
                          if (request.unreadableFolder)
                            request.unreadableFolder(WithoutTrailingSlash(path), error);
                        });

  const std::string& mask = request.searchMask;
  const std::string listFilter = mask + " " + std::string(kConvertedTypes) + " " + ".htm ";
  auto closing = [&] { return request.closing && request.closing(); };

  TStringArray searchSet, conversionSet;
  for (const auto& [folder, names] : folders) {
    if (closing()) break;
    TStringArray conversion;
    for (const std::string& name : names) {
      std::string ext = FileExtension(name);
      if (listFilter.find(std::string_view(ext).substr(ext.empty() ? 0 : 1)) == std::string::npos)
        continue;
      const std::string file = folder + name;
      if (ext.size() < 2) continue;  // no extension: never a document
      if (!filters.empty()) {
        const std::string lower = LowerUtf8(file, *request.letters);
        if (std::none_of(filters.begin(), filters.end(), [&](const std::string& name) {
              return lower.find(name) != std::string::npos;
            }))
          continue;
      }
      // A converted type goes through its copy even when the reader's mask names it: read as
      // it is, a PDF or a .docx is only noise.
      if (kConvertedTypes.find(ext + " ") != std::string_view::npos) {
        conversion.push_back(file);
        // The engine passes over .doc and .rtf by their kind; the other types it would read.
        if (DocumentTypeCode(file) != dtText) searchSet.push_back(file);
      } else if (mask.find(ext) != std::string::npos) {
        if (IsHtmlPage(file) && !IsOwnHtmlDocument(file))
          conversion.push_back(file);
        else
          searchSet.push_back(file);
      }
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
