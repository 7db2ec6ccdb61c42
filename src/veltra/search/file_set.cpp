#include "veltra/search/file_set.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>

#include "common/files.h"
#include "veltra/documents/conversion.h"
#include "veltra/documents/document_files.h"
#include "veltra/engine/text_tools.h"

namespace {

// Deletes, from the end backwards, the words that are built-in types.
std::string WithoutBuiltInTypes(std::string text) {
  static constexpr std::string_view kTypes = ".txt .vlt .vlt1 .vlt2 .vlt3 .htm  ";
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
// folders or files here, so the bytes break the tie.
struct TLessIgnoringCase {
  bool operator()(const std::string& a, const std::string& b) const {
    const int c = CompareIgnoringCase(a, b);
    return c != 0 ? c < 0 : a < b;
  }
};

void AddTree(const std::string& folder, std::set<std::string, TLessIgnoringCase>& out,
             std::set<std::string>& seen) {
  char resolved[PATH_MAX];
  if (!realpath(folder.c_str(), resolved) || !seen.insert(resolved).second) return;  // a loop
  out.insert(WithTrailingSlash(folder));
  for (const std::string& sub : SubFolders(folder)) AddTree(WithTrailingSlash(sub), out, seen);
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
  std::string rest = WithoutBuiltInTypes(LowerAscii(text));
  const std::string_view punctuation = PunctuationChars();
  for (char& c : rest)
    if (punctuation.find(c) != std::string_view::npos) c = ' ';
  const std::string user = TrimBlanks(UserPart(rest));
  return user + " " + std::string(kBuiltInTypes);
}

std::string UserFileTypes(std::string_view mask) {
  return TrimBlanks(UserPart(WithoutBuiltInTypes(LowerAscii(mask))));
}

std::string QueryForLibrary(std::string_view query, std::string_view libraryName) {
  if (AsciiLower(libraryName).find("english") != std::string::npos) return FoldAccents(query);
  return std::string(query);
}

TStringArray FolderFilters(std::string_view query) {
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
      filters.push_back(LowerAscii(TrimBlanks(group.substr(i, j - i))));
      i = j + 1;
    }
  }
  return filters;
}

TStringArray BuildFileSet(const TFileSetRequest& request) {
  const TStringArray filters = FolderFilters(request.query);
  std::set<std::string, TLessIgnoringCase> folders;
  std::set<std::string> seen;
  for (const std::string& folder : request.folders)
    if (FolderExists(folder)) AddTree(WithTrailingSlash(folder), folders, seen);

  const std::string& mask = request.searchMask;
  const std::string listFilter = mask + " " + std::string(kConvertedTypes) + " " + ".htm ";
  auto closing = [&] { return request.closing && request.closing(); };

  TStringArray searchSet, conversionSet;
  for (const std::string& folder : folders) {
    if (closing()) break;
    TStringArray conversion;
    for (const std::string& file : FilesByExtension(folder, listFilter)) {
      const std::string ext = FileExtension(file);
      if (ext.size() < 2) continue;  // no extension: never a document
      if (!filters.empty()) {
        const std::string lower = LowerAscii(file);
        if (std::none_of(filters.begin(), filters.end(), [&](const std::string& name) {
              return lower.find(name) != std::string::npos;
            }))
          continue;
      }
      if (mask.find(ext) != std::string::npos) {
        if (std::string_view(".htm ").find(ext) != std::string_view::npos &&
            !IsOwnHtmlDocument(file))
          conversion.push_back(file);
        else
          searchSet.push_back(file);
      } else if (kConvertedTypes.find(ext) != std::string_view::npos) {
        conversion.push_back(file);
        // The engine passes over .doc and .rtf by their kind; the other types it would read.
        if (DocumentTypeCode(file) != dtText) searchSet.push_back(file);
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

  TStringArray files =
      request.prepareTextCopies ? request.prepareTextCopies(searchSet) : std::move(searchSet);
  if (!conversionSet.empty()) {
    const TStringArray converted = request.prepareConvertedCopies
                                       ? request.prepareConvertedCopies(conversionSet)
                                       : conversionSet;
    files.insert(files.end(), converted.begin(), converted.end());
  }
  std::stable_sort(files.begin(), files.end(), TLessIgnoringCase{});
  TStringArray unique;
  for (std::string& file : files) {
    if (!unique.empty() && WithoutTrailingSlash(unique.back()) == WithoutTrailingSlash(file))
      continue;
    unique.push_back(std::move(file));
  }
  return unique;
}
