#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "common/bzip.h"
#include "common/checksums.h"
#include "common/code_pages.h"
#include "common/files.h"
#include "common/lines.h"
#include "common/program_folder.h"
#include "common/qt_text.h"
#include "test_env.h"

// Worked out for "abc": the first sum runs 97, 195, 294 - 255 = 39, and the second 97, 292 - 255 =
// 37, 76. The second sum is the high byte, so the result is 76 * 256 + 39 = 19495.
TEST(Fletcher16, KnownValues) {
  struct {
    const char* text;
    int expected;
  } cases[] = {
      {"", 0}, {"abc", 19495}, {"abcde", 0xC8F0}, {"abcdef", 0x2057}, {"abcdefgh", 0x0627}};
  for (const auto& c : cases) EXPECT_EQ(Fletcher16(c.text), c.expected) << c.text;
  // Sums wrap at 255, not 256.
  EXPECT_EQ(Fletcher16(std::string(1, '\xff')), 0);
}

TEST(Bunzip, RoundTripAndPassThrough) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "In the beginning " + std::to_string(i) + "\r\n";
  const std::string packed = BzipCompress(text);
  // The fourth byte is the block size digit. Only "BZh9" marks a text as packed, which is why the
  // altered digit further down turns the same bytes into plain data.
  ASSERT_EQ(packed.substr(0, 4), "BZh9");
  EXPECT_LT(packed.size(), text.size());
  EXPECT_EQ(BunzipIfCompressed(packed), text);
  EXPECT_EQ(BunzipIfCompressed("plain text"), "plain text");
  EXPECT_EQ(BunzipIfCompressed(""), "");
  // Streams with other block sizes pass through untouched.
  std::string other = packed;
  other[3] = '1';
  EXPECT_EQ(BunzipIfCompressed(other), other);
}

TEST(Bunzip, DamagedStreamsGiveEmptyText) {
  const std::string packed = BzipCompress(std::string(100000, 'x') + "tail");
  EXPECT_EQ(BunzipIfCompressed(packed.substr(0, packed.size() / 2)), "");
  std::string flipped = packed;
  // The change sits in the middle, so the signature is still right and the damage shows only while
  // unpacking.
  flipped[flipped.size() / 2] ^= 0x55;
  EXPECT_EQ(BunzipIfCompressed(flipped), "");
  EXPECT_EQ(BunzipIfCompressed("BZh9 not really"), "");
}

TEST(Bunzip, SizeBoundStopsABomb) {
  const std::string zeros(8 << 20, '\0');
  const std::string packed = BzipCompress(zeros);
  ASSERT_LT(packed.size(), 1000u);  // a tiny stream that expands 8 MiB
  // The bound applies to the unpacked size and is inclusive: 8 MiB is refused with a bound of 1
  // MiB and accepted with a bound of exactly 8 MiB.
  EXPECT_EQ(BunzipIfCompressed(packed, 1 << 20), "");
  EXPECT_EQ(BunzipIfCompressed(packed, 8 << 20).size(), zeros.size());
}

TEST(Files, WriteReadAndFolders) {
  TTempDir dir;
  const std::string path = dir / "a/b/c/book.txt";
  std::string error;
  // Blanks and line ends around the path are trimmed, and the missing folders a, b and c are made
  // on the way.
  ASSERT_TRUE(WriteWholeFile("  " + path + " \r\n", "Hello\r\n", &error)) << error;
  EXPECT_EQ(ReadWholeFile(path), "Hello\r\n");
  EXPECT_EQ(ReadWholeFile(dir / "missing.txt"), "");
  // A folder reads as empty text, just like a missing file.
  EXPECT_EQ(ReadWholeFile(dir.path()), "");
  // A pipe with no writer would block a plain read for ever.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(ReadWholeFile(dir / "pipe"), "");
  // A read-only file is replaced, and the new copy is writable.
  chmod(path.c_str(), 0444);
  EXPECT_TRUE(IsReadOnlyFile(path));
  // The explicit length keeps the NUL in the middle, so this also shows that contents are not cut
  // at a zero byte.
  ASSERT_TRUE(WriteWholeFile(path, std::string("x\0y", 3)));
  EXPECT_EQ(ReadWholeFile(path), std::string("x\0y", 3));
  EXPECT_FALSE(IsReadOnlyFile(path));
  // A private file stays private when it is rewritten.
  chmod(path.c_str(), 0600);
  ASSERT_TRUE(WriteWholeFile(path, "private"));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Files, TooLongPathIsRefused) {
  TTempDir dir;
  // Pads the name so that the whole path has 261 bytes, one more than is allowed. The same path
  // cut to 260 is accepted below.
  const std::string path = dir.path() + std::string(261 - dir.path().size(), 'n');
  ASSERT_EQ(path.size(), 261u);
  std::string error;
  EXPECT_FALSE(WriteWholeFile(path, "x", &error));
  EXPECT_EQ(error, "Filename too long: \r" + path);
  EXPECT_FALSE(FileExists(path));
  const std::string ok = path.substr(0, 260);
  EXPECT_TRUE(WriteWholeFile(ok, "x", &error)) << error;
}

TEST(Files, DosTimeStamps) {
  // The packed value stands for local time, hence localtime_r. DOS times count seconds in steps of
  // two, so an even second such as 48 survives the way back to the packed form.
  auto t = DosDateTimeToTime(kLibraryDocumentDosTime);
  ASSERT_TRUE(t);
  std::tm tm{};
  localtime_r(&*t, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 2001);
  EXPECT_EQ(tm.tm_mon + 1, 9);
  EXPECT_EQ(tm.tm_mday, 25);
  EXPECT_EQ(tm.tm_hour, 17);
  EXPECT_EQ(tm.tm_min, 10);
  EXPECT_EQ(tm.tm_sec, 48);
  EXPECT_EQ(TimeToDosDateTime(*t), kLibraryDocumentDosTime);
  EXPECT_FALSE(DosDateTimeToTime(0));  // month 0 is no date

  TTempDir dir;
  const std::string doc = MakeFile(dir / "doc.txt", "text");
  // A file just written carries the current time, so it does not count as a library document until
  // it is stamped.
  EXPECT_FALSE(IsLibraryDocument(doc));
  ASSERT_TRUE(SetLibraryTimeStamp(doc));
  EXPECT_TRUE(IsLibraryDocument(doc));
  EXPECT_FALSE(IsLibraryDocument(dir / "missing.txt"));
}

TEST(Files, FolderListings) {
  TTempDir dir;
  MakeFile(dir / "lib/b.TXT", "");
  MakeFile(dir / "lib/A.htm", "");
  MakeFile(dir / "lib/c.doc", "");
  MakeFile(dir / "lib/noext", "");
  MakeFile(dir / "lib/Zeta/x.txt", "");
  MakeFile(dir / "lib/alpha/.hidden/y.rtf", "");
  MakeFile(dir / "lib/.dot.rtf", "");
  const std::string lib = dir / "lib";

  // The order ignores case: by plain bytes "Zeta" would come before "alpha".
  EXPECT_EQ(SubFolders(lib), (TStringArray{lib + "/alpha", lib + "/Zeta"}));
  // Extensions match in either case, and a file without an extension is listed too, though none
  // was asked for. Only c.doc and .dot.rtf drop out.
  EXPECT_EQ(FilesByExtension(lib, "txt htm"),
            (TStringArray{lib + "/A.htm", lib + "/b.TXT", lib + "/noext"}));
  // An empty extension list means no filter, so all five files directly in the folder count,
  // .dot.rtf included.
  EXPECT_EQ(FilesByExtension(lib, "").size(), 5u);
  EXPECT_TRUE(TreeHasExtension(lib, ".txt .htm"));
  // Entries whose name begins with "." do not count, however deep.
  EXPECT_FALSE(TreeHasExtension(lib, ".rtf"));
  EXPECT_FALSE(TreeHasExtension(dir / "nowhere", ".txt"));
}

TEST(Files, NameHelpers) {
  EXPECT_EQ(FileExtension("/a.b/c.TXT"), ".txt");
  // The dot belongs to the folder name, so the file has no extension.
  EXPECT_EQ(FileExtension("/a.b/c"), "");
  EXPECT_EQ(FolderOf("/a/b/c.txt"), "/a/b/");
  EXPECT_EQ(FileNameOf("/a/b/c.txt"), "c.txt");
  // Control bytes and NUL are trimmed like blanks, while the blank between the letters stays.
  EXPECT_EQ(TrimBlanks(std::string("\x01 a b\t\0", 7)), "a b");
  EXPECT_LT(CompareIgnoringCase("apple", "Banana"), 0);
  // Letters fold to lower case before bytes compare, so "Z" sorts after "_".
  EXPECT_GT(CompareIgnoringCase("Z", "_"), 0);
  EXPECT_EQ(CompareIgnoringCase("Abc", "aBC"), 0);
  // Only ASCII letters change: 1252 capitals such as "\xC0" stay as they are.
  EXPECT_EQ(AsciiLower("AbZ\xC0[@"), "abz\xC0[@");
}

TEST(Lines, EveryLineEndAndNoLineAfterTheLast) {
  // CR LF counts as one line end, but LF followed by CR as two, which is why "a\rb\n\rc" has an
  // empty line before "c". A line end at the very end adds no further line.
  const std::pair<std::string_view, TStringArray> cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\nc\r\n", {"a", "b", "c"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\r\nb\n\nc\r\n", {"a", "b", "", "c"}},
      {"a\rb\n\rc", {"a", "b", "", "c"}},
      {"\n", {""}},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(SplitLines(text), lines) << text;
}

// Names match in either case, as "persian" and "THAI" show. Code page 0 is a valid result, and the
// conversion tests below show it being handled as Windows-1252.
TEST(CodePages, LibraryTable) {
  struct {
    const char* name;
    int charSet, codePage;
  } cases[] = {{"English", 0, 0},
               {"Old_English", 0, 0},
               {"Greek", 161, 1253},
               {"Russian", 204, 1251},
               {"croation-bible", 204, 1251},
               {"Hebrew", 177, 1255},
               {"persian", 178, 1256},
               {"Japanese", 128, 932},
               {"Chinese", 136, 0},
               {"THAI", 222, 874},
               {"Baltic", 186, 1257},
               {"Korean", 129, 0},
               {"French", 1, 0},
               {"", 1, 0}};
  for (const auto& c : cases) {
    const TLibraryEncoding e = EncodingForLibrary(c.name);
    EXPECT_EQ(e.charSet, c.charSet) << c.name;
    EXPECT_EQ(e.codePage, c.codePage) << c.name;
  }
}

// Byte 0x81 has no character in Windows-1252. It maps to U+0081 instead of being dropped, and that
// is what lets all 256 values come back.
TEST(CodePages, EveryWindows1252ByteSurvivesARoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const std::string utf8 = CodePageToUtf8(all, 0);
  EXPECT_EQ(Utf8ToCodePage(utf8, 0), all);
  EXPECT_EQ(CodePageToUtf8("\x80\x81\xe9", 1252), "\u20ac\u0081\u00e9");
  // A character the code page lacks becomes one "?", and so does a byte that is not valid UTF-8.
  EXPECT_EQ(Utf8ToCodePage("\u00e9t\u00e9 \u4e2d", 0), "\xe9t\xe9 ?");
  EXPECT_EQ(Utf8ToCodePage("bad \xff byte", 0), "bad ? byte");
}

TEST(CodePages, CyrillicAndQString) {
  const std::string cp1251 = "\xcf\xf0\xe8\xe2\xe5\xf2";  // "Привет"
  EXPECT_EQ(CodePageToUtf8(cp1251, 1251), "Привет");
  EXPECT_EQ(Utf8ToCodePage("Привет", 1251), cp1251);
  EXPECT_EQ(ToQString(cp1251, 1251), QString::fromUtf8("Привет"));
  EXPECT_EQ(FromQString(QString::fromUtf8("Étagères"), 0), "\xc9tag\xe8res");
}

// Windows-1255 holds each letter back until it knows no point follows it.
TEST(CodePages, HebrewKeepsEveryLetter) {
  const std::string shalom = "\xf9\xec\xe5\xed";  // "שלום", ending in a final mem
  EXPECT_EQ(CodePageToUtf8(shalom, 1255), "שלום");
  EXPECT_EQ(CodePageToUtf8("\xe0", 1255), "א");
  // A letter with its point, and a letter just before a byte the code page leaves undefined.
  EXPECT_EQ(CodePageToUtf8("\xe1\xc8 \xf5\xff", 1255), "\u05d1\u05b8 \u05e5\u00ff");
  EXPECT_EQ(Utf8ToCodePage("שלום", 1255), shalom);
  EXPECT_EQ(ToQString(shalom, 1255), QString::fromUtf8("שלום"));
  const TCaseTable& hebrew = CaseTableForLibrary("Hebrew");
  EXPECT_EQ(hebrew.unicode[0xe0], U'\u05d0');
  EXPECT_EQ(hebrew.unicode[0xed], U'\u05dd');
}

// Each library's table against Qt's own Unicode case mapping, byte by byte: a letter pairs
// with its capital when both are in the code page, and nothing else changes.
TEST(CaseTables, AgreeWithUnicodeCaseMapping) {
  for (const char* library : {"German", "Russian", "Greek", "Hebrew", "Arabic", "Baltic", "Thai"}) {
    const TCaseTable& t = CaseTableForLibrary(library);
    const int codePage = EncodingForLibrary(library).codePage;
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      const QString wide = ToQString(byte, codePage);
      // A byte the code page leaves undefined keeps its own value as a code point, which
      // may be a Latin letter; it is no letter of this code page.
      if (t.unicode[b] == 0) {
        EXPECT_EQ(t.Lower(static_cast<unsigned char>(b)), b) << library << " byte " << b;
        continue;
      }
      if (wide.isEmpty()) continue;  // Hebrew letters wait for a point that may follow
      EXPECT_EQ(QString(QChar(static_cast<char16_t>(t.unicode[b]))), wide);
      auto inCodePage = [&](const QString& s) {
        const std::string back = FromQString(s, codePage);
        return back.size() == 1 && ToQString(back, codePage) == s ? back : byte;
      };
      const std::string lower = inCodePage(wide.toLower());
      const std::string upper = inCodePage(wide.toUpper());
      EXPECT_EQ(t.Lower(static_cast<unsigned char>(b)), static_cast<unsigned char>(lower[0]))
          << library << " byte " << b;
      EXPECT_EQ(t.upper[b], static_cast<unsigned char>(upper[0])) << library << " byte " << b;
    }
  }
}

TEST(CaseTables, LettersOfTheLibrariesAndWhatTheMatcherJoins) {
  struct TCase {
    const char* library;
    const char* upper;  // UTF-8
    const char* lower;
    bool paired;
  } cases[] = {
      {"German", "Ü", "ü", true},  {"French", "À", "à", true},  {"French", "Þ", "þ", true},
      {"French", "Š", "š", true},  {"French", "Œ", "œ", true},  {"French", "Ž", "ž", true},
      {"French", "Ÿ", "ÿ", true},  {"French", "×", "÷", false}, {"Russian", "Я", "я", true},
      {"Russian", "Ё", "ё", true}, {"Russian", "Ў", "ў", true}, {"Russian", "Ї", "ї", true},
      {"Russian", "Ґ", "ґ", true}, {"Russian", "Ч", "ч", true}, {"Russian", "Ј", "ј", true},
      {"Greek", "Σ", "ς", true},   {"Greek", "Ω", "ω", true},   {"Japanese", "A", "a", true},
  };
  for (const TCase& c : cases) {
    const TCaseTable& t = CaseTableForLibrary(c.library);
    const int codePage = EncodingForLibrary(c.library).codePage;
    const std::string up = Utf8ToCodePage(c.upper, codePage);
    const std::string low = Utf8ToCodePage(c.lower, codePage);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(t.EqualMatching(up, low), c.paired) << c.library << " " << c.upper;
    EXPECT_EQ(t.IsNotLowerCase(static_cast<unsigned char>(low[0])), !c.paired) << c.lower;
  }
  // Upper-casing leaves ß as it is, so the splitter takes it for a capital, as Windows does.
  EXPECT_TRUE(CaseTableForLibrary("German").IsNotLowerCase(0xDF));
  // Typographic apostrophes are "'" to the matcher in single-byte code pages only: in a
  // double-byte one the bytes are halves of other characters.
  EXPECT_TRUE(CaseTableForLibrary("French").EqualMatching("don\x92t l\x91", "don't l'"));
  EXPECT_TRUE(CaseTableForLibrary("Russian").EqualMatching("\x92", "'"));
  EXPECT_FALSE(CaseTableForLibrary("Japanese").EqualMatching("\x92", "'"));
  EXPECT_FALSE(CaseTableForLibrary("Chinese").EqualMatching("\xC0", "\xE0"));
  EXPECT_FALSE(CaseTableForLibrary("French").EqualMatching("\x93", "\""));
}

TEST(CaseTables, QuotesAndUtf8Lowering) {
  EXPECT_EQ(WithAsciiQuotes("don’t ‘a’ ‚b‛ “c” „d‟"), "don't 'a' 'b' \"c\" \"d\"");
  EXPECT_EQ(WithAsciiQuotes("\xE2\x80"), "\xE2\x80");  // cut off: left alone
  EXPECT_EQ(WithAsciiQuotes("\x91\x92\x93\x94\x82\x84", CaseTableForLibrary("French")),
            "''\"\"'\"");
  EXPECT_EQ(WithAsciiQuotes("\x91\x92", CaseTableForLibrary("Japanese")), "\x91\x92");
  const TCaseTable& western = CaseTableForLibrary("French");
  const TCaseTable& cyrillic = CaseTableForLibrary("Russian");
  EXPECT_EQ(LowerUtf8("CAFÉ Œuvre/Ёлка", western), "café œuvre/Ёлка");
  EXPECT_EQ(LowerUtf8("CAFÉ Œuvre/Ёлка", cyrillic), "cafÉ Œuvre/ёлка");
  // Bytes that are not UTF-8 pass as they are, and so does a cut-off sequence.
  EXPECT_EQ(LowerUtf8("A\xC9Z\xFF\xC3", western), "a\xC9z\xFF\xC3");
}

// Folder names as libraries have them: every one must name the same file after a trip
// through a URL and through the form the settings file keeps.
TEST(PathText, PathsSurviveUrlsAndSettingValues) {
  const std::string paths[] = {"/lib/French/Référence Debian/ch01.htm",
                               "/lib/Russian/Справочник/глава 1.htm",
                               "/lib/English/with blanks/a b.txt",
                               "/lib/English/\"quotes\" and 'apostrophes'/x.txt",
                               "/lib/English/#hash/100% sure/%2F.txt",
                               "/lib/English/latin1 \xe9t\xe9/x.txt",
                               "/lib/English/cut \xc3/x.txt"};
  for (const std::string& path : paths) {
    const QUrl url = PathToUrl(path);
    EXPECT_TRUE(url.isLocalFile()) << path;
    EXPECT_TRUE(url.fragment().isEmpty() && url.query().isEmpty()) << path;
    EXPECT_EQ(UrlToPath(url), path);
    // A name the page links relative to its folder.
    EXPECT_EQ(UrlToPath(PathToUrl(path).resolved(QUrl("pics/a%20b.png"))),
              path.substr(0, path.rfind('/') + 1) + "pics/a b.png");
    const QVariant stored = BytesToSettingValue(path);
    EXPECT_EQ(SettingValueToBytes(stored), path);
    // UTF-8 is kept as the text it is; other bytes as bytes.
    EXPECT_EQ(stored.typeId() == QMetaType::QString, IsUtf8(path)) << path;
  }
  EXPECT_EQ(PathToQString(paths[1]), QString::fromUtf8("/lib/Russian/Справочник/глава 1.htm"));
  EXPECT_EQ(QStringToPath(PathToQString(paths[0])), paths[0]);
  EXPECT_EQ(UrlToPath(QUrl("https://example.org/x")), "");
}

TEST(PathText, CleanAndRelativePathsWorkOnBytes) {
  struct {
    const char* path;
    const char* clean;
  } cleans[] = {
      {"/a/./b/../c/", "/a/c"},           {"/a//b", "/a/b"}, {"/../a", "/a"}, {"a/../../b", "../b"},
      {"/\xe9t\xe9/./x", "/\xe9t\xe9/x"}, {"", "."}};
  for (const auto& c : cleans) EXPECT_EQ(CleanPath(c.path), c.clean) << c.path;
  struct {
    const char* folder;
    const char* path;
    const char* relative;
  } relatives[] = {{"/x/Library/English/", "/x/elsewhere/Шкаф", "../../elsewhere/Шкаф"},
                   {"/x/Library/English", "/x/Library/English/Sub \xe9", "Sub \xe9"},
                   {"/x/ab", "/x/abc", "../abc"},
                   {"/x", "/x", "."}};
  for (const auto& r : relatives) {
    EXPECT_EQ(RelativePath(r.folder, r.path), r.relative) << r.folder << " " << r.path;
    EXPECT_EQ(CleanPath(std::string(r.folder) + "/" + RelativePath(r.folder, r.path)),
              CleanPath(r.path));
  }
}

TEST(ProgramFolder, FollowsTheEnvironment) {
  // Copied into a string because setenv may invalidate the pointer. The last line puts the value
  // back for tests that run later in this process.
  const std::string saved = std::getenv("VELTRA_HOME");
  setenv("VELTRA_HOME", "/tmp/somewhere", 1);
  EXPECT_EQ(ProgramFolder(), "/tmp/somewhere/");
  unsetenv("VELTRA_HOME");
  EXPECT_EQ(ProgramFolder(), WithTrailingSlash(std::getenv("XDG_DATA_HOME")) + "veltra/");
  setenv("VELTRA_HOME", saved.c_str(), 1);
}
