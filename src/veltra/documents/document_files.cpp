/*
 * Reads and rewrites documents that may be stored scrambled, recognises the program's own HTML
 * pages and builds book captions. A trailer at the end of the file marks scrambled content, and
 * the size, reading and rewriting code all go by it. Captions are taken from a file's first bytes,
 * after a numbered converted copy has been traced to its source through the registered lookup.
 * Text positions from FindIgnoringCase count from 1, with 0 for not found, so they are lowered by
 * one before use as string indexes.
 */
#include "veltra/documents/document_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "common/code_pages.h"
#include "common/files.h"
#include "veltra/engine/folding.h"
#include "veltra/engine/words.h"

// The blanks around each entry make the match exact: ".vlt2" is not found, and a path without
// extension searches for two blanks in a row, which the list does not hold.
bool IsPlainTextDocument(std::string_view path) {
  return std::string_view(" .txt .vlt .vlt1 ").find(" " + FileExtension(path) + " ") !=
         std::string_view::npos;
}

bool IsScrambledKind(const std::string& path) {
  const std::string ext = FileExtension(path);
  // A name without extension would otherwise match every list.
  return ext.size() > 1 && FileExists(path) &&
         std::string_view(".vlt1 .vlt2").find(ext) != std::string_view::npos;
}

std::string ReadDocumentText(const std::string& path) {
  if (!FileExists(path)) return {};  // also keeps a pipe from blocking the reader
  std::string text = ReadWholeFile(path);
  if (text.ends_with(kScrambleTrailer)) return UnscrambleText(text);
  return text;
}

// The trailer is not part of the text and is taken off; a missing file counts as 0.
int64_t DocumentTextSize(const std::string& path) {
  const int64_t size = FileSize(path);
  if (size < 0) return 0;
  return IsScrambledFile(path) ? size - static_cast<int64_t>(kScrambleTrailer.size()) : size;
}

namespace {

bool ModificationTime(const std::string& path, struct timespec& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  out = st.st_mtim;
  return true;
}

bool RewriteInPlace(const std::string& path, bool scramble, std::string* error) {
  if (!FileExists(path)) {
    if (error) *error = "File not found: " + path;
    return false;
  }
  // A file already in the wanted state is left untouched and counts as success, so scrambling
  // twice does no harm.
  if (IsScrambledFile(path) == scramble) return true;
  // Time and read-only state must be taken before the write, which changes the modification time.
  struct timespec mtime {};
  const bool haveTime = ModificationTime(path, mtime);
  const bool readOnly = IsReadOnlyFile(path);
  const std::string text = ReadWholeFile(path);
  if (readOnly) ClearFileAttributes(path);
  const std::string content =
      scramble ? ScrambleText(text) + std::string(kScrambleTrailer) : UnscrambleText(text);
  const bool written = WriteWholeFile(path, content, error);
  if (haveTime) {
    // UTIME_OMIT leaves the access time alone, and the old modification time is put back even when
    // the write failed.
    const struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  if (readOnly) ClearFileAttributes(path);
  return written;
}

}  // namespace

bool ScrambleFileInPlace(const std::string& path, std::string* error) {
  return RewriteInPlace(path, true, error);
}

bool UnscrambleFileInPlace(const std::string& path, std::string* error) {
  return RewriteInPlace(path, false, error);
}

// The first bytes of a file; fewer when it is shorter, nothing when it is missing.
static std::string FileHead(const std::string& path, size_t bytes) {
  std::string head;
  // O_NONBLOCK keeps the open from waiting for a writer on a pipe. The type is then checked on the
  // open descriptor, so the check applies to the very file that is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return head;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return head;
  }
  head.resize(bytes);
  size_t got = 0;
  // read may deliver less than asked, hence the loop. An error ends it like the end of the file,
  // and the bytes read so far are returned.
  while (got < bytes) {
    const ssize_t n = ::read(fd, head.data() + got, bytes - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  head.resize(got);
  return head;
}

bool IsOwnHtmlDocument(const std::string& path) {
  const std::string ext = FileExtension(path);
  // An empty extension would be found in any list, so it is refused first.
  if (ext.size() < 2 || std::string_view(".html .vlt2").find(ext) == std::string_view::npos)
    return false;
  // The stylesheet name or the complete "filetype" tag must lie within these 500 bytes; a tag cut
  // off before its '>' is not recognised.
  const std::string head = FileHead(path, 500);
  for (std::string_view sheet : {"vlt.css", "vlt1.css", "vlt2.css"})
    if (FindIgnoringCase(head, sheet, 1) > 0) return true;
  return EqualIgnoringCase(TrimBlanks(GetMetaContent("filetype", head)), "vlt");
}

namespace {

// Whether a file's first bytes are UTF-8 beyond ASCII; a sequence cut off by the end counts.
// A head in a single-byte code page almost never passes: two letters above 0x7F in a row
// already break the rule.
bool HeadIsUtf8(std::string_view head) {
  bool high = false, bad = false;
  Utf8Prefix(reinterpret_cast<const unsigned char*>(head.data()), head.size(), high, bad);
  // Plain ASCII gives false as well, since it needs no conversion.
  return high && !bad;
}

// The value of an attribute inside one tag: after the first "=" that follows its name.
std::string AttributeValue(std::string_view tag, std::string_view attribute) {
  const int at = FindIgnoringCase(tag, attribute, 1);
  if (at == 0) return {};
  // The 1-based position less one, plus the name's length, is the index just behind the name. For
  // name="Author" at the start of the text that is 1 - 1 + 4 = 4, where the '=' stands.
  size_t i = tag.find('=', at - 1 + attribute.size());
  if (i == std::string_view::npos) return {};
  ++i;
  while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\r' || tag[i] == '\n'))
    ++i;
  if (i >= tag.size()) return {};
  size_t end;
  if (tag[i] == '"') {
    end = tag.find_first_of("\">", i + 1);
    ++i;
  } else {
    // Without an opening quote the value also ends at a blank. In both cases '>' ends it, so a
    // missing closing quote does not run past the tag.
    end = tag.find_first_of(" \">", i);
  }
  if (end == std::string_view::npos) end = tag.size();
  return std::string(tag.substr(i, end - i));
}

}  // namespace

std::string HtmlTitle(std::string_view html) {
  const int open = FindIgnoringCase(html, "<title", 1);
  if (open == 0) return {};
  const size_t start = html.find('>', open - 1);
  if (start == std::string_view::npos) return {};
  // start is an index and the search counts from 1, so start + 2 is the first character after '>'.
  // If html ends before the closing tag, there is no title.
  const int close = FindIgnoringCase(html, "</title", static_cast<int>(start) + 2);
  if (close == 0) return {};
  // Tags inside are dropped and line breaks and runs of blanks become one blank.
  std::string title;
  bool inTag = false;
  // The length turns close back into an index: with '>' at index 6 and close at 12, 12 - 1 - 7 = 4
  // characters are read.
  for (const char c : html.substr(start + 1, close - 1 - (start + 1))) {
    if (c == '<') inTag = true;
    if (inTag) {
      inTag = c != '>';
      continue;
    }
    const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (!blank)
      title += c;
    else if (!title.empty() && title.back() != ' ')
      title += ' ';
  }
  return TrimBlanks(title);
}

// Names are compared without regard to case and the first tag with the name decides, even if its
// content is empty. A tag without its '>' ends the search.
std::string GetMetaContent(std::string_view name, std::string_view html) {
  const std::string wanted = AsciiLower(name);
  int from = 1;
  for (;;) {
    const int open = FindIgnoringCase(html, "<meta", from);
    if (open == 0) return {};
    const size_t close = html.find('>', open - 1);
    if (close == std::string_view::npos) return {};
    const std::string_view tag = html.substr(open - 1, close - (open - 1) + 1);
    if (AsciiLower(AttributeValue(tag, "name")) == wanted)
      return TrimBlanks(TrimChars(AttributeValue(tag, "content"), "\""));
    from = open + 1;
  }
}

int ConvertedCopyNumber(std::string_view path) {
  if (path.find("vlt_") == std::string_view::npos) return 0;
  std::string name = FileNameOf(path);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  if (name.size() < 5) return 0;
  // "vlt_12.txt" gives "12" here and the result 12. A name with any other character among these is
  // no converted copy and gives 0.
  const std::string digits = name.substr(4, 20);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  // Eighteen digits fit into a long long, so stoll cannot throw for overflow; the next line
  // refuses values outside 1 to 2147483647.
  const long long number = std::stoll(digits.substr(0, 18));
  return number > 0 && number <= 0x7fffffff ? static_cast<int>(number) : 0;
}

namespace {
// Guards gLookup, which may be replaced while another thread asks for a source.
std::mutex gLookupMutex;
TConvertedSourceLookup gLookup;
}  // namespace

void SetConvertedSourceLookup(TConvertedSourceLookup lookup) {
  std::lock_guard<std::mutex> lock(gLookupMutex);
  gLookup = std::move(lookup);
}

std::string ConvertedSource(const std::string& path) {
  const int number = ConvertedCopyNumber(path);
  if (number <= 0) return path;
  // The lookup is copied under the lock and called after its release, so a slow lookup holds up
  // nobody and one that sets a new lookup cannot deadlock.
  TConvertedSourceLookup lookup;
  {
    std::lock_guard<std::mutex> lock(gLookupMutex);
    lookup = gLookup;
  }
  std::string source = lookup ? lookup(number) : std::string();
  // A number the lookup does not know falls back to the copy's own path.
  return source.empty() ? path : source;
}

std::string BookCaption(const std::string& path, bool withAuthor, int codePage) {
  const std::string source = ConvertedSource(path);
  // An HTML page's <title> may stand behind a long head; meta tags count in the first 1000
  // bytes only.
  const bool page = !IsPlainTextDocument(source);
  std::string head = FileHead(source, page ? 4096 : 1000);
  // Scrambled documents keep their meta tags rotated too; the rotation works on any slice.
  if (IsScrambledFile(source)) UnscrambleInPlace(head.data(), head.size());
  const std::string_view metaHead = std::string_view(head).substr(0, 1000);
  std::string author, title;
  if (FindIgnoringCase(metaHead, "<meta", 1) > 0) {
    author = GetMetaContent("Author", metaHead);
    title = GetMetaContent("Title", metaHead);
  }
  if (page && TrimBlanks(title).empty()) title = HtmlTitle(head);
  // A book written in UTF-8 is read through a copy in the code page; its names must be too.
  if (HeadIsUtf8(head)) {
    // Must come before the fallbacks below, which convert the names they take from the path
    // themselves; converting afterwards would treat those twice.
    author = Utf8ToCodePage(author, codePage);
    title = Utf8ToCodePage(title, codePage);
  }
  // The folder's name stands in for a missing author: "/books/Melville/moby.txt" gives "Melville".
  // A source that is itself a folder gets a slash first, so that its own name is used.
  if (TrimBlanks(author).empty()) {
    std::string folder = source;
    if (!folder.empty() && folder.back() != '/' && FolderExists(folder)) folder += '/';
    folder = FolderOf(folder);
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    author = Utf8ToCodePage(FileNameOf(folder), codePage);
  }
  if (TrimBlanks(title).empty()) {
    std::string stem = FileNameOf(source);
    // Cuts at the last dot only, so "moby.dick.txt" gives "moby.dick".
    if (const size_t dot = stem.rfind('.'); dot != std::string::npos) stem.erase(dot);
    title = Utf8ToCodePage(stem, codePage);
  }
  std::string caption = "<html>";
  if (withAuthor) caption += author + ", ";
  caption += "<i><b>" + title + "</b></i>";
  return caption;
}
