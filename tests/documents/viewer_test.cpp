/*
 * Tests a Qt document viewer from its stylesheet up to its scrolling, and an item delegate that
 * draws HTML captions. The stylesheet tests compare generated text, while the viewer tests load
 * pages or documents from a temporary folder and then read back the laid-out text, its character
 * formats and the scroll bar. Long documents are held as a part around the current place, which
 * grows or moves as keys and the scroll bar reach its ends. Widgets need the application first, so
 * such tests call TestApp() or build a TShownView before they touch the view.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTreeView>
#include <QUrl>

#include "common/files.h"
#include "fixture_library.h"
#include "qt_app.h"
#include "test_env.h"
#include "veltra/documents/document_files.h"
#include "veltra/documents/viewer/html_item_delegate.h"
#include "veltra/documents/viewer/html_scroll.h"
#include "veltra/documents/viewer/style_sheet.h"
#include "veltra/engine/document_kinds.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTextBlock>

namespace {

// Opens the protected resource hook the view's pages go through.
class TProbeScroll : public TlxHTMLScroll {
 public:
  using TlxHTMLScroll::loadResource;
};

}  // namespace

// Compares the whole sheet, so the carriage returns and the two blanks before the end marker count
// as well. The markers are found in different letter case and copied through in their own
// spelling, and the text outside them stays untouched.
TEST(StyleSheet, BaseBlockCarriesTheDisplaySettings) {
  const std::string tmpl =
      "a{x}\n/* BASE STYLE */\nbody{color:gray;}\n/* end base style */\n.pg{y}";
  TStyleSheetOptions o;
  // Red is the high byte: 0x1a2b3c comes out as #1A2B3C. Text size 3 gives the 12pt in the
  // expected block.
  o.color = 0x1a2b3c;
  o.textSize = 3;
  o.fontFamily = "Times New Roman";
  const std::string css = BuildStyleSheet(tmpl, o);
  EXPECT_EQ(css,
            "a{x}\n/* BASE STYLE */\rbody{color:#1A2B3C; font:normal 12pt \"Times New Roman\";}"
            "\r.hitSent{background-color:#FFFFCD}\r"
            ".hit{background-color:#FFFFCD; text-decoration:underline}\r  "
            "/* end base style */\n.pg{y}");

  // A font name of blanks counts as none and falls back to Georgia, serif. A given hit style
  // replaces the yellow background in both rules, and the word style replaces the underline,
  // joined to the hit style in .hit only.
  o.fontFamily = "  ";
  o.hitStyle = "color:red";
  o.hitWordStyle = "font-weight:bold";
  const std::string block = BaseStyleBlock(o);
  EXPECT_NE(block.find("font:normal 12pt Georgia, serif;"), std::string::npos);
  EXPECT_NE(block.find(".hitSent{color:red}"), std::string::npos);
  EXPECT_NE(block.find(".hit{color:red; font-weight:bold}"), std::string::npos);
}

// The replacement needs both markers. With just the start or just the end one, the template comes
// back unchanged.
TEST(StyleSheet, MissingMarkersLeaveTheTemplateAndSizesFollowTheTable) {
  TStyleSheetOptions o;
  EXPECT_EQ(BuildStyleSheet("p{a}/* Base Style */b{}", o), "p{a}/* Base Style */b{}");
  EXPECT_EQ(BuildStyleSheet("p{a}/* End Base Style */", o), "p{a}/* End Base Style */");
  // Sizes 1 to 6 have their own entries; 0 and 9 lie outside that range and get 13pt, the same as
  // size 4.
  const std::pair<int, const char*> sizes[] = {{0, "13pt"}, {1, "9pt"},  {2, "11pt"}, {3, "12pt"},
                                               {4, "13pt"}, {5, "15pt"}, {6, "20pt"}, {9, "13pt"}};
  for (auto [size, text] : sizes) EXPECT_EQ(FontSizeForTextSize(size), text) << size;
}

TEST(StyleSheet, TheHouseStylesheetHasABaseBlockToReplace) {
  TestApp();
  TStyleSheetOptions o;
  o.color = 0x102030;
  const std::string css = BuildStyleSheet(HouseStyleTemplate(), o);
  EXPECT_NE(css.find("body{color:#102030;"), std::string::npos);
  // The template's own grey 10pt body rule must be gone, which shows that the block was replaced
  // and not just added to. The td.pn rule must survive, as it isn't part of what is generated.
  EXPECT_EQ(css.find("color:gray; font:normal 10pt"), std::string::npos);
  EXPECT_NE(css.find("td.pn {width:1em;"), std::string::npos);
}

// Checks the resource hook directly first, then through pages that link the sheet, so a fault in
// the hook can be told from one in the link handling.
TEST(Viewer, StylesheetServerAnswersEveryVltCssAndNothingElse) {
  TestApp();
  TProbeScroll view;
  // Size 5 stands for 15pt, which is expected both in the served text and, since it isn't changed
  // again, in the page formats further down.
  view.SetTextSize(5);
  // The host and folder of the address don't matter, only that it ends in vlt.css. For site.css
  // the hook returns an invalid QVariant.
  const QVariant own = view.loadResource(QTextDocument::StyleSheetResource,
                                         QUrl("http://veltra.example.org/data/vlt.css"));
  ASSERT_TRUE(own.isValid());
  EXPECT_TRUE(own.toString().contains("font:normal 15pt"));
  EXPECT_FALSE(view.loadResource(QTextDocument::StyleSheetResource, QUrl("site.css")).isValid());

  // A page that links the house stylesheet gets the generated one: its body colour shows.
  view.SetTextColor(QColor(0x12, 0x34, 0x56));
  view.SetDisplayFontName("Georgia");
  // The two pages differ in the letter case of the tag, the order and quoting of its attributes,
  // the folder in the link and the presence of a head. Both must end up with the same colour and
  // size.
  for (const char* page : {"<link href=vlt.css rel=stylesheet><body><p>Word</p></body>",
                           "<html><head><title>t</title><LINK REL=StyleSheet HREF='a/vlt.css'>"
                           "</head><body><p>Word</p></body></html>"}) {
    view.LoadHtml(page);
    const QTextCursor word = view.document()->find("Word");
    ASSERT_FALSE(word.isNull()) << page;
    EXPECT_EQ(word.charFormat().foreground().color(), QColor(0x12, 0x34, 0x56)) << page;
    EXPECT_EQ(word.charFormat().font().pointSize(), 15) << page;
  }
  view.LoadHtml("<body><p>Word</p></body>");  // no link: no house style
  EXPECT_NE(view.document()->find("Word").charFormat().font().pointSize(), 15);
}

TEST(Viewer, FoundSentenceTakesTheHitStyleOfTheServedStylesheet) {
  TestApp();
  TlxHTMLScroll view;
  // Loads the page anew on each call, so a hit style set between two calls is taken up by the next
  // one. The hit word is nested in the found sentence, as it is in a real document.
  auto background = [&](const char* word) {
    view.LoadHtml(
        "<link href=vlt.css rel=stylesheet><body>Before <span class=hitsent>Found "
        "<span class=hit>light</span></span> after</body>");
    return view.document()->find(word).charFormat().background().color();
  };
  EXPECT_EQ(background("Found"), QColor(0xFF, 0xFF, 0xCD));
  EXPECT_EQ(background("light"), QColor(0xFF, 0xFF, 0xCD));
  EXPECT_NE(background("Before"), QColor(0xFF, 0xFF, 0xCD));
  view.SetHitStyles("background-color:#CCFFCC", "");
  EXPECT_EQ(background("Found"), QColor(0xCC, 0xFF, 0xCC));
  // A template without the rule is served without one.
  const std::string served = ServedStyleSheet("body{margin:5px}");
  // Only the end is compared, because the served sheet may put text of its own before the
  // template.
  EXPECT_TRUE(served.ends_with("body{margin:5px}")) << served;
  EXPECT_EQ(served.find("hitsent"), std::string::npos) << served;
}

// The found sentence and the hit words inside fixed-pitch text keep its font.
TEST(Viewer, MarksInsideFixedPitchTextKeepItsFont) {
  TestApp();
  TlxHTMLScroll view;
  view.LoadHtml(
      "<link href=vlt.css rel=stylesheet><body><p>Prose</p><pre>Listing <span "
      "class=hitsent>Found <span class=hit>light</span></span> after</pre><p><tt>Typed <span "
      "class=hit>mark</span></tt> <code>Code <span class=hit>word</span></code></p></body>");
  // Joins the whole family list into one string, so two words compare equal only when every
  // fallback family agrees too.
  auto families = [&](const char* word) {
    return view.document()->find(word).charFormat().font().families().join(",").toStdString();
  };
  EXPECT_NE(families("Listing"), families("Prose"));
  // The word "after" follows both closed spans, so it also shows that the listing's font comes
  // back once the marks end.
  for (const char* word : {"Found", "light", "after"})
    EXPECT_EQ(families(word), families("Listing")) << word;
  EXPECT_EQ(families("mark"), families("Typed"));
  EXPECT_EQ(families("word"), families("Code"));
  EXPECT_NE(families("Typed"), families("Prose"));
  EXPECT_EQ(view.document()->find("light").charFormat().background().color(),
            QColor(0xFF, 0xFF, 0xCD));
}

// Runs through the sources of a picture in turn: the built-in name, a path relative to the page, a
// resolved file address, and a fetch for what isn't on disk. One view is used throughout, so each
// SetBasePath and SetImageFetcher call holds for the checks after it.
TEST(Viewer, ImageServerReadsLocalFilesAndFallsBackToTheGreyBook) {
  TestApp();
  TTempDir dir;
  MakeFolders(dir / "pics");
  QImage red(3, 2, QImage::Format_RGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(QString::fromStdString(dir / "pics/red.png")));
  MakeFile(dir / "page.htm", "<p>x</p>");

  TProbeScroll view;
  // The base path names the page itself; relative pictures are looked up in its folder, so
  // pics/red.png is found beside page.htm.
  view.SetBasePath(dir / "page.htm");
  const QImage grey = GreyBookImage();
  ASSERT_FALSE(grey.isNull());
  EXPECT_EQ(view.ServeImage(QUrl("book_gry")), grey);
  EXPECT_EQ(view.ServeImage(QUrl("pics/red.png")).size(), QSize(3, 2));
  // As the view asks: already resolved against the page's folder.
  const QUrl resolved = QUrl::fromLocalFile(QString::fromStdString(dir / "pics/red.png"));
  EXPECT_EQ(view.ServeImage(resolved).pixelColor(0, 0), QColor(Qt::red));
  // No fetcher is set yet, so a missing picture gives the grey book at once.
  EXPECT_EQ(view.ServeImage(QUrl("pics/missing.png")), grey);
  // Pictures in folders named in any way, also in bytes that are not UTF-8.
  for (const std::string folder :
       {"Référence Debian", "Справочник", "#1 100% \"x\"", "\xe9t\xe9"}) {
    // The folder names cover spaces, Cyrillic, the characters # and %, which have a meaning of
    // their own in a URL, and the lone byte E9, which isn't valid UTF-8. Each must survive the way
    // from path to URL and back, or the picture can't be opened.
    MakeFile(dir / (folder + "/img/red.png"), ReadWholeFile(dir / "pics/red.png"));
    view.SetBasePath(MakeFile(dir / (folder + "/page.htm"), "<p>x</p>"));
    EXPECT_EQ(view.ServeImage(QUrl("img/red.png")).size(), QSize(3, 2)) << folder;
    // Takes the route a laid-out page takes: the document's base address resolves the relative
    // name first, and the result must lead to the same file.
    EXPECT_EQ(view.ServeImage(view.document()->baseUrl().resolved(QUrl("img/red.png"))).size(),
              QSize(3, 2))
        << folder;
  }
  // A converted copy lies in another folder; its pictures are beside its source.
  const std::string copy = MakeFile(dir / "copies/vlt_00003.htm", "<p>x</p>");
  // The lookup is handed the number from the copy's name, so vlt_00003.htm asks for 3 and gets
  // page.htm. It is removed again before BasePath is read, so the source has to be settled within
  // SetBasePath.
  SetConvertedSourceLookup([&](int number) { return number == 3 ? dir / "page.htm" : ""; });
  view.SetBasePath(copy);
  SetConvertedSourceLookup({});
  EXPECT_EQ(view.BasePath(), dir / "page.htm");
  EXPECT_EQ(view.ServeImage(QUrl("pics/red.png")).size(), QSize(3, 2));

  // A missing picture is asked for once; what the fetch brings is shown.
  std::vector<std::string> asked;
  // The fetcher gets the full local path where the picture belongs, writes the file there and
  // returns whether that worked. The view then reads the file, hence the 3 by 2 size below.
  view.SetImageFetcher([&](const std::string& path) {
    asked.push_back(path);
    return red.save(QString::fromStdString(path));
  });
  EXPECT_EQ(view.ServeImage(QUrl("pics/late.png")).size(), QSize(3, 2));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], dir / "pics/late.png");
  // An exception from the fetcher must not leave ServeImage. The result is then a null image, not
  // the grey book served when no fetcher is set.
  view.SetImageFetcher([](const std::string&) -> bool { throw std::runtime_error("net"); });
  EXPECT_TRUE(view.ServeImage(QUrl("pics/other.png")).isNull());
}

// Pages other programs (and Veltra's own reports) write in UTF-8 show as written, in any
// spelling of the declaration; the code-page polish never reaches them.
TEST(Viewer, PagesThatDeclareUtf8ShowAsWritten) {
  TestApp();
  TTempDir dir;
  // Adds the bytes 0x93 and 0x94, the curly quotes of code page 1252. On a UTF-8 page they would
  // be stray bytes, so the word "polished" showing up there means the polish was run where it must
  // not be.
  const auto polish = [](std::string_view s) { return std::string(s) + " \x93polished\x94"; };
  for (const std::string meta : {"<meta charset=\"utf-8\">",
                                 "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
                                 "charset=UTF-8\">",
                                 "<meta charset='UTF-8'>"}) {
    const std::string page =
        MakeFile(dir / "Übersicht - report.htm",
                 "<html><head>" + meta + "</head><body>Übersicht \"quoted\" Справка</body></html>");
    TlxHTMLScroll view;
    // Code page 1252 is passed although the page declares UTF-8; the declaration has to win over
    // the argument.
    ASSERT_TRUE(view.LoadFolderPage(page, {}, polish, 1252));
    EXPECT_TRUE(view.toPlainText().contains(QString::fromUtf8("Übersicht \"quoted\" Справка")))
        << meta << " " << view.toPlainText().toStdString();
    EXPECT_FALSE(view.toPlainText().contains("polished")) << meta;
  }
  // A page in the code page is read in it, polish and all.
  const std::string page = MakeFile(dir / "old.htm",
                                    "<p>\xdc"
                                    "bersicht</p>");
  // The page holds the single byte 0xDC, which is Ü in code page 1252. Its literal is split
  // because the letters b and e that follow are hex digits and would be read into the escape.
  TlxHTMLScroll view;
  ASSERT_TRUE(view.LoadFolderPage(page, {}, polish, 1252));
  EXPECT_TRUE(view.toPlainText().contains(QString::fromUtf8("Übersicht")));
  EXPECT_TRUE(view.toPlainText().contains(QString::fromUtf8("\u201cpolished\u201d")));
}

// Follows one view from a failed load through a loaded page to a reset.
TEST(Viewer, FolderPagesAndResetting) {
  TestApp();
  TTempDir dir;
  const std::string page = MakeFile(dir / "Bible/index.html", "<h1>The Bible</h1>\"quoted\"");
  TlxHTMLScroll view;
  EXPECT_FALSE(view.LoadFolderPage(dir / "Bible/missing.html", {}));
  // The polish gets the page's text and what it returns is shown, so the added word must appear in
  // the view.
  EXPECT_TRUE(view.LoadFolderPage(page, {}, [](std::string_view s) {
    std::string out(s);
    out += " polished";
    return out;
  }));
  EXPECT_TRUE(view.toPlainText().contains("The Bible"));
  EXPECT_TRUE(view.toPlainText().contains("polished"));
  EXPECT_EQ(view.BasePath(), page);
  // The slash at the end matters: when Qt resolves a relative address it drops whatever follows
  // the last slash, so without it "Bible" itself would be lost.
  EXPECT_EQ(view.document()->baseUrl().toLocalFile().toStdString(), dir / "Bible/");
  EXPECT_TRUE(view.filename().empty());  // a page is not a document
  view.ResetViewer();
  EXPECT_TRUE(view.toPlainText().isEmpty());
  EXPECT_GT(view.WindowHalfWidth(), 0);
}

// Each Space moves the bar by 50, from 100 to 150 and then to 200. The maximum has to be above
// 200, or the second step would be cut off at the end and prove nothing.
TEST(Viewer, ShiftSpaceOnAPageScrollsDownLikeSpace) {
  TestApp();
  TTempDir dir;
  std::string body;
  for (int i = 0; i < 300; ++i) body += "<p>Line " + std::to_string(i) + "</p>";
  const std::string page = MakeFile(dir / "index.html", body);
  TlxHTMLScroll view;
  view.resize(400, 300);
  view.show();
  ASSERT_TRUE(view.LoadFolderPage(page, {}));
  // Lets the layout finish, so that the bar has its range before the maximum is read.
  QCoreApplication::processEvents();
  QScrollBar* bar = view.verticalScrollBar();
  ASSERT_GT(bar->maximum(), 200);
  bar->setValue(100);
  QTest::keyClick(&view, Qt::Key_Space);
  EXPECT_EQ(bar->value(), 150);
  // No document file is shown, so Shift does not turn the direction round.
  QTest::keyClick(&view, Qt::Key_Space, Qt::ShiftModifier);
  EXPECT_EQ(bar->value(), 200);
}

namespace {

// A plain-text book of numbered lines with a page marker before every 50th line.
std::string NumberedBook(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    if (i % 50 == 0) text += "<p" + std::to_string(i / 50 + 1) + ">";
    text += "Line" + std::to_string(100000 + i) + " of the book.\n";
  }
  return text;
}

// Gives the offset in bytes, counted from 0, which is what the viewer takes for a hit. Text that
// isn't there gives -1, so callers have to name a line the book contains.
int64_t OffsetOf(const std::string& text, const std::string& what) {
  return static_cast<int64_t>(text.find(what));
}

// Whether the view shows an empty line between lines of text (the numbered books have none,
// so one would come from a seam between parts).
bool HasEmptyLine(const TlxHTMLScroll& view) {
  // Line breaks within a paragraph count like paragraph ends. Blank lines at either edge of the
  // part are trimmed away first, since only those between lines of text point to a seam.
  QString text = view.toPlainText();
  text.replace(QChar(0x2028), QChar('\n'));
  return text.trimmed().contains(QStringLiteral("\n\n"));
}

// The line shown at a height of the view.
QString LineAt(TlxHTMLScroll& view, int y) {
  // The height is in pixels of the viewport, not of the document. StartOfLine and EndOfLine go by
  // the line as laid out, so a wrapped line would give just the piece at that height.
  QTextCursor cursor = view.cursorForPosition(QPoint(5, y));
  cursor.movePosition(QTextCursor::StartOfLine);
  cursor.movePosition(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
  return cursor.selectedText().trimmed();
}
QString TopLine(TlxHTMLScroll& view) {
  return LineAt(view, 5);
}

// A view of fixed size, shown and with its first events handled, so that pixel positions and
// scroll ranges mean something. Members are built in the order they are declared, so moving app
// below view would create a widget without an application.
struct TShownView {
  TShownView() {
    view.resize(400, 300);
    view.show();
    QCoreApplication::processEvents();
  }
  QApplication& app = TestApp();  // before the view
  TlxHTMLScroll view;
};

}  // namespace

// Opens the document at a hit far from both ends, then checks what was read, where the hit stands
// and how it is marked. The failed load comes last, because it has to leave all of that in place.
TEST(Viewer, HitShowsNearTheTopWithTheSentenceMarkedAndThePageInTheLabel) {
  TTempDir dir;
  const std::string text = NumberedBook(20000);  // about 560 KB
  const std::string path = MakeFile(dir / "Bible/book.txt", text);
  TShownView shown;
  TlxHTMLScroll& view = shown.view;
  const int64_t hit = OffsetOf(text, "Line110320");
  ASSERT_TRUE(view.ShowDocumentWithHits(path, hit, {"book"}, 25));
  const TDocumentLoader& doc = view.Document();
  // About 2 W bytes around the hit are read, not the book.
  EXPECT_LE(doc.PartLength(), 2 * view.WindowHalfWidth() + 200);
  EXPECT_LE(doc.PartStart(), hit);
  const QTextCursor found = view.document()->find("Line110320");
  ASSERT_FALSE(found.isNull());
  EXPECT_EQ(found.charFormat().background().color(), QColor(0xFF, 0xFF, 0xCD));
  EXPECT_TRUE(view.document()->find("book").charFormat().fontUnderline());
  // The height is measured within the viewport, so 30 to 70 means a little below the top edge of a
  // view 300 pixels high, with some text above the hit.
  const int y = view.cursorRect(found).top();
  EXPECT_GE(y, 30);
  EXPECT_LE(y, 70);
  // Line 110320 is on page 207 (a marker before every 50th line).
  EXPECT_EQ(view.PageLabel(), "207");
  EXPECT_EQ(doc.FileSize(), static_cast<int64_t>(text.size()));
  // While a document is shown Shift+Space scrolls up.
  QScrollBar* bar = view.verticalScrollBar();
  const int value = bar->value();
  QTest::keyClick(&view, Qt::Key_Space, Qt::ShiftModifier);
  EXPECT_EQ(bar->value(), value - 50);
  // A missing document leaves everything as it was.
  EXPECT_FALSE(view.ShowDocumentWithHits(dir / "Bible/missing.txt", 0, {}, 0));
  EXPECT_EQ(view.filename(), path);
  EXPECT_FALSE(view.document()->find("Line110320").isNull());
}

TEST(Viewer, APlainTextBookShowsItsLessThanSignsAndQuotesAsWritten) {
  TTempDir dir;
  const TFixtureLibrary fixture = MakeFixtureLibrary(dir / "Library");
  const std::string path = fixture.frenchMixed + "/notes.txt";
  const std::string text = ReadWholeFile(path);
  TShownView shown;
  TlxHTMLScroll& view = shown.view;
  view.SetCodePage(1252);
  // The found sentence ends where the phrase does, just before the closing quote.
  const int64_t hit = static_cast<int64_t>(text.find("Tapez"));
  // Adding 3 to the place of "-an" gives the end of the phrase. The extra 1 makes the length one
  // byte more than the text from the hit to there, which puts the end of the mark right at the
  // quote.
  const int64_t length = static_cast<int64_t>(text.find("-an") + 3) - hit + 1;
  ASSERT_TRUE(view.ShowDocumentWithHits(path, hit, {"netstat -an"}, length));
  const QString shownText = view.toPlainText();
  // A bare less-than sign must not be taken for the start of a tag, neither before an address nor
  // between two letters with blanks around it.
  for (const QString& expected :
       {QString("Luca Monducci <luca.mo@tiscali.it> en 2009."),
        QString("Si a < b alors la règle s’applique."), QString("Tapez “netstat -an” pour voir")})
    EXPECT_TRUE(shownText.contains(expected)) << expected.toStdString();
  // What the reader copies is what the view shows.
  view.selectAll();
  EXPECT_TRUE(view.textCursor().selectedText().contains("<luca.mo@tiscali.it>"));
}

// Fetching a missing picture pumps messages in the middle of the layout; what the caller
// handed over may change meanwhile (the running search grows its list of books).
TEST(Viewer, AHitInABookWithAMissingPictureKeepsItsPathWhileThePictureIsFetched) {
  TTempDir dir;
  const std::string book = MakeFile(dir / "Référence Debian/ch01.htm",
                                    "<html><body><p>Le noyau.</p><p><img src=\"images/note.png\">"
                                    "</p></body></html>");
  TShownView shown;
  TlxHTMLScroll& view = shown.view;
  // A separate string from the path kept in book, because the fetcher overwrites it while
  // ShowDocumentWithHits is still running.
  std::string handedOver = book;
  int fetches = 0;
  view.SetImageFetcher([&](const std::string&) {
    ++fetches;
    // Any reference to the caller's string now sees 300 letters x, and a pointer into its old
    // buffer may be dangling. The view keeps the right path only if it took its own copy before
    // the layout started.
    handedOver.assign(300, 'x');
    return false;
  });
  ASSERT_TRUE(view.ShowDocumentWithHits(handedOver, 3, {"noyau"}, 10));
  // The layout may ask more than once, so the exact count is left open. At least one call is
  // needed, or the string was never changed and the checks below would pass for nothing.
  EXPECT_GE(fetches, 1);
  EXPECT_EQ(view.filename(), book);
  EXPECT_EQ(view.BasePath(), book);
  EXPECT_EQ(view.document()->baseUrl(),
            QUrl::fromLocalFile(QString::fromUtf8(dir / "Référence Debian/")));
}

TEST(Viewer, PageMarkersShownAsSmallRaisedLabelsOnlyWhenSwitchedOn) {
  TTempDir dir;
  const std::string path = MakeFile(dir / "a.txt", "Before the page. <p7>Seventh page text.\n");
  TShownView shown;
  TlxHTMLScroll& view = shown.view;
  view.SetShowPageMarkers(false);
  ASSERT_TRUE(view.ShowDocument(path));
  // The digit 7 occurs only in the marker, as the text spells out "Seventh", so finding it means
  // the label is shown.
  EXPECT_FALSE(view.toPlainText().contains(QStringLiteral("7")));
  view.SetShowPageMarkers(true);
  // The reset drops the loaded document, so the second ShowDocument has to build its HTML anew
  // with the markers switched on.
  view.ResetViewer();
  ASSERT_TRUE(view.ShowDocument(path));
  const QTextCursor seven = view.document()->find(QStringLiteral("7"));
  ASSERT_FALSE(seven.isNull());
  EXPECT_EQ(seven.charFormat().verticalAlignment(), QTextCharFormat::AlignSuperScript);
  // The top of this small document lies before the marker: no page yet.
  EXPECT_EQ(view.PageLabel(), "");
}

TEST(Viewer, ScrollingDownAppendsAndKeepsThePlace) {
  TTempDir dir;
  const std::string text = NumberedBook(6000);
  const std::string path = MakeFile(dir / "book.txt", text);
  TShownView shown;
  TlxHTMLScroll& view = shown.view;
  ASSERT_TRUE(view.ShowDocumentWithHits(path, OffsetOf(text, "Line103000"), {}, 20));
  const int64_t before = view.Document().PartLength();
  QScrollBar* bar = view.verticalScrollBar();
  bar->setValue(bar->maximum());
  const QString top = TopLine(view);
  EXPECT_TRUE(top.startsWith(QStringLiteral("Line1"))) << top.toStdString();
  QTest::keyClick(&view, Qt::Key_Down);
  EXPECT_GT(view.Document().PartLength(), before);
  // The new text goes in below, so the same line has to stay at the top. The bar, which stood at
  // its maximum, has room beneath it again.
  EXPECT_EQ(TopLine(view), top);
  EXPECT_LT(bar->value(), bar->maximum());
  EXPECT_FALSE(HasEmptyLine(view));

  // A scroll-bar step to the bottom loads more once the step is done, then tells the window.
  QSignalSpy scrolled(&view, &TlxHTMLScroll::OnVScroll);
  const int64_t covered = view.Document().PartLength();
  bar->triggerAction(QAbstractSlider::SliderToMaximum);
  // Work put off until the step is over needs the event loop, so events must run before the part
  // is measured.
  QCoreApplication::processEvents();
  EXPECT_GT(view.Document().PartLength(), covered);
  EXPECT_GE(scrolled.count(), 1);
  // Releasing the thumb fires the other event.
  QSignalSpy released(&view, &TlxHTMLScroll::OnAfterVScroll);
  // Sends the bar's signal directly, which stands in for a mouse release without moving the value.
  emit bar->sliderReleased();
  EXPECT_EQ(released.count(), 1);
}

// Goes from the start to the end, then up over the edge of the loaded part, then back to the
// start, with the part's offsets checked at each stop.
TEST(Viewer, EndThenScrollingUpPrependsWhileThePlaceStays) {
  TTempDir dir;
  const std::string text = NumberedBook(6000);
  const std::string path = MakeFile(dir / "book.txt", text);
  TShownView shown;
  TlxHTMLScroll& view = shown.view;
  ASSERT_TRUE(view.ShowDocument(path));
  EXPECT_EQ(view.Document().PartStart(), 0);
  QTest::keyClick(&view, Qt::Key_End);
  // A reference, so later reads of doc show the loader's current part. The start is therefore
  // copied into a variable of its own before the Up key changes it.
  const TDocumentLoader& doc = view.Document();
  EXPECT_EQ(doc.PartStart() + doc.PartLength(), doc.FileSize());
  QScrollBar* bar = view.verticalScrollBar();
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_TRUE(view.toPlainText().contains(QStringLiteral("Line105999")));

  const int64_t start = doc.PartStart();
  // This is the top of the loaded part, not of the book, so the next Up key has to fetch the text
  // before it.
  bar->setValue(0);
  // The part starts at a line end: its first line is blank. Take a line of text.
  const QString line = LineAt(view, 30);
  ASSERT_TRUE(line.startsWith(QStringLiteral("Line1"))) << line.toStdString();
  QTest::keyClick(&view, Qt::Key_Up);
  EXPECT_LT(doc.PartStart(), start);
  // The text that stood there is still there, 5 pixels down.
  EXPECT_EQ(LineAt(view, 35), line);
  EXPECT_FALSE(HasEmptyLine(view));
  // The prepended text now lies above the place being read, so the bar can't stand at 0 any more.
  EXPECT_GT(bar->value(), 0);
  EXPECT_EQ(doc.LoadedHtml().find("<a name=\"prevpos\"> </a>") != std::string::npos, true);
  // Home goes back to the start of the book.
  QTest::keyClick(&view, Qt::Key_Home);
  EXPECT_EQ(doc.PartStart(), 0);
  EXPECT_EQ(bar->value(), 0);
}

TEST(Viewer, ShowingTheSameDocumentAgainKeepsItsHitAndScrambledBooksShowPlain) {
  TTempDir dir;
  const std::string text = "First sentence here. The found one. Last.\n";
  const std::string path = MakeFile(dir / "a.vlt1", ScrambleText(text) + "(vlt)");
  TShownView shown;
  TlxHTMLScroll& view = shown.view;
  // The T of "The found one." stands at byte 21, after a sentence of 20 characters and a blank.
  // The length 15 is one more than the 14 characters of the sentence.
  ASSERT_TRUE(view.ShowDocumentWithHits(path, 21, {"found"}, 15));
  EXPECT_TRUE(view.Document().Scrambled());
  EXPECT_TRUE(view.toPlainText().contains(QStringLiteral("The found one.")));
  EXPECT_FALSE(view.toPlainText().contains(QStringLiteral("(vlt)")));
  // Neither hit nor words are given this time. As the path is the same, the marks set before must
  // still be in the HTML.
  ASSERT_TRUE(view.ShowDocument(path));
  EXPECT_NE(view.Document().LoadedHtml().find("<span class=hitsent>The <span class=hit>found"),
            std::string::npos);
  const std::string other = MakeFile(dir / "b.txt", "Other.\n");
  ASSERT_TRUE(view.ShowDocument(other));
  // Another document must not inherit the hit, whose offsets mean nothing in it.
  EXPECT_EQ(view.Document().HitLength(), 0);
  view.ResetViewer();
  EXPECT_TRUE(view.filename().empty());
  EXPECT_TRUE(view.Document().LoadedHtml().empty());
}

TEST(Viewer, RefreshStyleKeepsThePlaceAndTakesTheNewColour) {
  TTempDir dir;
  const std::string text = NumberedBook(3000);
  const std::string path = MakeFile(dir / "book.txt", text);
  TShownView shown;
  TlxHTMLScroll& view = shown.view;
  ASSERT_TRUE(view.ShowDocumentWithHits(path, OffsetOf(text, "Line101500"), {}, 20));
  const int value = view.verticalScrollBar()->value();
  view.SetTextColor(QColor(0x00, 0x00, 0x80));
  view.RefreshStyle();
  EXPECT_EQ(view.verticalScrollBar()->value(), value);
  // Looks at the line after the hit, which is plain body text outside the marked sentence.
  EXPECT_EQ(view.document()->find("Line101501").charFormat().foreground().color(),
            QColor(0x00, 0x00, 0x80));
}

TEST(Viewer, SourceGoesToANewFileOnlyThisUserCanRead) {
  TTempDir dir;
  const std::string path = MakeFile(dir / "a.txt", "Some text.\n");
  TShownView shown;
  TlxHTMLScroll& view = shown.view;
  ASSERT_TRUE(view.ShowDocument(path));
  // A file planted under the old fixed name is neither used nor touched.
  const std::string planted = QDir::tempPath().toStdString() + "/veltrasource.htm";
  // The file need not exist. Its state is noted first and compared afterwards, so the test holds
  // on a machine that happens to have one.
  const bool plantedBefore = FileExists(planted);
  const std::string first = view.WriteSourceToPrivateFile();
  const std::string second = view.WriteSourceToPrivateFile();
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  EXPECT_NE(first, planted);
  EXPECT_EQ(FileExists(planted), plantedBefore);
  EXPECT_EQ(ReadWholeFile(first), view.Source());
  // Searching backwards from position 0 can match only there, so a result of 0 means the source
  // starts with the document head.
  EXPECT_EQ(view.Source().rfind(kDocumentHead, 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(first.c_str(), &st), 0);
  // The mask leaves the permission bits, and 0600 is read and write for the owner and nothing for
  // anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The files stay on disk after the calls that wrote them, so the test has to remove both.
  EXPECT_TRUE(QFile::remove(QString::fromStdString(first)));
  EXPECT_TRUE(QFile::remove(QString::fromStdString(second)));
}

TEST(ViewerHtml, MarkersBecomeAnchorsCarryingTheirLabels) {
  // A marker with a label becomes an anchor, while <c:> with an empty label passes through
  // unchanged. Only the first found sentence gets the vlthit anchor, so the place to jump to is
  // unique though a second span follows.
  EXPECT_EQ(ViewerHtml("a<c:12>b<c:>c<span class=hitsent>d</span><span class=hitsent>", true),
            "a<a name=\"" + PageAnchorName("12") +
                "\"></a>b<c:>c<a name=\"vlthit\"></a>"
                "<span class=hitsent>d</span><span class=hitsent>");
  std::string label;
  // The label makes the way into an anchor name and back, here with one that isn't a number. The
  // name prevpos, which the viewer puts in when it prepends text, must be refused, or it would
  // pass for a page.
  ASSERT_TRUE(PageLabelOfAnchor(QString::fromStdString(PageAnchorName("xiv")), &label));
  EXPECT_EQ(label, "xiv");
  EXPECT_FALSE(PageLabelOfAnchor(QStringLiteral("prevpos"), &label));
}

// A caption keeps its own colours (a coloured count), drawn selected wholly in the selection's
// text colour; the two drawings of one caption, and two captions, never stand in for another.
TEST(HtmlItemDelegate, CaptionsInTheirOwnColoursOrTheSelections) {
  TestApp();
  QStandardItemModel model(2, 1);
  for (int row = 0; row < 2; ++row) {
    const QString name = row == 0 ? "Book" : "Other";
    // Each row holds a plain caption and, under kHtmlRole, its HTML form with the count in green.
    model.setData(model.index(row, 0), name + " (2)");
    model.setData(model.index(row, 0), "<b>" + name + "</b> <font color=#00a000>(2)</font>",
                  THtmlItemDelegate::kHtmlRole);
  }
  QTreeView view;
  THtmlItemDelegate delegate;
  view.setItemDelegate(&delegate);
  view.setModel(&model);
  view.setHeaderHidden(true);
  QPalette palette = view.palette();
  // With background and text both white, a row drawn selected shows nothing, so any green pixel
  // left in it comes from the caption's own colours.
  palette.setColor(QPalette::Highlight, Qt::white);
  palette.setColor(QPalette::HighlightedText, Qt::white);
  view.setPalette(palette);
  view.resize(300, 100);
  view.show();
  // The green of each row's count; none where a row is drawn selected, white on white.
  auto coloured = [&] {
    const QImage image = view.viewport()->grab().toImage();
    std::vector<int> n(2, 0);
    for (int row = 0; row < 2; ++row) {
      const QRect r = view.visualRect(model.index(row, 0)).intersected(image.rect());
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
          const QColor c = image.pixelColor(x, y);
          // Adds 1 for a pixel whose green is more than 40 above both red and blue. The count's
          // colour, 0, 160, 0, qualifies, while black, white and greys have equal parts and don't.
          n[row] += c.green() > c.red() + 40 && c.green() > c.blue() + 40;
        }
    }
    return n;
  };
  const std::vector<int> plain = coloured();
  EXPECT_GT(plain[0], 0);
  EXPECT_GT(plain[1], 0);
  // Coming back to row 0 draws it selected again after it was drawn plain, so a kept drawing used
  // for the wrong state would show. The other row must have exactly as many green pixels as before
  // any selection.
  for (int row : {0, 1, 0}) {
    view.selectionModel()->select(model.index(row, 0), QItemSelectionModel::ClearAndSelect);
    const std::vector<int> seen = coloured();
    EXPECT_EQ(seen[row], 0) << row;
    EXPECT_EQ(seen[1 - row], plain[1 - row]) << row;
  }
}
