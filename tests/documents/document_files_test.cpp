/*
 * Pins down how documents are classified by name and content, how the scrambled stored form is
 * read and rewritten, and how a book's caption is put together. Most tests write small files into
 * a temporary folder and compare exact bytes, because captions are expected in the library's code
 * page while file names are UTF-8. The parts build on each other: ScrambleText makes the stored
 * files, and BookCaption has to unscramble a file before it can find the meta tags in it. The
 * source lookup used for converted copies outlasts a single call, so the test that sets it also
 * clears it.
 */
#include "veltra/documents/document_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/files.h"
#include "test_env.h"

namespace {

// The two functions answer separate questions: a.vlt2, a.docx and a.pdf have the type dtText and
// still do not count as plain text. A name without an extension falls to dtHtml.
TEST(DocumentKinds, ByExtension) {
  struct TCase {
    const char* name;
    bool plainText;
    TDocumentType type;
  } cases[] = {
      {"a.txt", true, dtText},    {"a.vlt", true, dtText},   {"a.vlt1", true, dtText},
      {"a.VLT1", true, dtText},   {"a.vlt2", false, dtText}, {"a.vlt3", false, dtText},
      {"a.htm", false, dtHtml},   {"a.html", false, dtHtml}, {"a.asp", false, dtHtml},
      {"a.xhtml", false, dtHtml}, {"README", false, dtHtml}, {"a.xml", false, dtXml},
      {"a.rtf", false, dtRtf},    {"a.doc", false, dtDoc},   {"a.docx", false, dtText},
      {"a.pdf", false, dtText},
  };
  for (const auto& c : cases) {
    // These files are never created, so the answer has to come from the name alone, whatever the
    // case of its extension.
    EXPECT_EQ(IsPlainTextDocument(std::string("/lib/") + c.name), c.plainText) << c.name;
    EXPECT_EQ(DocumentTypeCode(std::string("/lib/") + c.name), c.type) << c.name;
  }
  // IsHtmlPage is narrower than dtHtml: .asp and .xhtml have that type above but are no pages
  // here, and a bare "html" without a dot is not an extension.
  for (const char* page : {"a.htm", "a.html", "a.HTML"}) EXPECT_TRUE(IsHtmlPage(page)) << page;
  for (const char* other : {"a.asp", "a.xhtml", "a.htmx", "a.vlt2", "html"})
    EXPECT_FALSE(IsHtmlPage(other)) << other;
}

TEST(DocumentKinds, ScrambledKindNeedsAnExistingFile) {
  TTempDir dir;
  // The content is just "x", so the extension decides and no trailer is needed, unlike in
  // IsScrambledFile.
  for (const char* name : {"a.vlt", "a.vlt1", "a.vlt2"})
    EXPECT_TRUE(IsScrambledKind(MakeFile(dir / name, "x"))) << name;
  for (const char* name : {"a.vlt3", "a.txt", "a.htm", "noext"})
    EXPECT_FALSE(IsScrambledKind(MakeFile(dir / name, "x"))) << name;
  EXPECT_FALSE(IsScrambledKind(dir / "missing.vlt1"));
}

// Letters move 13 places within their own case, so H becomes U and z becomes m; digits,
// punctuation and bytes above 127 stay. The same rotation undoes itself, and unscrambling also
// drops a closing "(vlt)".
TEST(StoredForms, RotationKeepsLengthCaseAndOtherBytes) {
  const std::string plain = "Hello, World! 123 \xE9\xFF z";
  const std::string scrambled = ScrambleText(plain);
  EXPECT_EQ(scrambled, "Uryyb, Jbeyq! 123 \xE9\xFF m");
  EXPECT_EQ(UnscrambleText(scrambled), plain);
  EXPECT_EQ(UnscrambleText(scrambled + "(vlt)"), plain);
  EXPECT_EQ(UnscrambleText("Uryyb"), "Hello");  // rotated back even without a trailer
  EXPECT_EQ(UnscrambleText(""), "");
  EXPECT_EQ(UnscrambleText("(vlt)"), "");

  // Any slice unscrambles by itself.
  const std::string whole = ScrambleText(plain) + "(vlt)";
  // Each letter is rotated without regard to its position, which lets a reader fetch a stretch
  // from the middle: bytes 3 to 11 give "lo, World". The slice from 20 on reaches the trailer and
  // loses it.
  EXPECT_EQ(UnscrambleText(whole.substr(3, 9)), plain.substr(3, 9));
  EXPECT_EQ(UnscrambleText(whole.substr(20)), plain.substr(20));
}

TEST(StoredForms, ReadingScrambledAndPlainFiles) {
  TTempDir dir;
  const std::string plain = MakeFile(dir / "plain.txt", "Grace and peace.");
  const std::string scrambled =
      MakeFile(dir / "s.vlt1", ScrambleText("Grace and peace.") + "(vlt)");
  const std::string lookalike = MakeFile(dir / "l.txt", "Uryyb(vlt)");
  // Four bytes, one fewer than the trailer, so a check of the last five bytes must cope with a
  // shorter file.
  const std::string tiny = MakeFile(dir / "t.txt", "vlt)");

  EXPECT_FALSE(IsScrambledFile(plain));
  EXPECT_TRUE(IsScrambledFile(scrambled));
  EXPECT_TRUE(IsScrambledFile(lookalike));  // only the trailer decides
  EXPECT_FALSE(IsScrambledFile(tiny));
  EXPECT_FALSE(IsScrambledFile(dir / "missing.txt"));

  EXPECT_EQ(ReadDocumentText(plain), "Grace and peace.");
  EXPECT_EQ(ReadDocumentText(scrambled), "Grace and peace.");
  EXPECT_EQ(ReadDocumentText(lookalike), "Hello");
  EXPECT_EQ(ReadDocumentText(dir / "missing.txt"), "");

  EXPECT_EQ(DocumentTextSize(plain), 16);
  // The file holds 21 bytes; the five of the trailer are not counted as text.
  EXPECT_EQ(DocumentTextSize(scrambled), 16);
  EXPECT_EQ(DocumentTextSize(dir / "missing.txt"), 0);
}

TEST(StoredForms, InPlaceRewritesKeepTheTimeAndRefuseToRepeat) {
  TTempDir dir;
  const std::string path = MakeFile(dir / "book.vlt1", "In the beginning.");
  // The stamp is what IsLibraryDocument is asked about after each rewrite. Writing a file normally
  // changes its time, so the rewrite has to put the stamp back.
  ASSERT_TRUE(SetLibraryTimeStamp(path));
  // A read-only file must still be rewritten, and it is writable afterwards.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);

  ASSERT_TRUE(ScrambleFileInPlace(path));
  EXPECT_EQ(ReadWholeFile(path), ScrambleText("In the beginning.") + "(vlt)");
  EXPECT_TRUE(IsLibraryDocument(path));
  EXPECT_FALSE(IsReadOnlyFile(path));

  ASSERT_TRUE(ScrambleFileInPlace(path));  // already scrambled: untouched
  // 17 bytes of text and one trailer of 5 make 22. A second pass would have added another trailer
  // and rotated the letters back to plain text.
  EXPECT_EQ(FileSize(path), 17 + 5);

  ASSERT_TRUE(UnscrambleFileInPlace(path));
  EXPECT_EQ(ReadWholeFile(path), "In the beginning.");
  EXPECT_TRUE(IsLibraryDocument(path));
  ASSERT_TRUE(UnscrambleFileInPlace(path));  // plain: untouched
  EXPECT_EQ(ReadWholeFile(path), "In the beginning.");

  std::string error;
  EXPECT_FALSE(ScrambleFileInPlace(dir / "missing.vlt1", &error));
  // A failed rewrite must not leave a new, empty file behind.
  EXPECT_FALSE(FileExists(dir / "missing.vlt1"));
}

// Names match in any case, the attributes may come in either order, and values may be bare or
// quoted and are trimmed. The first tag with the name settles it even when its content is empty,
// so "Second" is never reached; an unclosed quote gives an empty result.
TEST(MetaTags, FirstMatchingTagDecides) {
  struct TCase {
    const char* html;
    const char* name;
    const char* content;
  } cases[] = {
      {"<meta name=\"Author\" content=\"John Bunyan\">", "author", "John Bunyan"},
      {"<META NAME=Title CONTENT=\"The Pilgrim's Progress\">", "Title", "The Pilgrim's Progress"},
      {"<meta content=\" Spaced \" name=\"Title\">", "title", "Spaced"},
      {"<meta name=\"Title\" content=\"\"><meta name=\"Title\" content=\"Second\">", "Title", ""},
      {"<meta name=\"Author\" content=\"A\"><meta name=\"Title\" content=\"T\">", "Title", "T"},
      {"<meta name=\"Title\">", "Title", ""},
      {"<meta name=\"Title\" content=T2 other=x>", "Title", "T2"},
      {"<meta name = \"Title\" content = \"Loose\">", "Title", "Loose"},
      {"<meta name=\"Title\" content=\"Open", "Title", ""},
      {"no tags at all", "Title", ""},
      {"<meta name=\"filetype\" content=\"vlt\">", "FileType", "vlt"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetMetaContent(c.name, c.html), c.content) << c.html;
}

// Either the stylesheet name or a filetype of "vlt" marks a document as own, in any case and with
// blanks trimmed. The extension must fit as well, so the same link in e.doc or noext does not
// count, and in f.htm 500 blanks push it out of the stretch that is searched.
TEST(OwnHtml, StylesheetOrFiletypeWithinTheHead) {
  TTempDir dir;
  struct TCase {
    const char* name;
    std::string content;
    bool own;
  } cases[] = {
      {"a.vlt2", "<link rel=stylesheet href=\"VLT2.CSS\">", true},
      {"b.htm", "<html><head><title>x</title></head>", false},
      {"c.htm", "<meta name=\"filetype\" content=\" VLT \">", true},
      {"d.html", "<link href=\"vlt.css\">", true},
      {"e.doc", "<link href=\"vlt.css\">", false},
      {"f.htm", std::string(500, ' ') + "<link href=\"vlt.css\">", false},
      {"noext", "<link href=\"vlt.css\">", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsOwnHtmlDocument(MakeFile(dir / c.name, c.content)), c.own) << c.name;
  EXPECT_FALSE(IsOwnHtmlDocument(dir / "missing.htm"));
}

// A caption is the author, if asked for, and the title. Without an Author tag the folder's name
// stands in, and without a title the file name less its last extension, so paradise.lost.txt keeps
// "paradise.lost".
TEST(Captions, FromMetaTagsOrNames) {
  TTempDir dir;
  const std::string both = MakeFile(
      dir / "Bunyan/pp.htm",
      "<meta name=\"Author\" content=\"John Bunyan\"><meta name=\"Title\" content=\"Progress\">");
  const std::string titleOnly =
      MakeFile(dir / "Bunyan/t.vlt2", "<meta name=\"Title\" content=\"Grace Abounding\">");
  const std::string none =
      MakeFile(dir / "Milton/paradise.lost.txt", "Of man's first disobedience");
  const std::string scrambled =
      MakeFile(dir / "Milton/s.vlt2",
               ScrambleText("<meta name=\"Title\" content=\"Areopagitica\">") + "(vlt)");

  EXPECT_EQ(BookCaption(both, true, 1252), "<html>John Bunyan, <i><b>Progress</b></i>");
  EXPECT_EQ(BookCaption(both, false, 1252), "<html><i><b>Progress</b></i>");
  EXPECT_EQ(BookCaption(titleOnly, true, 1252), "<html>Bunyan, <i><b>Grace Abounding</b></i>");
  EXPECT_EQ(BookCaption(none, true, 1252), "<html>Milton, <i><b>paradise.lost</b></i>");
  EXPECT_EQ(BookCaption(scrambled, false, 1252), "<html><i><b>Areopagitica</b></i>");
  // A missing file still gets a caption from its path; a path ending in a slash gives the folder
  // and an empty title.
  EXPECT_EQ(BookCaption(dir / "Gone/missing.txt", true, 1252), "<html>Gone, <i><b>missing</b></i>");
  EXPECT_EQ(BookCaption(dir / "Milton/", true, 1252), "<html>Milton, <i><b></b></i>");

  // Names on disk are UTF-8; the caption is in the library's code page.
  const std::string cafe = MakeFile(dir / "Caf\xC3\xA9/Notes \xC3\xA0 moi.txt", "Une note.");
  EXPECT_EQ(BookCaption(cafe, true, 1252), "<html>Caf\xE9, <i><b>Notes \xE0 moi</b></i>");
  // The name is six bytes of UTF-8 and comes out as three bytes of code page 1251. The author is
  // left out because the folder here is the temporary one.
  const std::string russian = MakeFile(dir / "\xD0\x9C\xD0\xB8\xD1\x80.txt", "\xCC\xE8\xF0.");
  EXPECT_EQ(BookCaption(russian, false, 1251), "<html><i><b>\xCC\xE8\xF0</b></i>");
  // So are the meta tags of a book written in UTF-8, and only of such a book: "\xC5\xB8" is
  // a Cyrillic word in code page 1251 and a letter in UTF-8.
  const std::string war = MakeFile(dir / "w.htm",
                                   "<meta name=\"Author\" content=\"\xD0\x9B\xD0\xB5\xD0\xB2\">"
                                   "<meta name=\"Title\" content=\"\xD0\x9C\xD0\xB8\xD1\x80\">");
  EXPECT_EQ(BookCaption(war, true, 1251), "<html>\xCB\xE5\xE2, <i><b>\xCC\xE8\xF0</b></i>");
  // The author's bytes alone would pass as UTF-8, but the title's \xCC\xE8 cannot occur in it. The
  // book as a whole is therefore not UTF-8, and both tags must stay as they are.
  const std::string old = MakeFile(dir / "o.htm",
                                   "<meta name=\"Author\" content=\"\xC5\xB8\">"
                                   "<meta name=\"Title\" content=\"\xCC\xE8\xF0\">");
  EXPECT_EQ(BookCaption(old, true, 1251), "<html>\xC5\xB8, <i><b>\xCC\xE8\xF0</b></i>");
}

// The order is the meta tag, then the title element, then the file name. A blank meta tag or a
// blank or unclosed element passes the choice on. Inside the element tags are dropped and a run of
// white space becomes one blank, so the line break after "Kapitel 10." leaves a single space.
TEST(Captions, AnHtmlPageWithoutATitleMetaTagIsCaptionedByItsTitleElement) {
  TTempDir dir;
  const std::string longHead(2000, ' ');
  const struct {
    const char* name;
    std::string text;
    const char* caption;
  } cases[] = {
      {"ch10.de.html", "<html><head><TITLE>Kapitel 10.\n  <b>Daten</b>management</TITLE>",
       "Kapitel 10. Datenmanagement"},
      // A <title> behind a long head is still found; meta tags are looked for in the first
      // 1000 bytes only.
      {"late.htm", "<html><head>" + longHead + "<title>Late</title>", "Late"},
      {"meta.html", "<meta name=\"Title\" content=\"Meta\"><title>Element</title>", "Meta"},
      {"blank.html", "<meta name=\"Title\" content=\" \"><title>Element</title>", "Element"},
      {"open.html", "<title>Never closed", "open"},
      {"empty.html", "<title> </title>", "empty"},
      // Plain text is not markup: its "<title>" is words of the book.
      {"plain.txt", "<title>Words</title>", "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BookCaption(MakeFile(dir / c.name, c.text), false, 1252),
              std::string("<html><i><b>") + c.caption + "</b></i>");
  }
  // A UTF-8 page's title comes into the library's code page.
  const std::string utf8 = MakeFile(dir / "ch03.fr.html",
                                    "<meta charset=\"utf-8\"><title>Chapitre 3. "
                                    "L\xE2\x80\x99initialisation du syst\xC3\xA8me</title>");
  // The three bytes of the apostrophe become \x92 and the two of the accented e become \xE8.
  EXPECT_EQ(BookCaption(utf8, false, 1252),
            "<html><i><b>Chapitre 3. L\x92initialisation du syst\xE8me</b></i>");
}

TEST(ConvertedCopies, NumbersAndCaptions) {
  // The number is read from the digits after "vlt_"; zero padding and an extension are not
  // required, as "vlt_7" shows. 0 is returned both for copy 00000 and for names that carry no
  // number.
  const std::pair<const char*, int> cases[] = {
      {"/p/data/Converted/vlt_00012.txt", 12},
      {"/p/data/Converted/vlt_00000.txt", 0},
      {"/p/vlt_abc.txt", 0},
      {"/p/copy_00012.txt", 0},
      {"/p/vlt_.txt", 0},
      {"/p/vlt_7", 7},
  };
  for (const auto& [path, number] : cases) EXPECT_EQ(ConvertedCopyNumber(path), number) << path;

  TTempDir dir;
  const std::string source =
      MakeFile(dir / "Letters/source.doc", "<meta name=\"Title\" content=\"Letter One\">");
  const std::string copy = MakeFile(dir / "data/Converted/vlt_00003.txt", "Letter text");
  // With no lookup set, a copy is captioned like any other file, from its own folder and name.
  EXPECT_EQ(BookCaption(copy, true, 1252), "<html>Converted, <i><b>vlt_00003</b></i>");
  // The lookup turns the copy's number, 3 here, into the path of its source, and the caption is
  // then taken from that source: its folder as author and its Title tag. The lambda refers to a
  // local string, so it must be cleared before the test ends.
  SetConvertedSourceLookup([&](int n) { return n == 3 ? source : std::string(); });
  EXPECT_EQ(BookCaption(copy, true, 1252), "<html>Letters, <i><b>Letter One</b></i>");
  SetConvertedSourceLookup(nullptr);
}

}  // namespace
