#pragma once
// The list of all books: an HTML page in the program folder with every folder of the
// current library and the text books it holds, each a link to its file.
#include <string>

struct TBookListRequest {
  std::string programFolder;  // where the page and its three pictures go
  std::string libraryFolder;  // the library to list
  std::string fontName;       // the document view's default font
  std::string publisherUrl;   // the heading picture links there
};

// The page's text. Folders are listed depth first in listing order, each with its ".txt"
// books; a book links to its ".htm", ".html", ".doc" or ".rtf" sibling when there is one.
// Links are percent-encoded file URLs and names are HTML-escaped.
std::string BookListHtml(const TBookListRequest& request);

// Writes "folder.gif", "book.gif", "books_gry.jpg" and "Library Report.html" into the
// program folder (replacing them) and returns the page's path; empty when the library
// folder is missing or the page could not be written.
std::string GenerateBookList(const TBookListRequest& request);
