/*
 * Checks the HTML page that lists a library's books: which folders and files appear, which file a
 * book links to, and how odd names are escaped. The tests put books below the fixture's library
 * root, build the page from Request() and search its text. Links() turns the anchors back into
 * local paths, so that link targets can be compared with the files themselves. The last test goes
 * through GenerateBookList, which also writes the page and its pictures to disk.
 */
#include "veltra/library/book_list.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QUrl>
#include <filesystem>

#include "common/files.h"
#include "library_fixture.h"

namespace {

class BookListTest : public TLibraryFixture {
 protected:
  // The paths come from the fixture's temporary folders, so this works only once SetUp has run.
  // Both folders end in a slash.
  TBookListRequest Request() const {
    TBookListRequest r;
    r.programFolder = Home();
    r.libraryFolder = Root() + "English/";
    r.fontName = "Times New Roman";
    r.publisherUrl = "https://www.korvanta.example/veltra/";
    return r;
  }
  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    // The search goes on one character after a hit, so overlapping hits count too: "aa" is found
    // twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  // The link targets of the page, as a browser reads them.
  static std::vector<std::string> Links(const std::string& page) {
    std::vector<std::string> links;
    // The publisher's link has no quote after href=, so this search passes over it and finds just
    // the quoted links.
    for (size_t at = page.find("<a href=\""); at != std::string::npos;
         at = page.find("<a href=\"", at + 1)) {
      // 9 is the length of the searched text <a href=", so start is the first character of the
      // address.
      const size_t start = at + 9;
      const std::string url = page.substr(start, page.find('"', start) - start);
      links.push_back(
          QUrl::fromEncoded(QByteArray::fromStdString(url)).toLocalFile().toStdString());
    }
    return links;
  }
};

}  // namespace

TEST_F(BookListTest, OneFolderOfBooks) {
  Book("English/Bible/Genesis.txt");
  Book("English/Bible/Exodus.txt");
  // Not counted and not linked: the page must speak of 2 documents.
  Book("English/Bible/Notes.vlt");
  Book("English/Loose.txt");  // lies in the library folder itself: not listed
  const std::string page = BookListHtml(Request());
  EXPECT_NE(page.find("<h2> Current Veltra Library - 2 Documents </h2>"), std::string::npos);
  // The text &Count must not be left in the page. A later test puts it into a file name, where it
  // has to survive as escaped text.
  EXPECT_EQ(page.find("&Count"), std::string::npos);
  EXPECT_EQ(Count(page, "<img src=\"folder.gif\">"), 1);
  EXPECT_NE(page.find("<b>Bible </b>"), std::string::npos);
  EXPECT_EQ(Links(page), std::vector<std::string>({Root() + "English/Bible/Exodus.txt",
                                                   Root() + "English/Bible/Genesis.txt"}));
  EXPECT_NE(
      page.find("<font face=\"Times New Roman\"> \r\n\r\n<a href=https://www.korvanta.example/"
                "veltra/><img src=books_gry.jpg align=right border=0></a>\r\n"),
      std::string::npos);
  // 21 characters: 4 for the two line ends, 8 for the body tag with its space, 2 for a line end
  // and 7 for the html tag.
  EXPECT_EQ(page.substr(page.size() - 21), "\r\n\r\n </body>\r\n</html>");
}

// Files that differ just in their extension give one link. Here a web page wins over .doc and
// .txt, .doc wins over .txt, and d.txt is linked because it stands alone.
TEST_F(BookListTest, BooksLinkToTheirRichestSibling) {
  Book("English/Shelf/a.txt");
  Book("English/Shelf/a.htm");
  Book("English/Shelf/a.doc");
  Book("English/Shelf/b.txt");
  Book("English/Shelf/b.doc");
  Book("English/Shelf/c.txt");
  Book("English/Shelf/c.html");
  Book("English/Shelf/d.txt");
  const std::string shelf = Root() + "English/Shelf/";
  EXPECT_EQ(Links(BookListHtml(Request())),
            std::vector<std::string>(
                {shelf + "a.htm", shelf + "b.doc", shelf + "c.html", shelf + "d.txt"}));
}

TEST_F(BookListTest, FoldersWithoutBooksAreSkippedButTheirSubFoldersListed) {
  Book("English/Empty/Deep/One.txt");
  // A .doc without a .txt beside it does not get its folder listed, so the single folder picture
  // belongs to Empty/Deep.
  Book("English/Empty/only.doc");
  const std::string page = BookListHtml(Request());
  EXPECT_EQ(Count(page, "<img src=\"folder.gif\">"), 1);
  EXPECT_NE(page.find("<b>Empty/Deep </b>"), std::string::npos);
  // Indented by the depth of the folder's path, the books two steps further.
  size_t depth = 0;
  // The depth is that of the absolute path: /tmp/t/Library/English/Empty/Deep has 6 slashes and so
  // an indent of 12 &nbsp;.
  for (char c : Root() + "English/Empty/Deep") depth += c == '/';
  std::string indent;
  for (size_t i = 0; i < depth; ++i) indent += "&nbsp;&nbsp;";
  EXPECT_NE(page.find("\r\n" + indent + "<img src=\"folder.gif\">"), std::string::npos);
  EXPECT_NE(page.find("\r\n" + indent + "&nbsp;&nbsp;&nbsp;&nbsp;<img src=\"book.gif\">"),
            std::string::npos);
}

TEST_F(BookListTest, NamesAreEscapedAndLinksEncoded) {
  // E9 alone is not valid UTF-8, so the caption shows the replacement character EF BF BD in its
  // place. The &Count in the name must not be taken for the number of documents.
  const std::string odd = Book("English/Tom & \"Jerry\" <1>/Caf\xE9 #1 &Count.txt");
  Book("English/Tom & \"Jerry\" <1>/100% sure?.txt");
  const std::string page = BookListHtml(Request());
  EXPECT_NE(page.find("<b>Tom &amp; &quot;Jerry&quot; &lt;1&gt; </b>"), std::string::npos);
  EXPECT_NE(page.find("<i>Caf\xEF\xBF\xBD #1 &amp;Count</i>"), std::string::npos);
  EXPECT_NE(page.find("- 2 Documents"), std::string::npos);
  const std::vector<std::string> links = Links(page);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0], Root() + "English/Tom & \"Jerry\" <1>/100% sure?.txt");
  // The byte that is not UTF-8 is carried as %E9 and leads back to the file.
  EXPECT_NE(page.find("Caf%E9%20%231%20%26Count.txt"), std::string::npos);
  // The raw path, with its quotes, angle brackets and odd byte, must not reach the page.
  EXPECT_EQ(page.find(odd), std::string::npos);
}

TEST_F(BookListTest, GeneratingWritesThePageAndPicturesEachTime) {
  Book("English/Bible/Genesis.txt");
  const std::string page = GenerateBookList(Request());
  EXPECT_EQ(page, Home() + "Library Report.html");
  EXPECT_EQ(ReadWholeFile(page), BookListHtml(Request()));
  for (const char* picture : {"folder.gif", "book.gif", "books_gry.jpg"}) {
    const QImage image(QString::fromStdString(Home() + picture));
    EXPECT_FALSE(image.isNull()) << picture;
  }
  // A second run must write over the same file and count the new book.
  Book("English/Bible/Exodus.txt");
  EXPECT_EQ(GenerateBookList(Request()), page);
  EXPECT_NE(ReadWholeFile(page).find("- 2 Documents"), std::string::npos);

  TBookListRequest missing = Request();
  // A library folder that does not exist gives an empty path instead of a page.
  missing.libraryFolder = Root() + "Gone/";
  EXPECT_EQ(GenerateBookList(missing), "");
}
