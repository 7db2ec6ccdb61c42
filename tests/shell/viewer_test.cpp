/*
 * Checks how the document view styles and fills its pages. The first stylesheet tests work on
 * plain strings, where display settings replace the block between two marker comments of a
 * template. The view tests follow such a sheet through loadResource, which answers a page's link
 * to vlt.css, and read colours and sizes from the finished QTextDocument. Others cover pictures,
 * pages loaded from folders and the space key. Styles are set before LoadHtml, since the sheet is
 * taken in while a page loads, and TestApp comes before any view, as widgets need a QApplication.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include "common/files.h"
#include "qt_app.h"
#include "test_env.h"
#include "veltra/documents/viewer/html_scroll.h"
#include "veltra/documents/viewer/style_sheet.h"

namespace {

// Opens the protected resource hook the view's pages go through.
class TProbeScroll : public TlxHTMLScroll {
 public:
  using TlxHTMLScroll::loadResource;
};

}  // namespace

TEST(StyleSheet, BaseBlockCarriesTheDisplaySettings) {
  const std::string tmpl =
      "a{x}\n/* BASE STYLE */\nbody{color:gray;}\n/* end base style */\n.pg{y}";
  TStyleSheetOptions o;
  o.color = 0x1a2b3c;
  o.textSize = 3;
  o.fontFamily = "Times New Roman";
  const std::string css = BuildStyleSheet(tmpl, o);
  // Everything between the markers is replaced, the gray body rule and its line breaks included,
  // and the markers are found in capitals or small letters. The new lines are separated by \r,
  // while the template's own \n outside the block stays. Colour 0x1a2b3c comes out as #1A2B3C, and
  // text size 3 as 12pt.
  EXPECT_EQ(css,
            "a{x}\n/* BASE STYLE */\rbody{color:#1A2B3C; font:normal 12pt \"Times New Roman\";}"
            "\r.hitSent{background-color:#FFFFCD}\r"
            ".hit{background-color:#FFFFCD; text-decoration:underline}\r  "
            "/* end base style */\n.pg{y}");

  // A name made of blanks counts as no name and gives the Georgia fallback, which is not quoted as
  // a whole because it is a list of families.
  o.fontFamily = "  ";
  // hitStyle goes into both rules, while hitWordStyle is added to .hit alone, so a found word can
  // stand out within its sentence.
  o.hitStyle = "color:red";
  o.hitWordStyle = "font-weight:bold";
  const std::string block = BaseStyleBlock(o);
  EXPECT_NE(block.find("font:normal 12pt Georgia, serif;"), std::string::npos);
  EXPECT_NE(block.find(".hitSent{color:red}"), std::string::npos);
  EXPECT_NE(block.find(".hit{color:red; font-weight:bold}"), std::string::npos);
}

TEST(StyleSheet, MissingMarkersLeaveTheTemplateAndSizesFollowTheTable) {
  TStyleSheetOptions o;
  // With just one of the two markers there is no bounded block, so the text comes back unchanged
  // in both cases.
  EXPECT_EQ(BuildStyleSheet("p{a}/* Base Style */b{}", o), "p{a}/* Base Style */b{}");
  EXPECT_EQ(BuildStyleSheet("p{a}/* End Base Style */", o), "p{a}/* End Base Style */");
  // Sizes 0 and 9 lie outside 1 to 6 and get the same 13pt as size 4.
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
  // The gray 10pt rule must be gone with the old block, while td.pn must still be there
  // afterwards.
  EXPECT_EQ(css.find("color:gray; font:normal 10pt"), std::string::npos);
  EXPECT_NE(css.find("td.pn {width:1em;"), std::string::npos);
}

TEST(Viewer, StylesheetServerAnswersEveryVltCssAndNothingElse) {
  TestApp();
  TProbeScroll view;
  view.SetTextSize(5);
  // The file name decides, whatever the host and folder, and the 15pt of text size 5 shows that
  // the sheet was generated from the view's settings.
  const QVariant own = view.loadResource(QTextDocument::StyleSheetResource,
                                         QUrl("http://veltra.example.org/data/vlt.css"));
  ASSERT_TRUE(own.isValid());
  EXPECT_TRUE(own.toString().contains("font:normal 15pt"));
  EXPECT_FALSE(view.loadResource(QTextDocument::StyleSheetResource, QUrl("site.css")).isValid());

  // A page that links the house stylesheet gets the generated one: its body colour shows.
  view.SetTextColor(QColor(0x12, 0x34, 0x56));
  view.SetDisplayFontName("Georgia");
  // The two pages vary the link: first unquoted and without a head, then in capitals with a folder
  // in front of vlt.css.
  for (const char* page : {"<link href=vlt.css rel=stylesheet><body><p>Word</p></body>",
                           "<html><head><title>t</title><LINK REL=StyleSheet HREF='a/vlt.css'>"
                           "</head><body><p>Word</p></body></html>"}) {
    view.LoadHtml(page);
    // find returns a cursor that selects the word, so charFormat describes its letters; a null
    // cursor means that the word is not on the page.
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
  // Loading the page anew in each call lets a change made by SetHitStyles show in the next one.
  // The page spells the class hitsent while the base block has .hitSent, and the style must apply
  // all the same.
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
  // A template without the rule is served as it is.
  EXPECT_EQ(ServedStyleSheet("body{margin:5px}"), "body{margin:5px}");
}

TEST(Viewer, ImageServerReadsLocalFilesAndFallsBackToTheGreyBook) {
  TestApp();
  TTempDir dir;
  MakeFolders(dir / "pics");
  QImage red(3, 2, QImage::Format_RGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(QString::fromStdString(dir / "pics/red.png")));
  MakeFile(dir / "page.htm", "<p>x</p>");

  TProbeScroll view;
  // The base path names a page, and relative picture addresses are resolved against the folder
  // that holds it, so pics/red.png is found below dir.
  view.SetBasePath(dir / "page.htm");
  const QImage grey = GreyBookImage();
  ASSERT_FALSE(grey.isNull());
  EXPECT_EQ(view.ServeImage(QUrl("book_gry")), grey);
  EXPECT_EQ(view.ServeImage(QUrl("pics/red.png")).size(), QSize(3, 2));
  // As the view asks: already resolved against the page's folder.
  const QUrl resolved = QUrl::fromLocalFile(QString::fromStdString(dir / "pics/red.png"));
  EXPECT_EQ(view.ServeImage(resolved).pixelColor(0, 0), QColor(Qt::red));
  EXPECT_EQ(view.ServeImage(QUrl("pics/missing.png")), grey);

  // A missing picture is asked for once; what the fetch brings is shown.
  std::vector<std::string> asked;
  // The fetcher gets the full local path and saves the picture there. The view then reads that
  // file, so the answer has the 3 by 2 size of red.
  view.SetImageFetcher([&](const std::string& path) {
    asked.push_back(path);
    return red.save(QString::fromStdString(path));
  });
  EXPECT_EQ(view.ServeImage(QUrl("pics/late.png")).size(), QSize(3, 2));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], dir / "pics/late.png");
  // An exception from the fetcher must not leave ServeImage. The answer is then a null image, not
  // the grey book given while no fetcher was set.
  view.SetImageFetcher([](const std::string&) -> bool { throw std::runtime_error("net"); });
  EXPECT_TRUE(view.ServeImage(QUrl("pics/other.png")).isNull());
}

TEST(Viewer, FolderPagesAndResetting) {
  TestApp();
  TTempDir dir;
  const std::string page = MakeFile(dir / "Bible/index.html", "<h1>The Bible</h1>\"quoted\"");
  TlxHTMLScroll view;
  EXPECT_FALSE(view.LoadFolderPage(dir / "Bible/missing.html", {}));
  // The callback receives the page's text and returns what is shown in its place, here with one
  // word appended.
  EXPECT_TRUE(view.LoadFolderPage(page, {}, [](std::string_view s) {
    std::string out(s);
    out += " polished";
    return out;
  }));
  EXPECT_TRUE(view.toPlainText().contains("The Bible"));
  EXPECT_TRUE(view.toPlainText().contains("polished"));
  EXPECT_EQ(view.BasePath(), page);
  // BasePath keeps the page itself, while the document's base address is its folder with the
  // slash; without the slash a relative link would resolve one folder too high.
  EXPECT_EQ(view.document()->baseUrl().toLocalFile().toStdString(), dir / "Bible/");
  EXPECT_TRUE(view.filename().empty());  // a page is not a document
  view.ResetViewer();
  EXPECT_TRUE(view.toPlainText().isEmpty());
  EXPECT_GT(view.WindowHalfWidth(), 0);
}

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
  // Pending events are handled first, so that the view is shown and laid out before the scroll
  // range is read.
  QCoreApplication::processEvents();
  QScrollBar* bar = view.verticalScrollBar();
  // Both key presses need room, from 100 to 150 and on to 200; a smaller maximum would cut the
  // value off and hide the size of the step.
  ASSERT_GT(bar->maximum(), 200);
  bar->setValue(100);
  QTest::keyClick(&view, Qt::Key_Space);
  EXPECT_EQ(bar->value(), 150);
  // No document file is shown, so Shift does not turn the direction round.
  QTest::keyClick(&view, Qt::Key_Space, Qt::ShiftModifier);
  EXPECT_EQ(bar->value(), 200);
}
