// Rendering parts of documents into the HTML the view loads, and reading them in parts.
#include <gtest/gtest.h>

#include <random>

#include "common/code_pages.h"
#include "common/files.h"
#include "test_env.h"
#include "veltra/documents/document_loader.h"
#include "veltra/documents/document_parts.h"
#include "veltra/documents/render.h"
#include "veltra/engine/document_kinds.h"

namespace {

size_t Count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(FoundSentence, SpanCoversHitLengthLessOneAndStopsAtThePartsEnd) {
  struct TCase {
    const char* part;
    int64_t partStart, hitOffset, hitLength;
    const char* expected;
  } cases[] = {
      {"One two. Three four. Five.", 0, 9, 12,
       "One two. <span class=hitsent>Three four.</span> Five."},
      {"First here. Then.", 0, 0, 12, "<span class=hitsent>First here.</span> Then."},
      // Offsets are file offsets: the part starts at 100.
      {"ab. Cd ef.", 100, 104, 7, "ab. <span class=hitsent>Cd ef.</span>"},
      // Runs past the part: closed at its end, not continued anywhere.
      {"ab. Cd ef", 100, 104, 50, "ab. <span class=hitsent>Cd ef</span>"},
      {"x", 0, 0, 1, "<span class=hitsent></span>x"},
      {"no hit here", 0, 5, 0, "no hit here"},
      {"before the part", 100, 50, 5, "before the part"},
      {"after the part", 100, 200, 5, "after the part"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(MarkFoundSentence(c.part, c.partStart, c.hitOffset, c.hitLength), c.expected)
        << c.part;
}

TEST(FoundSentence, TagsInTheStretchSplitTheSpanSoTheHtmlStaysWellFormed) {
  // Read literally the span would open in the heading and close in the paragraph.
  const std::string part = "<h1>James</h1>\n<p>Went <b>home</b>.</p> More.";
  const std::string marked = MarkFoundSentence(part, 0, 4, 32);
  EXPECT_EQ(marked,
            "<h1><span class=hitsent>James</span></h1><span class=hitsent>\n</span><p>"
            "<span class=hitsent>Went </span><b><span class=hitsent>home</span></b>"
            "<span class=hitsent>.</span></p> More.");
  // A stretch that starts inside a tag begins after it; one that ends in a tag stops before.
  EXPECT_EQ(MarkFoundSentence("<p class=x>Word</p>", 0, 3, 13),
            "<p class=x><span class=hitsent>Word</span></p>");
  EXPECT_EQ(MarkFoundSentence("ab <img src=x> cd", 0, 0, 8),
            "<span class=hitsent>ab </span><img src=x> cd");
}

TEST(HitWords, OnlyWholeWordsBetweenDelimitersAreMarked) {
  const std::vector<std::string> lord = {"lord"};
  const std::pair<const char*, const char*> cases[] = {
      {"the Lord's house", "the Lord's house"},
      {"lord-like", "lord-like"},
      {"a lord. b", "a <span class=hit>lord</span>. b"},
      {"LORD, (lord) [lord]",
       "<span class=hit>LORD</span>, (<span class=hit>lord</span>) "
       "[<span class=hit>lord</span>]"},
      {"my lord\nthy lord", "my <span class=hit>lord</span>\nthy <span class=hit>lord</span>"},
      {"lords landlord", "lords landlord"},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(MarkHitWords(text, lord), expected) << text;
  // Words come before phrases: a phrase holding a marked word no longer matches.
  EXPECT_EQ(MarkHitWords("the word of god", {"god", "word of god"}),
            "the word of <span class=hit>god</span>");
  EXPECT_EQ(MarkHitWords("the word of god", {"word of god"}),
            "the <span class=hit>word of god</span>");
}

TEST(HitWords, WordsInsideTagsAndEntitiesAreLeftAlone) {
  const std::string sentence = MarkFoundSentence("a class act.", 0, 0, 13);
  // "span" and "class" occur in the inserted tags; marking them there would split them.
  EXPECT_EQ(MarkHitWords(sentence, {"span", "class", "hitsent"}),
            "<span class=hitsent>a <span class=hit>class</span> act.</span>");
  EXPECT_EQ(MarkHitWords("<p class=verse>Fish &amp; bread</p>", {"verse", "amp", "p"}),
            "<p class=verse>Fish &amp; bread</p>");
}

// Marks find the found words with the library's letters and either apostrophe, and hold
// the text as written.
TEST(HitWords, LettersOfTheLibraryAndTypographicApostrophes) {
  const struct {
    const char* library;
    const char* text;  // UTF-8
    std::vector<std::string> words;
    const char* marked;
  } cases[] = {
      {"German",
       "Übersicht, die ÜBERSICHT.",
       {"übersicht"},
       "<span class=hit>Übersicht</span>, die <span class=hit>ÜBERSICHT</span>."},
      {"French",
       "L’administration et l'administration",
       {"l'administration"},
       "<span class=hit>L’administration</span> et <span class=hit>l'administration</span>"},
      {"French", "Deux × trois", {"÷"}, "Deux × trois"},
      {"German",
       "»Freiheit« und „Wort“, «liberté»",
       {"freiheit", "wort", "liberté"},
       "»<span class=hit>Freiheit</span>« und „<span class=hit>Wort</span>“, "
       "«<span class=hit>liberté</span>»"},
      // Ј is a letter of Windows-1251, where Windows-1252 has £.
      {"Russian", "Јелена и Елена", {"елена"}, "Јелена и <span class=hit>Елена</span>"},
      {"Russian",
       "Ёлка и ЁЛКА; ящик, ЯЩИК",
       {"ёлка", "ящик"},
       "<span class=hit>Ёлка</span> и <span class=hit>ЁЛКА</span>; <span class=hit>ящик</span>, "
       "<span class=hit>ЯЩИК</span>"},
  };
  for (const auto& c : cases) {
    const int codePage = EncodingForLibrary(c.library).codePage;
    std::vector<std::string> words;
    for (const std::string& w : c.words) words.push_back(Utf8ToCodePage(w, codePage));
    const std::string marked =
        MarkHitWords(Utf8ToCodePage(c.text, codePage), words, CaseTableForLibrary(c.library));
    EXPECT_EQ(CodePageToUtf8(marked, codePage), c.marked) << c.library;
  }
}

TEST(PlainText, LinesParagraphsAndPageMarkers) {
  EXPECT_EQ(PlainTextToHtml("One\r\nTwo\rThree\n\tIndented\n", 5),
            "One<br>\nTwo<br>\nThree\n<p> Indented<br>\n");
  EXPECT_EQ(PlainTextToHtml("a\n\nb\n\n\n\n\n\nc", 5), "a<br>\n<br>\nb<br>\n<br>\nc");
  EXPECT_EQ(PlainTextToHtml("a    b  \nc", 5), "a b<br>\nc");
  EXPECT_EQ(PlainTextToHtml("end of page <p7>Next", 5), "end of page <c:7>Next");
  // Only the document's first part carries the book picture; the header goes.
  EXPECT_EQ(PlainTextToHtml("Meta <body>\nText", 0), " <img src=\"book_gry\" align=right> \rText");
  EXPECT_EQ(PlainTextToHtml("Text", 1), "Text");
  // A found sentence over tab-indented lines is marked in each paragraph it reaches.
  EXPECT_EQ(PlainTextToHtml("One. <span class=hitsent>Two <span class=hit>runs</span>\n\ton\n"
                            "\tand on.</span> Three.\n\tFour.",
                            5),
            "One. <span class=hitsent>Two <span class=hit>runs</span>\n</span><p><span "
            "class=hitsent> on\n</span><p><span class=hitsent> and on.</span> Three.\n<p> Four.");
}

TEST(PlainText, ALessThanSignThatOpensNoElementIsShownAsText) {
  const std::pair<const char*, const char*> cases[] = {
      {"Luca <luca.mo@tiscali.it> wrote", "Luca &lt;luca.mo@tiscali.it> wrote"},
      {"if a < b and b<c", "if a &lt; b and b&lt;c"},
      {"<please reply> <p> <pre>", "&lt;please reply> <c:> <c:re>"},
      {"page <p12>on, <p1 2>, <p1234567890>", "page <c:12>on, &lt;p1 2>, &lt;p1234567890>"},
      {"<I>so</I> <br/> <h1 class=x> <Title>", "<I>so</I> <br/> <h1 class=x> <Title>"},
      {"<!-- note --> <italic> <b", "&lt;!-- note --> &lt;italic> <b"},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(PlainTextToHtml(text, 5), expected) << text;
}

TEST(NumberedParagraphs, BecomeTwoCellTablesWithTheirOwnAttributes) {
  EXPECT_EQ(NumberedParagraphsToTables("<p id=12 class=verse>In the beginning.\n<p>Next"),
            " <table class=verse class=par><tr valign=top><td class=pn>12</td><td><p "
            "class=verse>In the beginning.</table>\r\n\r\n<p>Next");
  // The last paragraph runs to the end of the part; two in a row both convert.
  EXPECT_EQ(NumberedParagraphsToTables("<P ID=1>A \n<p id=2>B "),
            " <table class=par><tr valign=top><td class=pn>1</td><td><P>A</table>\r\n\r\n"
            "<table class=par><tr valign=top><td class=pn>2</td><td><p>B</table>\r\n\r\n");
  // Read literally the ">" before the next block tag would be dropped: "</p</table>".
  const std::string table =
      NumberedParagraphsToTables("<table><tr><td><p id=3>C</p></td></tr></table><p>D");
  EXPECT_NE(table.find("</td></tr></table></table>"), std::string::npos) << table;
  EXPECT_EQ(Count(table, "</table</"), 0u);
}

TEST(PageMarkers, ShownMarkersKeepTheHiddenOneAndTheScanMovesOn) {
  EXPECT_EQ(ShowPageMarkerLabels("a<c:7>b<c:viii>c<c:9"),
            "a<span class=pg>&nbsp;7&nbsp;</span> <c:7>b"
            "<span class=pg>&nbsp;viii&nbsp;</span> <c:viii>c<c:9");
  EXPECT_EQ(PageLabelBefore("x<c:3>aaa<c:>bbb<c:1234567890>ccc", 30), "3");
  EXPECT_EQ(PageLabelBefore("x<c:3>aaa<c:44>bbb", 9), "3");
  EXPECT_EQ(PageLabelBefore("x<c:3>aaa<c:44>bbb", 18), "44");
  EXPECT_EQ(PageLabelBefore("no markers", 5), "");
}

TEST(Polish, QuotesTurnByWhatStandsBeforeThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"\"Go,\" he said.", "&#8220;Go,&#8221; he said."},
      {"(\"a\") [\"b\"]", "(&#8220;a&#8221;) [&#8220;b&#8221;]"},
      {"x\n\"line\"", "x\n&#8220;line&#8221;"},
      {"the king's son", "the king&#8217;s son"},
      {"\"'Tis,\" he", "&#8220;&#8216;Tis,&#8221; he"},
      // Quotes inside tags stay straight; after a tag, what precedes the tag decides.
      {"<a href=\"x.htm\">\"Here\"</a>", "<a href=\"x.htm\">&#8220;Here&#8221;</a>"},
      {"word<b>\"</b>", "word<b>&#8221;</b>"},
      {"caf\xE9\"", "caf\xE9&#8221;"},
      {"`old\xB4", "&#8216;old&#8217;"},
      {"a > \"b\"", "a > &#8220;b&#8221;"},
      // Behind several tags in a row the text before the first decides; a ">" that closes
      // no tag is text.
      {"\"<span class=hit>netstat -an</span></span>\"",
       "&#8220;<span class=hit>netstat -an</span></span>&#8221;"},
      {"(<b><i>\"x\"</i></b>)", "(<b><i>&#8220;x&#8221;</i></b>)"},
      {"\"&lt;quoted>\"", "&#8220;&lt;quoted>&#8221;"},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(TypographicQuotes(text), expected) << text;
}

TEST(Polish, DashesOutsideMarkupOnly) {
  EXPECT_EQ(TypographicDashes("Yes -- no--maybe"), "Yes&#151;no&#151;maybe");
  // Read literally, comments and attribute values would be broken.
  EXPECT_EQ(TypographicDashes("<!-- note -- here -->a--b<img alt=\"x--y\">"),
            "<!-- note -- here -->a&#151;b<img alt=\"x--y\">");
}

TEST(Polish, TransliterationRowsApplyInFileOrder) {
  const TTransliteration table = ParseTransliteration(
      "# comment\r\n\r\nJehovahjireh\tJeh\xC3\xB3v\xC3\xA1h-j\xC3\xADreh\r\n"
      "Jehovah\tJeh\xC3\xB3v\xC3\xA1h\n Selah.\t Sel\xC3\xA1h.\nno tab here\n\tempty\n");
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[2].first, " Selah.");  // blanks inside fields count
  EXPECT_EQ(PolishText("Jehovahjireh and Jehovah. Selah. Selah,", table),
            "Jeh\xF3v\xE1h-j\xEDreh and Jeh\xF3v\xE1h. Sel\xE1h. Selah,");
  const TTransliteration& builtIn = BuiltInTransliteration();
  ASSERT_GE(builtIn.size(), 20u);
  EXPECT_EQ(PolishText("Shibboleth", builtIn), "<u>Sh</u>ibb\xF3leth");
  // Longer names come first: the table never leaves a half-replaced longer name.
  EXPECT_EQ(PolishText("JEHOVAHJIREH", builtIn).find("JEH\xD3V\xC1HJ"), std::string::npos);
}

TEST(RenderPart, StepsRunInOrderOnAPlainTextPart) {
  TRenderOptions o;
  o.plainText = true;
  o.hitOffset = 4;
  o.hitLength = 23;
  o.hitWords = {"lord"};
  o.showPageMarkers = true;
  const TTransliteration none;
  o.transliteration = &none;
  EXPECT_EQ(RenderPart("<p7>The \"Lord\" is -- here.\nNext", 0, o),
            " <img src=\"book_gry\" align=right> \r<span class=pg>&nbsp;7&nbsp;</span> <c:7>"
            "<span class=hitsent>The &#8220;<span class=hit>Lord</span>&#8221; is&#151;here."
            "</span><br>\nNext");
  o.showPageMarkers = false;
  EXPECT_EQ(RenderPart("a <p7>b", 10, o), "a <c:7>b");

  // An address in "<...>" is words of the book: marked, and inside the found sentence.
  const std::string address = "Luca Monducci <luca.mo@tiscali.it> wrote.";
  o.hitOffset = 10;
  o.hitLength = static_cast<int64_t>(address.size()) + 1;
  o.hitWords = {"luca"};
  EXPECT_EQ(RenderPart(address, 10, o),
            "<span class=hitsent><span class=hit>Luca</span> Monducci &lt;<span "
            "class=hit>luca</span>.mo@tiscali.it> wrote.</span>");
  // In an HTML page the same "<" opens a tag, which no span may cut.
  o.plainText = false;
  EXPECT_EQ(RenderPart(address, 10, o),
            "<span class=hitsent><span class=hit>Luca</span> Monducci </span><luca.mo@tiscali.it>"
            "<span class=hitsent> wrote.</span>");
}

namespace {

struct TLineEnds {
  const char* name;
  const char* end;
};

// Grows a stretch around a middle offset the way the view does and checks that the parts
// read meet exactly: the whole file once, nothing lost or doubled.
void ExpectPartsMeet(const std::string& path, const std::string& content, int64_t step) {
  TDocumentParts parts(path);
  ASSERT_TRUE(parts.IsOpen());
  const int64_t size = static_cast<int64_t>(content.size());
  const int64_t middle = size / 2;
  int64_t a = parts.CutBack(middle - step), b = parts.CutForward(middle + step);
  std::string text = parts.Read(a, b);
  while (a > 0 || b < size) {
    if (a > 0) {
      const int64_t na = parts.CutBack(a - step);
      ASSERT_LT(na, a);
      text.insert(0, parts.Read(na, a));
      a = na;
    }
    if (b < size) {
      const int64_t nb = parts.CutForward(b + step);
      ASSERT_GT(nb, b);
      text += parts.Read(b, nb);
      b = nb;
    }
  }
  std::string expected = content;
  if (expected.ends_with(kScrambleTrailer)) expected = UnscrambleText(expected);
  EXPECT_EQ(text, expected) << path;
}

}  // namespace

TEST(DocumentParts, PartsMeetWithoutLossWhateverTheLineEnds) {
  TTempDir dir;
  for (TLineEnds ends : {TLineEnds{"lf", "\n"}, TLineEnds{"cr", "\r"}, TLineEnds{"crlf", "\r\n"}}) {
    std::string text;
    for (int i = 0; i < 400; ++i) text += "Line " + std::to_string(i) + " of the book." + ends.end;
    text += "Last line without an end";
    const std::string plain = MakeFile(dir / (std::string(ends.name) + ".txt"), text);
    for (int64_t step : {1, 37, 500}) ExpectPartsMeet(plain, text, step);
    const std::string scrambled =
        MakeFile(dir / (std::string(ends.name) + ".vlt1"), ScrambleText(text) + "(vlt)");
    ExpectPartsMeet(scrambled, ScrambleText(text) + "(vlt)", 300);
  }
  std::string html = "<html><body>";
  for (int i = 0; i < 300; ++i) html += "<p>Para " + std::to_string(i) + " <b>bold</b></p>\n";
  html += "</body></html>";
  const std::string page = MakeFile(dir / "book.htm", html);
  for (int64_t step : {1, 200}) ExpectPartsMeet(page, html, step);
}

TEST(DocumentParts, CuttingPointsFallOnLineEndsAndBlockTags) {
  TTempDir dir;
  const std::string plain = MakeFile(dir / "a.txt", "aaaa\r\nbbbb\r\ncccc");
  TDocumentParts p(plain);
  EXPECT_EQ(p.CutBack(9), 4);  // the CR of the pair before
  EXPECT_EQ(p.CutBack(2), 0);
  EXPECT_EQ(p.CutForward(7), 12);   // after the LF of the pair
  EXPECT_EQ(p.CutForward(13), 16);  // no line end: the end of the file
  std::string body(300, 'x');
  const std::string page =
      MakeFile(dir / "b.htm", "<h1>T</h1><span>" + body + "</span><br><P>u<pre>" + body);
  TDocumentParts h(page);
  EXPECT_EQ(h.CutForward(5), 331);  // skips span, br and the upper-case P, stops at <pre
  EXPECT_EQ(h.CutBack(331), 0);
  EXPECT_EQ(h.CutBack(400), 331);
  EXPECT_EQ(h.CutForward(static_cast<int64_t>(h.Size()) - 50), h.Size());
  TDocumentParts missing(dir / "none.txt");
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_EQ(missing.Read(0, 10), "");
}

// A book of one huge line (the results of a dump, a text with its line ends lost) is read in
// parts all the same: at blanks, or between characters when it has none.
TEST(DocumentParts, AHugeLineIsCutAtBlanksOrBetweenCharacters) {
  TTempDir dir;
  std::string words;
  while (words.size() < 600'000) words += "Lord. ";
  std::string letters;  // two-byte characters and no blank
  while (letters.size() < 600'000) letters += "\xC3\xA9";
  for (const std::string& text : {words, letters}) {
    const std::string path = MakeFile(dir / "line.txt", text);
    for (int64_t step : {5000, 150'000}) ExpectPartsMeet(path, text, step);
    TDocumentParts parts(path);
    for (int64_t n : {100'001, 300'001, 450'000}) {
      const int64_t back = parts.CutBack(n), forward = parts.CutForward(n);
      EXPECT_LE(back, n);
      EXPECT_GT(back, n - 100);
      EXPECT_GE(forward, n);
      EXPECT_LT(forward, n + 100);
      for (int64_t cut : {back, forward})
        EXPECT_TRUE(text[cut] == ' ' || text[cut - 1] == ' ' || text[cut] == '\xC3') << cut;
    }
    TDocumentLoader loader;
    ASSERT_TRUE(loader.SetFile(path));
    loader.SetHit(300'000, 6, {"lord"});
    ASSERT_TRUE(loader.Load(TLoadMode::Initial).loaded);
    EXPECT_LE(loader.PartStart(), 300'000);
    EXPECT_GE(loader.PartStart() + loader.PartLength(), 300'006);
    EXPECT_LT(loader.PartLength(), 30'000);
  }
}

TEST(DocumentLoader, SmallDocumentLoadsWholeAndGrowsNoFurther) {
  TTempDir dir;
  const std::string path =
      MakeFile(dir / "Bible/small.txt", "<p1>In the beginning God.\nAnd the earth.\n");
  TDocumentLoader loader;
  ASSERT_TRUE(loader.SetFile(path));
  loader.SetHit(0, 26, {"god"});
  const TLoadResult r = loader.Load(TLoadMode::Initial);
  ASSERT_TRUE(r.loaded);
  EXPECT_EQ(loader.PartStart(), 0);
  EXPECT_EQ(loader.PartLength(), loader.FileSize());
  EXPECT_NE(r.html.find("<span class=hitsent>"), std::string::npos);
  EXPECT_NE(r.html.find("<span class=hit>God</span>"), std::string::npos);
  EXPECT_FALSE(loader.Load(TLoadMode::Prepend).loaded);
  EXPECT_FALSE(loader.Load(TLoadMode::Append).loaded);
  // The same document keeps its hit; a missing one changes nothing; another one forgets it.
  ASSERT_TRUE(loader.SetFile(path));
  EXPECT_EQ(loader.HitLength(), 26);
  EXPECT_FALSE(loader.SetFile(dir / "missing.txt"));
  EXPECT_EQ(loader.Filename(), path);
  ASSERT_TRUE(loader.SetFile(MakeFile(dir / "Bible/SMALL.txt", "x")));
  EXPECT_EQ(loader.HitLength(), 0);
  EXPECT_TRUE(loader.HitWords().empty());
}

TEST(DocumentLoader, ScrollingBothWaysCoversTheBookOnceAndKeepsOnePrevPosAnchor) {
  TTempDir dir;
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "Line" + std::to_string(10000 + i) + " text.\n";
  const std::string path = MakeFile(dir / "long.txt", text);
  TDocumentLoader loader;
  loader.SetHalfWidth(2000);
  ASSERT_TRUE(loader.SetFile(path));
  loader.SetHit(static_cast<int64_t>(text.find("Line11500")), 17, {});
  ASSERT_TRUE(loader.Load(TLoadMode::Initial).loaded);
  EXPECT_LT(loader.PartLength(), 4200);
  int prepends = 0;
  while (loader.Load(TLoadMode::Prepend).loaded) ++prepends;
  while (loader.Load(TLoadMode::Append).loaded) {
  }
  EXPECT_GT(prepends, 1);
  EXPECT_EQ(loader.PartStart(), 0);
  EXPECT_EQ(loader.PartLength(), static_cast<int64_t>(text.size()));
  const std::string& html = loader.LoadedHtml();
  for (int i = 0; i < 3000; ++i)
    ASSERT_EQ(Count(html, "Line" + std::to_string(10000 + i) + " "), 1u) << i;
  EXPECT_EQ(Count(html, "name=\"prevpos\""), 1u);
  EXPECT_EQ(Count(html, "name=\"       \""), static_cast<size_t>(prepends - 1));
  EXPECT_EQ(html.find("<a name=\"prevpos\">"), html.find("<a name=\""));

  ASSERT_TRUE(loader.Load(TLoadMode::End).loaded);
  EXPECT_EQ(loader.PartStart() + loader.PartLength(), loader.FileSize());
  EXPECT_EQ(loader.LoadedHtml().find("<span class=hitsent>"), std::string::npos);
}
