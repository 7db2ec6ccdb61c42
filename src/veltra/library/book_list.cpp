/*
 * Builds an HTML page of the ".txt" books in the sub-folders of a library and saves it, with the
 * pictures it shows, in the program folder. GenerateBookList copies the pictures and writes what
 * BookListHtml returns. That function first gathers the folders, then adds a heading and links for
 * each one that holds books, and fills in the total last, since it is known only after the walk.
 */
#include "veltra/library/book_list.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <climits>
#include <cstdlib>
#include <set>

#include "common/arrays.h"
#include "common/files.h"
#include "common/qt_text.h"
#include "veltra/library/library_pictures.h"

namespace {

constexpr const char* kCrLf = "\r\n";

std::string Escaped(const std::string& utf8) {
  return PathToQString(utf8).toHtmlEscaped().toUtf8().toStdString();
}

// Any bytes of a path, so that a name in another encoding still links to its file.
std::string FileUrl(const std::string& path) {
  return PathToUrl(path).toEncoded().toStdString();
}

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Expects a bare file name, since a dot in a folder name would count too. Only the last extension
// goes: "a.b.txt" becomes "a.b".
std::string WithoutExtension(std::string name) {
  if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
  return name;
}

std::string LinkTarget(const std::string& book) {
  // The order of the list is the preference: with "a.html" and "a.doc" beside "a.txt", the link
  // goes to "a.html". Without a companion the text file itself is linked.
  const std::string base = book.substr(0, book.size() - FileExtension(book).size());
  for (const char* ext : {".htm", ".html", ".doc", ".rtf"})
    if (FileExists(base + ext)) return base + ext;
  return book;
}

// Depth first, a folder before its sub-folders; a folder reached again through a link
// is listed once.
void CollectFolders(const std::string& folder, int depth, std::set<std::string>& seen,
                    TStringArray& out) {
  // Bounds the recursion even where realpath fails, in which case a folder is listed without being
  // remembered in seen.
  if (depth > 64) return;
  for (const std::string& sub : SubFolders(folder)) {
    char real[4096];
    if (::realpath(sub.c_str(), real) && !seen.insert(real).second) continue;
    out.push_back(sub);
    CollectFolders(sub, depth + 1, seen, out);
  }
}

}  // namespace

std::string BookListHtml(const TBookListRequest& request) {
  const std::string library = WithTrailingSlash(request.libraryFolder);
  std::string head = std::string("<html>") + kCrLf +
                     "<meta charset=\"utf-8\"><style><!-- \r"
                     "A {COLOR: #000098; TEXT-DECORATION:none; font-weight:500;} \r"
                     "A:visited {COLOR:#000098; TEXT-DECORATION:none;} \r"
                     "A:hover {COLOR:#8d4229; TEXT-DECORATION:underline;} \r"
                     "--> </style> \r"
                     "<body bgcolor=\"white\">\r\n\r\n"
                     "<font face=arial> <h2> Current Veltra Library - &Count Documents </h2> "
                     "</font><font face=\"";
  head += Escaped(request.fontName) + "\"> " + kCrLf + kCrLf +
          "<a href=" + Escaped(request.publisherUrl) +
          "><img src=books_gry.jpg align=right border=0></a>";
  TStringArray lines{head};

  TStringArray folders;
  std::set<std::string> seen;
  char real[4096];
  // The root is marked as seen so that a link leading back to it is skipped. It is not put into
  // folders, so the list covers its sub-folders only.
  if (::realpath(library.c_str(), real)) seen.insert(real);
  CollectFolders(library, 0, seen, folders);
  size_t count = 0;
  for (const std::string& folder : folders) {
    TStringArray books = FilesByExtension(folder, "txt");
    std::erase_if(books, [](const std::string& b) { return FileExtension(b) != ".txt"; });
    count += books.size();
    if (books.empty()) continue;
    // Indentation follows the separators in the full path, not the depth below the library:
    // "/srv/lib/Poems" has three, so its heading gets six blanks and its books, two steps deeper,
    // ten. With the library at "/srv/lib/", the heading reads "Poems".
    size_t d = 0;
    for (char c : folder) d += (c == '/' || c == '\\');
    const std::string relative =
        folder.size() > library.size() ? folder.substr(library.size()) : "";
    lines.push_back(Repeat("&nbsp;&nbsp;", d) +
                    "<img src=\"folder.gif\"><font size=3 face=\"Arial\"> <b>" + Escaped(relative) +
                    " </b></font> <br>");
    for (const std::string& book : books) {
      const std::string target = LinkTarget(book);
      lines.push_back(Repeat("&nbsp;&nbsp;", d + 2) + "<img src=\"book.gif\"> <a href=\"" +
                      FileUrl(target) +
                      "\" style=\"color: #000098; TEXT-DECORATION:none; font-weight:500;\"><i>" +
                      Escaped(WithoutExtension(FileNameOf(target))) + "</i></a>&nbsp;&nbsp; <br>");
    }
  }
  lines.push_back(std::string(kCrLf) + kCrLf + " </body>" + kCrLf + "</html>");

  std::string page;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) page += kCrLf;
    page += lines[i];
  }
  // Names are escaped, so the only "&Count" left is the heading's.
  const std::string mark = "&Count";
  // The search resumes where the number was put; digits cannot match the mark, so the loop ends.
  for (size_t at = page.find(mark); at != std::string::npos; at = page.find(mark, at))
    page.replace(at, mark.size(), std::to_string(count));
  return page;
}

std::string GenerateBookList(const TBookListRequest& request) {
  RegisterLibraryPictures();
  const std::string folder = WithTrailingSlash(request.programFolder);
  // The page names its pictures without a path, so they have to lie in the same folder as the
  // page. A picture that cannot be opened or written does not stop the report.
  for (const char* picture : {"folder.gif", "book.gif", "books_gry.jpg"}) {
    QFile source(QString(":/veltra/library/pictures/") + picture);
    if (source.open(QIODevice::ReadOnly)) {
      const QByteArray bytes = source.readAll();
      WriteWholeFile(folder + picture, std::string_view(bytes.constData(), bytes.size()));
    }
  }
  // An empty result means that the library folder does not exist or the page could not be written;
  // the pictures may have been copied by then.
  if (!FolderExists(request.libraryFolder)) return {};
  const std::string page = folder + "Library Report.html";
  if (!WriteWholeFile(page, BookListHtml(request))) return {};
  return page;
}
