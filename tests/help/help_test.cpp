/*
 * Checks what a reader meets around the books: the help pages and their menu, the opening page
 * with its quotation, and the About text. The help tests extract the embedded files into a
 * throw-away home and read the folder back, while the quotation tests draw from a seeded generator
 * and cut the pieces out of the returned HTML with small helpers. Those helpers repeat the page's
 * markup literally, so a change of markup has to be made here too. The About test works on the
 * shared translation table and leaves it in English at its end.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <QStringList>
#include <set>

#include "common/files.h"
#include "test_env.h"
#include "veltra/help/help_pages.h"
#include "veltra/localization/translations.h"
#include "veltra/resources/resources.h"

namespace {

std::string FileName(const std::string& path) {
  return FileNameOf(path);
}

TEST(HelpFiles, ExtractionWritesEveryFileAndRewritesThePages) {
  TTempDir home;
  // Planted before the extraction, so its absence afterwards shows that the folder is emptied of
  // files the table doesn't name.
  MakeFile(home / "data/help/stale.htm", "left from an older version");
  ASSERT_TRUE(ExtractHelpFiles(home.path(), "library.example.org"));

  const std::string folder = HelpFolder(home.path());
  EXPECT_EQ(folder, home / "data/help/");
  EXPECT_FALSE(FileExists(folder + "stale.htm"));
  for (const THelpFile& file : HelpFileTable()) {
    const std::string written = ReadWholeFile(folder + file.file);
    ASSERT_FALSE(written.empty()) << file.file;
    // Files that aren't rewritten must equal their resource byte for byte. The others can't be
    // compared that way, so they are checked for placeholders left behind.
    if (!file.rewritten) {
      EXPECT_EQ(written, ReadProgramResource(file.resource)) << file.file;
      continue;
    }
    EXPECT_EQ(written.find("[Veltra]"), std::string::npos) << file.file;
    EXPECT_EQ(written.find("[server]"), std::string::npos) << file.file;
    EXPECT_NE(written.find("Veltra"), std::string::npos) << file.file;
  }
  EXPECT_NE(ReadWholeFile(folder + "Getting Started.htm").find("library.example.org"),
            std::string::npos);
  // The exact size is pinned, so adding or removing a help file means changing this number as
  // well.
  EXPECT_EQ(HelpFileTable().size(), 13u);
}

// Every picture a page names is one of the extracted files, so no page shows a hole.
TEST(HelpFiles, PagesReferOnlyToFilesThatAreExtracted) {
  std::set<std::string> names;
  for (const THelpFile& file : HelpFileTable()) names.insert(file.file);
  int references = 0;
  for (const THelpFile& file : HelpFileTable()) {
    if (!file.rewritten) continue;
    const std::string page = ReadProgramResource(file.resource);
    for (const char* attr : {"src=", "href="}) {
      // The search resumes one character after the last hit, so a page may hold any number of
      // references.
      for (std::size_t pos = page.find(attr); pos != std::string::npos;
           pos = page.find(attr, pos + 1)) {
        // For src="a.gif" found at 10, start is 14, the opening quote, then 15, and the target
        // runs to the closing quote. An unquoted value ends at a space or at the tag's end.
        std::size_t start = pos + std::string_view(attr).size();
        const bool quoted = page[start] == '"';
        if (quoted) ++start;
        const std::size_t end = page.find_first_of(quoted ? "\"" : " >", start);
        const std::string target = page.substr(start, end - start);
        // The name must match the table exactly, including case, so an outside link or an anchor
        // within a page would fail here.
        EXPECT_TRUE(names.count(target)) << file.file << " refers to " << target;
        ++references;
      }
    }
  }
  EXPECT_GT(references, 20);  // the scan did find the pages' pictures and links
}

TEST(HelpFiles, ExtractionFailsQuietlyWhenTheFolderCannotBeMade) {
  TTempDir home;
  // A plain file named data blocks the creation of data/help beneath it. The menu must then get an
  // empty list, not an error.
  MakeFile(home / "data", "a file where the data folder should be");
  EXPECT_FALSE(ExtractHelpFiles(home.path(), "host"));
  EXPECT_TRUE(HelpPages(home.path()).empty());
}

TEST(HelpMenu, ListsTheHtmPagesOnceWithTheirCaptions) {
  TTempDir home;
  ASSERT_TRUE(ExtractHelpFiles(home.path(), "host"));
  ASSERT_TRUE(ExtractHelpFiles(home.path(), "host"));  // the menu extracts on every opening
  QStringList captions;
  for (const std::string& page : HelpPages(home.path())) captions << HelpMenuCaption(page);
  // The comparison includes order and repeats, so the second extraction may neither duplicate a
  // page nor reorder the list.
  EXPECT_EQ(captions, QStringList({"Getting Started", "Some Frequently Answered Questions"}));
  EXPECT_EQ(FileName(HelpPages(home.path()).front()), "Getting Started.htm");

  // A file without an extension is no page, though an empty extension "occurs" in any text.
  MakeFile(home / "data/help/README", "notes");
  // Index.html contains ".htm" but has another extension, so a mere substring test would wrongly
  // list it.
  MakeFile(home / "data/help/Index.html", "<html></html>");
  captions.clear();
  for (const std::string& page : HelpPages(home.path())) captions << HelpMenuCaption(page);
  EXPECT_EQ(captions, QStringList({"Getting Started", "Some Frequently Answered Questions"}));
}

TEST(HelpMenu, CaptionsKeepAmpersandsThroughTheMenu) {
  TTempDir home;
  // Qt menus take a single & as an accelerator mark, so each one in a file name is doubled: Q&A
  // becomes Q&&A, and && becomes &&&&. The way back from caption to path must undo exactly that.
  struct Case {
    const char* file;
    const char* caption;
  } cases[] = {
      {"Getting Started.htm", "Getting Started"},
      {"Q&A.htm", "Q&&A"},
      {"Tips && Tricks.htm", "Tips &&&& Tricks"},
  };
  for (const auto& c : cases) {
    const QString caption = HelpMenuCaption(home / c.file);
    EXPECT_EQ(caption, QString::fromUtf8(c.caption));
    EXPECT_EQ(HelpPageForCaption(caption, home.path()), HelpFolder(home.path()) + c.file);
  }
  // An accelerator mark added by the menu is dropped.
  EXPECT_EQ(HelpPageForCaption("&Getting Started", home.path()),
            HelpFolder(home.path()) + "Getting Started.htm");
}

// Launches 1 to 5 give the help page. Of the later ones sampled, 10, 15 and 35 give it but 6, 11
// and 36 don't, and from 40 on even multiples of five give the quotation.
TEST(StartPage, HelpPageOrQuotationByLaunchCount) {
  for (int n : {1, 2, 3, 4, 5, 10, 15, 35}) EXPECT_TRUE(StartWithHelpPage(n)) << n;
  for (int n : {6, 7, 9, 11, 36, 40, 41, 45, 50, 1000}) EXPECT_FALSE(StartWithHelpPage(n)) << n;
}

// Returns the text between the first open and the next close: with a[b]c and the two brackets, a
// is 1, b is 3, and one character from index 2 is taken. A missing opener gives <missing>, which
// tells an absent block from an empty one. A missing closer gives the rest of the text, since
// substr clamps the length.
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  const std::size_t a = text.find(open);
  if (a == std::string::npos) return "<missing>";
  const std::size_t b = text.find(close, a + open.size());
  return text.substr(a + open.size(), b - a - open.size());
}
std::string QuotationOf(const std::string& block) {
  return Between(block, "<div style=\"font: italic; margin-bottom:.5em\"> ", "</div>");
}
// The opener is the tail of a style attribute together with the space after the tag, so it must
// stay unique within the block.
std::string ReferenceOf(const std::string& block) {
  return Between(block, "margin-top:0\"> ", "</div>");
}

TEST(Quotations, EmbeddedQuotationsAreAllReachable) {
  std::mt19937 rng(7);
  std::set<std::string> seen;
  // If the 16 quotations are equally likely, the chance that 400 draws miss a given one is
  // (15/16)^400, far below one in a billion. The fixed seed also makes a failure repeatable.
  for (int i = 0; i < 400; ++i) {
    // An empty path selects the embedded quotations, and code page 1252 needs no folding, so no
    // fold function is passed.
    const std::string block = PickQuotation("", 1252, {}, &rng);
    ASSERT_EQ(block.rfind("<div style=\"text-align:center;", 0), 0u);
    // The name and version tokens are still unfilled at this stage; StartPageHtml replaces them.
    EXPECT_NE(block.find("[veltra] [ver] </div>"), std::string::npos);
    const std::string quotation = QuotationOf(block);
    EXPECT_FALSE(quotation.empty());
    EXPECT_EQ(quotation.find("reference>"), std::string::npos);
    EXPECT_EQ(quotation.find('\n'), std::string::npos);
    EXPECT_NE(ReferenceOf(block).find("(King James Version)"), std::string::npos);
    seen.insert(quotation);
  }
  EXPECT_EQ(seen.size(), 16u);
  // Verses of a longer quotation stand apart.
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& q) {
    return q.find("understanding;<br><br>If thou seekest her") != std::string::npos;
  }));
}

TEST(Quotations, LibraryFileReplacesTheEmbeddedOnesAndIsNotFolded) {
  TTempDir lib;
  // The root tag is in capitals here and in small letters in the other tests, and both must be
  // read. The byte e9 is é in windows-1252 and has to come through unchanged although the
  // library's code page is 1251.
  const std::string file = MakeFile(
      lib / "random.quotes",
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<QUOTES count=\"2\">\r\n"
      "<![CDATA[  Caf\xe9 first line\r\nsecond line\n third\r\n<reference> <i>Menu</i> "
      "</reference>  ]]>\r\n<![CDATA[Caf\xe9 again<reference>Menu</reference>]]></QUOTES>");
  // Returns a fixed word whatever it is given, so a single call to it would show in the result.
  auto fold = [](std::string_view) { return std::string("FOLDED"); };
  std::mt19937 rng(1);
  std::set<std::string> seen;
  for (int i = 0; i < 40; ++i) {
    const std::string block = PickQuotation(file, 1251, fold, &rng);
    seen.insert(QuotationOf(block) + "|" + ReferenceOf(block));
  }
  // Both kinds of line break become a double <br>, and blanks around the quotation and the
  // reference are trimmed. The blank before "third" stays, because lines within the text aren't
  // trimmed.
  EXPECT_EQ(seen, (std::set<std::string>{
                      "Caf\xe9 first line<br><br>second line<br><br> third|<i>Menu</i>",
                      "Caf\xe9 again|Menu"}));
}

TEST(Quotations, EmbeddedOnesAreFoldedOnlyOutsideWindows1252) {
  auto fold = [](std::string_view) { return std::string("FOLDED"); };
  std::mt19937 rng(3);
  // A quotes file that doesn't exist falls back to the embedded quotations, which are folded for
  // code page 1251.
  const std::string cyrillic = PickQuotation("/no/such/random.quotes", 1251, fold, &rng);
  EXPECT_EQ(QuotationOf(cyrillic), "FOLDED");
  EXPECT_EQ(ReferenceOf(cyrillic), "FOLDED");
  for (int codePage : {1252, 0})
    EXPECT_NE(QuotationOf(PickQuotation("", codePage, fold, &rng)), "FOLDED") << codePage;
}

TEST(Quotations, BlankAndMalformedTexts) {
  std::mt19937 rng(5);
  // Blank input yields no block. A wrong root tag or a count that is zero or absent yields a block
  // with both parts empty. A reference that isn't closed stays in the quotation as text, and a
  // missing end tag of the root does no harm.
  struct Case {
    const char* text;
    const char* quotation;  // nullptr: no block at all
    const char* reference;
  } cases[] = {
      {"", nullptr, nullptr},
      {"  \r\n\t ", nullptr, nullptr},
      {"<other count=\"1\"><![CDATA[text<reference>r</reference>]]></other>", "", ""},
      {"<quotes count=\"0\"><![CDATA[text]]></quotes>", "", ""},
      {"<quotes><![CDATA[text]]></quotes>", "", ""},
      {"<quotes count=\"1\"><![CDATA[no source]]></quotes>", "no source", ""},
      {"<quotes count=\"1\"><![CDATA[open <reference>end]]></quotes>", "open <reference>end", ""},
      {"<quotes count=\"1\"><![CDATA[cut short<reference>x</reference>]]>", "cut short", "x"},
  };
  for (const auto& c : cases) {
    const std::string block = PickQuotationFromText(c.text, &rng);
    if (!c.quotation) {
      EXPECT_EQ(block, "") << c.text;
      continue;
    }
    // An empty expectation still proves that a block was made, as Between would otherwise return
    // <missing>.
    EXPECT_EQ(QuotationOf(block), c.quotation) << c.text;
    EXPECT_EQ(ReferenceOf(block), c.reference) << c.text;
  }
}

TEST(StartPage, PageLinksTheStylesheetAndFillsTheTokens) {
  TTempDir lib;
  const std::string file =
      MakeFile(lib / "random.quotes",
               "<quotes count=\"1\"><![CDATA[[VELTRA] says hi<reference>[Ver]</reference>]]>"
               "</quotes>");
  // The quotation itself carries the tokens, in a different letter case than the embedded block,
  // so filling has to cover the whole page and ignore case.
  TStartPageParams params;
  params.quotesFile = file;
  params.productName = "Veltrix";
  params.appVersion = 321;
  params.stylesheetUrl = StartPageStylesheetUrl("http://books.example.org/index.html");
  // Appends a visible mark, which shows whether the polishing step ran.
  params.polishText = [](std::string_view s) { return std::string(s) + "<!--polished-->"; };
  const std::string page = StartPageHtml(params);
  EXPECT_EQ(page.rfind("<head><link href=http://books.example.org/data/vlt.css rel=stylesheet>"
                       "</head><body><div",
                       0),
            0u);
  EXPECT_NE(page.find("Veltrix 321 </div>"), std::string::npos);
  EXPECT_EQ(QuotationOf(page), "Veltrix says hi");
  EXPECT_EQ(ReferenceOf(page), "321");
  EXPECT_NE(page.find("<!--polished-->"), std::string::npos);

  params.libraryCodePage = 1251;  // typography is for Western pages only
  EXPECT_EQ(StartPageHtml(params).find("<!--polished-->"), std::string::npos);
}

TEST(StartPage, StylesheetAddressUsesTheHostOnly) {
  struct Case {
    const char* site;
    const char* url;
  } cases[] = {
      {"http://www.example.org/", "http://www.example.org/data/vlt.css"},
      {"https://h.example:8080/a/b?c=d", "https://h.example:8080/data/vlt.css"},
      {"localhost:8000", "http://localhost:8000/data/vlt.css"},
      {" http://127.0.0.1 ", "http://127.0.0.1/data/vlt.css"},
  };
  for (const auto& c : cases) EXPECT_EQ(StartPageStylesheetUrl(c.site), c.url) << c.site;
}

TEST(AboutBox, TextInTheCurrentLanguage) {
  TlxTranslations& table = Translations();
  ASSERT_TRUE(table.LoadTranslations("strings"));
  table.SelectLanguage("English");
  // The day of the build, whichever it was.
  QStringList lines = AboutText(218, QDate(2026, 12, 15)).split('\n');
  // Stops the test here if the count is off, because the checks below index up to lines[9].
  ASSERT_EQ(lines.size(), 10);
  EXPECT_EQ(lines[0], "Veltra Library, v. 218");
  // Day and month names are the system's, as in every date the desktop shows.
  EXPECT_TRUE(lines[1].startsWith(" Compiled:  ")) << lines[1].toStdString();
  EXPECT_TRUE(lines[1].endsWith(" 15 2026")) << lines[1].toStdString();
  // Weekday and month are compared in full only where the system's language is known to give
  // English names.
  const QLocale::Language system = QLocale::system().language();
  if (system == QLocale::C || system == QLocale::English) {
    EXPECT_EQ(lines[1], " Compiled:  Tuesday December 15 2026");
  }
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[8], "");
  EXPECT_TRUE(lines[9].trimmed().startsWith("Ecclesiastes"));

  table.SelectLanguage("French");
  lines = AboutText(218, QDate(2026, 12, 15)).split('\n');
  EXPECT_EQ(lines[0], QString::fromUtf8("Bibliothèque Veltra, v. 218"));
  EXPECT_TRUE(lines[1].startsWith(QString::fromUtf8(" Compilé:  ")));
  // The product's name stands where each language puts a library's own name.
  table.SelectLanguage("German");
  EXPECT_EQ(AboutText(218, QDate(2026, 12, 15)).split('\n')[0],
            QString::fromUtf8("Veltra-Bibliothek, v. 218"));
  table.SelectLanguage("Russian");
  EXPECT_EQ(AboutText(218, QDate(2026, 12, 15)).split('\n')[0],
            QString::fromUtf8("Библиотека Veltra, v. 218"));
  // The table outlives this test, so later ones in the same process find English selected again.
  table.SelectLanguage("English");
}

}  // namespace
