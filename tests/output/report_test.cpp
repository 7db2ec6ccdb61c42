// Search reports: the prepared sentences, the page, its pictures and its file names, and the
// report of a real search, made in the program and by the command-line search.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "common/code_pages.h"
#include "common/files.h"
#include "test_env.h"
#include "veltra/engine/sherlock.h"
#include "veltra/output/search_report.h"
#include "veltra/resources/resources.h"

namespace {

// A mark takes in the character before the word and the one after it, so in "The prophet spoke"
// both blanks lie inside the span. At the start of a sentence there is none before, at its end
// none after. In the case with the words "class", "span" and "em", the last stands in every tag
// put in but nowhere in the sentence, so nothing is marked for it.
TEST(PrepareReportSentence, FoundWordsAndPhrasesEmphasised) {
  struct {
    std::string sentence;
    // Given in small letters; the sentence is matched without regard to case and keeps its own
    // capitals, as "LORD" does.
    TStringArray words, phrases;
    std::string prepared;
  } cases[] = {
      {"The prophet spoke. ", {"prophet"}, {}, "The<span class=em> prophet </span>spoke. "},
      // From the first character at the start; the character before only at the end.
      {"Prophet of God", {"prophet"}, {}, "<span class=em>Prophet </span>of God"},
      {"said the prophet", {"prophet"}, {}, "said the<span class=em> prophet</span>"},
      // One line, single blanks.
      {"Then the\r\nprophet   came ",
       {"prophet"},
       {},
       "Then the<span class=em> prophet </span>came "},
      // The word at the place found is wrapped whole; every occurrence is.
      {"prophets and a prophet ",
       {"prophet"},
       {},
       "<span class=em>prophets </span>and a<span class=em> prophet </span>"},
      // A phrase right after a wrapped word leaves the tag before it alone.
      {"And the LORD spake unto Moses ",
       {"lord"},
       {"spake unto"},
       "And the<span class=em> LORD </span><span class=em>spake unto </span>Moses "},
      // Words that occur in the tags put in are found only in the text.
      {"The class of span here ",
       {"class", "span", "em"},
       {},
       "The<span class=em> class </span>of<span class=em> span </span>here "},
      // A word inside a wrapped word nests.
      {"The prophets came ",
       {"prophet", "prophets"},
       {},
       "The<span class=em><span class=em> prophets </span></span>came "},
      {"Nothing here ", {"prophet"}, {"the lord"}, "Nothing here "},
  };
  // Each sentence is printed on failure, since the expected strings look much alike.
  for (const auto& c : cases)
    EXPECT_EQ(PrepareReportSentence(c.sentence, c.words, c.phrases), c.prepared) << c.sentence;
}

// The word found is read with the separators of the library's code page.
TEST(PrepareReportSentence, WordsOfTheLibrarysCodePage) {
  const struct {
    const char* library;
    const char* sentence;  // UTF-8
    const char* word;
    const char* prepared;
  } cases[] = {
      {"German", "Er sagte »Freiheit« laut ", "freiheit",
       "Er sagte <span class=em>»Freiheit«</span> laut "},
      {"Russian", "Сербская Јелена пришла ", "јелена",
       "Сербская<span class=em> Јелена </span>пришла "},
  };
  for (const auto& c : cases) {
    // The cases are written in UTF-8 to be readable, but the function works on code page bytes, so
    // sentence and word are converted on the way in and the result on the way out.
    const int codePage = EncodingForLibrary(c.library).codePage;
    // In the German case the guillemets are the characters next to the word, so they go into the
    // span and the blanks stay outside. In the Russian one, Ј and ј are 0xA3 and 0xBC in
    // Windows-1251, which are £ and ¼ in Windows-1252; only the library's own case table sees them
    // as one letter.
    const std::string prepared = PrepareReportSentence(Utf8ToCodePage(c.sentence, codePage),
                                                       {Utf8ToCodePage(c.word, codePage)}, {},
                                                       CaseTableForLibrary(c.library));
    EXPECT_EQ(CodePageToUtf8(prepared, codePage), c.prepared) << c.library;
  }
}

// The lines after the title that do not depend on the query. Both pages written out below use
// them, and the comparison is exact, so a change to the page's style or heading has to be made
// here too.
const char* const kHead[] = {
    "<style>.em {color:333388; background-color:#FFFFCC} p{text-indent: 2em; "
    "color=#666688}</style></head><body bgcolor=white><font face=Arial>",
    "",
    "<h2> Veltra Search Results</h2>",
};

// Every line gets a CR LF, the last one included. The closing tags of a page, which have none
// after them, are therefore added outside the call.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

TEST(SearchReportPage, LaidOutLineByLine) {
  TReportInput input;
  // The blanks around the query must not reach the title or the heading.
  input.query = "  prophet  ";
  input.foundWords = {"prophet"};
  // Each hit is a sentence and its page label. "7" gives "(p. 7)", while a blank or empty label
  // gives no parentheses at all. In "No prophet." the character after the word is the full stop,
  // so that goes into the span.
  input.documents = {{"/lib/Bible/Amos.txt", {{"A prophet came. ", "7"}, {"No prophet. ", " "}}},
                     {"/lib/Bible/Joel.htm", {{"The prophet\r\nsaid. ", ""}}}};
  const std::string expected =
      Lines({"<html><head><meta charset=\"utf-8\"><title>Veltra Search Results "
             "\"prophet\"</title>",
             kHead[0], kHead[1], kHead[2],
             "<h5> Results of search through <i></i> for: &nbsp;<big><kbd>prophet</kbd></big></h5>",
             "", "<hr width=98%>", " <h4> <img src=krvbook.gif>&nbsp; <i>Amos</i></h4>",
             "<p><img src=krvbookopen.gif>&nbsp; A<span class=em> prophet </span>came.  &nbsp; "
             "&nbsp; (p. 7) ",
             "<p><img src=krvbookopen.gif>&nbsp; No<span class=em> prophet.</span>  &nbsp; &nbsp; ",
             "<h4> <img src=krvbook.gif>&nbsp; <i>Joel</i></h4>",
             "<p><img src=krvbookopen.gif>&nbsp; The<span class=em> prophet </span>said.  &nbsp; "
             "&nbsp; ",
             "", ""}) +
      "<br><br><hr><br><br></a></font></body></html>";
  // The whole page is compared, which also fixes the line ends and the order of documents: name
  // without folder or extension first, then its hits.
  EXPECT_EQ(SearchReportPage(input), expected);
}

TEST(SearchReportPage, QueryEscapedInTitleAndHeading) {
  TReportInput input;
  input.query = "<script>alert(\"x\")</script> & co";
  const std::string page = SearchReportPage(input);
  const std::string escaped = "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; co";
  EXPECT_NE(page.find("<title>Veltra Search Results \"" + escaped + "\"</title>"),
            std::string::npos);
  EXPECT_NE(page.find("<kbd>" + escaped + "</kbd>"), std::string::npos);
  // Looks for the opening tag anywhere in the page, so a further place that shows the query
  // unescaped would fail here.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  // Without results the body is empty.
  EXPECT_NE(page.find("<hr width=98%>\r\n \r\n\r\n<br><br><hr>"), std::string::npos);
}

// Other programs read the page as UTF-8 and in the reader's language; a hit inside a link
// of an HTML book is marked in the text, never inside the tag.
TEST(SearchReportPage, Utf8TranslatedHeaderAndMarksOutsideTags) {
  TReportInput input;
  // Applies to the query, the found words and the sentences. Shelf names and file names are UTF-8
  // already.
  input.codePage = 1252;
  input.query =
      "\xdc"
      "bersicht";
  input.foundWords = {
      "\xdc"
      "bersicht"};
  // 0xFF cannot occur in UTF-8, so it comes out as U+FFFD and the page stays valid.
  input.bookshelves = {"Référence Debian", "Notizen \xff"};
  input.resultsHeading = "Suchergebnisse";
  // The place of [shelves] is filled with the shelf names in italics, joined by a comma and a
  // blank.
  input.searchedThrough = "Ergebnisse der Suche in [shelves] nach:";
  // The first sentence begins in the middle of a link, with the tag's opening cut off. The word in
  // that remainder must stay unmarked just as the one inside the complete tag further on.
  input.documents = {{"/lib/German/Référence Debian/ch01.de.htm",
                      {{"ref=\"#\xdc"
                        "bersicht\">\xdc"
                        "bersicht und <a href=\"x.html#\xdc"
                        "bersicht\">\xdc"
                        "bersicht</a> mehr.",
                        ""}}},
                     {"/lib/German/Notizen/\xe9t\xe9.txt",
                      {{"Die \xdc"
                        "bersicht.",
                        "3"}}}};
  const std::string page = SearchReportPage(input);
  bool high = false, bad = false;
  // Utf8Prefix gives the length of the valid UTF-8 at the start, so a result equal to the size
  // means that the whole page is valid. The two flags are only there to be filled in.
  EXPECT_EQ(Utf8Prefix(reinterpret_cast<const unsigned char*>(page.data()), page.size(), high, bad),
            page.size());
  EXPECT_NE(page.find("<head><meta charset=\"utf-8\"><title>Veltra Suchergebnisse \"Übersicht\""),
            std::string::npos);
  EXPECT_NE(page.find("<h2> Veltra Suchergebnisse</h2>"), std::string::npos);
  EXPECT_NE(page.find("<h5> Ergebnisse der Suche in <i>Référence Debian, Notizen \uFFFD</i> nach: "
                      "&nbsp;<big><kbd>Übersicht</kbd></big></h5>"),
            std::string::npos);
  // Only the last extension is taken off, so "ch01.de.htm" keeps its ".de".
  EXPECT_NE(page.find("<i>ch01.de</i>"), std::string::npos);
  // The bytes 0xE9 in this file name are not valid UTF-8, and each becomes one U+FFFD.
  EXPECT_NE(page.find("<i>\uFFFDt\uFFFD</i>"), std::string::npos);
  EXPECT_NE(page.find("ref=\"#Übersicht\"><span class=em>Übersicht </span>und "
                      "<a href=\"x.html#Übersicht\"><span class=em>Übersicht</span></a> mehr."),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("Die<span class=em> Übersicht.</span>"), std::string::npos);
}

TEST(BuildSearchReport, WritesThePageAndMissingPicturesOnly) {
  TTempDir dir;
  // A picture of the same name is already in the report's folder. It holds plain text, so
  // overwriting it with the program's own would show.
  const std::string mine = MakeFile(dir / "out/krvbook.gif", "my own picture");
  TReportInput input;
  input.query = "x";
  ASSERT_TRUE(BuildSearchReport(dir / "out/x - report.htm", input));
  EXPECT_EQ(ReadWholeFile(dir / "out/x - report.htm"), SearchReportPage(input));
  EXPECT_EQ(ReadWholeFile(mine), "my own picture");
  const std::string open = ReadWholeFile(dir / "out/krvbookopen.gif");
  EXPECT_EQ(open, ReadProgramResource("ID_11"));
  // GIF87a and GIF89a both begin this way, so this checks that the resources are pictures and not
  // empty.
  EXPECT_EQ(open.rfind("GIF8", 0), 0u);
  EXPECT_EQ(ReadProgramResource("ID_10").rfind("GIF8", 0), 0u);
}

TEST(BuildSearchReport, FailedWriteLeavesNoReport) {
  TTempDir dir;
  MakeFile(dir / "file", "");
  std::string error;
  // "file" is a plain file, so no folder of that name can be made for the report. The reason comes
  // from elsewhere, and the test only asks that there is one.
  EXPECT_FALSE(BuildSearchReport(dir / "file/r.htm", TReportInput(), &error));
  EXPECT_FALSE(error.empty());
  // The name alone has 264 characters with its extension, and here the exact message is known.
  const std::string tooLong = dir.path() + std::string(260, 'r') + ".htm";
  EXPECT_FALSE(BuildSearchReport(tooLong, TReportInput(), &error));
  EXPECT_EQ(error, "Filename too long: \r" + tooLong);
  // The path that was too long lies directly in this folder, so its pictures would have landed
  // here. A refused report must not leave them behind.
  EXPECT_FALSE(FileExists(dir / "krvbook.gif"));
}

TEST(ReportNames, ProposedAndTemporary) {
  // This name has its run of blanks made into one; the temporary name below keeps both blanks
  // inside and loses only the marks and the outer blanks.
  EXPECT_EQ(ProposedReportName("  \"the   lord\"?  "), "the lord - report.htm");
  TTempDir dir;
  const std::string first = TemporaryReportPath(dir.path(), " \"the  lord\"? ");
  EXPECT_EQ(first, dir / "Veltra/the  lord.htm");
  // The function only looks for a free name and does not create the file. Without this the next
  // call would return the same path again.
  MakeFile(first, "");
  EXPECT_EQ(TemporaryReportPath(dir.path(), "the  lord"), dir / "Veltra/the  lord 2.htm");
  MakeFile(dir / "Veltra/the  lord 2.htm", "");
  EXPECT_EQ(TemporaryReportPath(dir.path(), "the  lord"), dir / "Veltra/the  lord 3.htm");
}

// A small library, and the report of the search "prophet" over it written out by hand.
class RealSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two of the three sentences hold the word. One has a line end inside it, which the report
    // must show as a blank, and the last must not appear.
    MakeFile(dir / "Prophets/a.txt",
             "The prophet spoke to the people.  Then the\r\nprophet came to the city of God. "
             "Nothing more here.\r\n");
    // The mark <p12> stands in the first sentence, but the hit is in the second. Its label "(p.
    // 12)" shows that a page number holds until the next mark.
    MakeFile(dir / "Prophets/b.txt",
             "Page twelve <p12>begins here. A true prophet prays always.\r\n");
  }
  static std::string Expected() {
    return Lines({"<html><head><meta charset=\"utf-8\"><title>Veltra Search Results "
                  "\"prophet\"</title>",
                  kHead[0], kHead[1], kHead[2],
                  "<h5> Results of search through <i></i> for: &nbsp;<big><kbd>prophet</kbd>"
                  "</big></h5>",
                  "", "<hr width=98%>", " <h4> <img src=krvbook.gif>&nbsp; <i>a</i></h4>",
                  "<p><img src=krvbookopen.gif>&nbsp; The<span class=em> prophet </span>spoke to "
                  "the people.  &nbsp; &nbsp; ",
                  "<p><img src=krvbookopen.gif>&nbsp; Then the<span class=em> prophet </span>came "
                  "to the city of God.  &nbsp; &nbsp; ",
                  "<h4> <img src=krvbook.gif>&nbsp; <i>b</i></h4>",
                  "<p><img src=krvbookopen.gif>&nbsp; A true<span class=em> prophet </span>prays "
                  "always.  &nbsp; &nbsp; (p. 12) ",
                  "", ""}) +
           "<br><br><hr><br><br></a></font></body></html>";
  }
  // Cuts at each CR LF and drops it. What follows the last one is kept as a line of its own, so
  // the closing tags are compared too.
  static std::vector<std::string> SplitLines(const std::string& page) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = page.find("\r\n", at)) != std::string::npos; at = end + 2)
      lines.push_back(page.substr(at, end - at));
    lines.push_back(page.substr(at));
    return lines;
  }
  // Comparing line by line makes a failure name the line instead of printing two whole pages.
  static void ExpectSameLines(const std::string& page) {
    const auto got = SplitLines(page), want = SplitLines(Expected());
    // Stops at the shorter page so that neither list is read past its end; the sizes are compared
    // afterwards to catch missing or extra lines.
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
      EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
    EXPECT_EQ(got.size(), want.size());
  }
  TTempDir dir;
};

TEST_F(RealSearch, ReportOfTheEngineResult) {
  TSherlockRequest engine;
  engine.Query = "prophet";
  engine.FileList = {dir / "Prophets/a.txt", dir / "Prophets/b.txt"};
  engine.Threads = 1;
  const TSherlockResult found = TSherlock::Search(engine);
  // Refers into found, which has to live as long as this is used.
  const TSherlockHits& result = found.Hits;
  // The words to mark come from the engine's result, and the query, given with blanks around it,
  // only fills the title and heading.
  ExpectSameLines(
      SearchReportPage(ReportInputFrom(result, " prophet ", found.FoundWords, found.FoundPhrases)));
}

// Goes through the shell, so the callers put queries and paths with blanks in single quotes. The
// tool's output is thrown away, and only its exit code and the files it writes are checked.
int RunSearchTool(const std::string& args) {
  const int status =
      std::system((std::string(VELTRA_SEARCH_BIN) + " " + args + " >/dev/null 2>&1").c_str());
  // system returns a wait status, not the exit code: on Linux an exit with 2 comes back as 512. A
  // tool ended by a signal has no exit code and gives -1, which matches none of the expected
  // values.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RealSearch, CommandLineWritesTheSameReport) {
  const std::string report = dir / "out/prophet - report.htm";
  // The library is the folder itself, and the report goes to a subfolder that does not exist
  // beforehand. Exit code 0 means that there were hits.
  ASSERT_EQ(RunSearchTool("--report '" + report + "' ' prophet ' '" + dir.path() + "'"), 0);
  ExpectSameLines(ReadWholeFile(report));
  EXPECT_EQ(ReadWholeFile(dir / "out/krvbook.gif"), ReadProgramResource("ID_10"));
  EXPECT_EQ(ReadWholeFile(dir / "out/krvbookopen.gif"), ReadProgramResource("ID_11"));
  // A search without hits still writes its (empty) report; one that cannot be written is an
  // error of its own.
  EXPECT_EQ(RunSearchTool("--report='" + dir.path() + "none.htm' zebra '" + dir.path() + "'"), 1);
  // Exit code 1 alone would not show that the report was written.
  EXPECT_TRUE(FileExists(dir / "none.htm"));
  // A plain file where the report's folder should be makes the write fail. The search itself would
  // find hits, so the 2 can only come from the report.
  MakeFile(dir / "blocker", "");
  EXPECT_EQ(
      RunSearchTool("--report '" + dir.path() + "blocker/r.htm' prophet '" + dir.path() + "'"), 2);
}

// Another program opens the report: UTF-8, declared, the Cyrillic of a Windows-1251 library
// as letters and the marks outside the link's tag.
TEST_F(RealSearch, ARussianReportIsUtf8) {
  // The text is stored as Windows-1251 bytes, while the folder and file names are UTF-8.
  MakeFile(dir / "Справочник/ядро.txt",
           "\xDF\xE4\xF0\xEE \xF1\xE8\xF1\xF2\xE5\xEC\xFB. \xC2\xF2\xEE\xF0\xEE\xE5.\r\n");
  const std::string report = dir / "out/ядро - report.htm";
  // The query is typed in UTF-8 and has to be brought to the library's code page to match. Only
  // the Russian folder is searched, so the two English books of the fixture stay out.
  ASSERT_EQ(RunSearchTool("--language Russian --report '" + report + "' 'Ядро' '" + dir.path() +
                          "Справочник'"),
            0);
  const std::string page = ReadWholeFile(report);
  bool high = false, bad = false;
  // Raw Windows-1251 bytes copied into the page would end the valid part early.
  EXPECT_EQ(Utf8Prefix(reinterpret_cast<const unsigned char*>(page.data()), page.size(), high, bad),
            page.size());
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(page.find("<kbd>Ядро</kbd>"), std::string::npos);
  // The word opens the sentence, so the span begins with its first letter and takes in only the
  // blank after it.
  EXPECT_NE(page.find("<span class=em>Ядро </span>системы."), std::string::npos) << page;
}

}  // namespace
