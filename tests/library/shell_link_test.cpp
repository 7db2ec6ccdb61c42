#include "veltra/library/shell_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QByteArray>
#include <filesystem>

#include "common/files.h"
#include "library_fixture.h"
#include "veltra/settings/settings_store.h"

namespace fs = std::filesystem;

namespace {

class ShellLinkTest : public TLibraryFixture {};

// Little-endian pieces for shortcuts made by hand, the way other systems' tools write them.
void U16(std::string& s, uint16_t v) {
  s += char(v & 0xFF);
  s += char(v >> 8);
}
void U32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}

std::string Header(uint32_t flags) {
  std::string s;
  U32(s, 0x4C);
  const unsigned char clsid[16] = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  s.append(reinterpret_cast<const char*>(clsid), 16);
  U32(s, flags);
  U32(s, 0x10);  // a folder
  s.append(0x4C - s.size(), '\0');
  return s;
}

// Link info with only the ANSI local path (header size 0x1C), as older tools write it.
std::string AnsiLinkInfo(const std::string& ansiPath) {
  std::string body;
  U32(body, 0x11);
  U32(body, 3);
  U32(body, 0x1234);
  U32(body, 0x10);
  body += '\0';
  const uint32_t local = 0x1C + 0x11;
  body += ansiPath + '\0';
  const uint32_t suffix = local + uint32_t(ansiPath.size()) + 1;
  body += '\0';
  std::string info;
  U32(info, 0x1C + uint32_t(body.size()));
  U32(info, 0x1C);
  U32(info, 1);
  U32(info, 0x1C);
  U32(info, local);
  U32(info, 0);
  U32(info, suffix);
  return info + body;
}

std::string AnsiString(const std::string& s) {
  std::string out;
  U16(out, uint16_t(s.size()));
  return out + s;
}

}  // namespace

TEST_F(ShellLinkTest, RoundTripKeepsEveryPartAndTheName) {
  struct TCase {
    std::string folderName, linkName, expectedFile;
  } cases[] = {
      {"Essays", "Essays", "Essays.lnk"},
      {"Bücher & Briefe", "Bücher & Briefe", "Bücher & Briefe.lnk"},
      // A dot in a folder name is no extension to replace: "Essays.1890" and "Essays.1900"
      // must not share one shortcut.
      {"Essays.1890", "Essays.1890", "Essays.1890.lnk"},
      {"Notes", "Notes.lnk", "Notes.lnk"},
      {"Справочник Debian", "Справочник Debian", "Справочник Debian.lnk"},
      {"#1 100% \"sure\" 'x'", "#1 100% \"sure\" 'x'", "#1 100% \"sure\" 'x'.lnk"},
      // A name that is not UTF-8 is bytes like any other.
      {"latin1 \xe9t\xe9", "latin1 \xe9t\xe9", "latin1 \xe9t\xe9.lnk"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.folderName);
    const std::string target = Home() + "elsewhere/" + c.folderName;
    ASSERT_TRUE(MakeFolders(target));
    const std::string library = Root() + "English/";
    ASSERT_TRUE(MakeFolders(library));
    ASSERT_TRUE(CreateShellLink(target, "-x \"y\"", c.linkName, library, "My shelf"));
    const std::string file = library + c.expectedFile;
    ASSERT_TRUE(FileExists(file));
    EXPECT_EQ(ResolveShellLink(file), target);

    TShellLink link;
    ASSERT_TRUE(ParseShellLink(ReadWholeFile(file), link));
    EXPECT_EQ(link.localBasePath, target);
    EXPECT_EQ(link.arguments, "-x \"y\"");
    EXPECT_EQ(link.description, "My shelf");
    EXPECT_EQ(link.workingDir, Home() + "elsewhere");
    EXPECT_EQ(link.relativePath, "..\\..\\elsewhere\\" + c.folderName);
    EXPECT_EQ(link.fileAttributes, 0x10u);
  }
}

TEST_F(ShellLinkTest, NothingIsWrittenForAMissingTarget) {
  ASSERT_TRUE(MakeFolders(Root() + "English"));
  EXPECT_FALSE(CreateShellLink(Home() + "gone", "", "gone", Root() + "English/", ""));
  EXPECT_FALSE(FileExists(Root() + "English/gone.lnk"));
}

TEST_F(ShellLinkTest, AnExistingShortcutIsReplaced) {
  const std::string library = Root() + "English/";
  ASSERT_TRUE(MakeFolders(Home() + "a/Shelf") && MakeFolders(Home() + "b/Shelf") &&
              MakeFolders(library));
  ASSERT_TRUE(CreateShellLink(Home() + "a/Shelf", "", "Shelf", library, ""));
  ASSERT_TRUE(CreateShellLink(Home() + "b/Shelf", "", "Shelf", library, ""));
  EXPECT_EQ(ResolveShellLink(library + "Shelf.lnk"), Home() + "b/Shelf");
}

TEST_F(ShellLinkTest, AMovedLibraryStillFindsItsShelfByTheRelativePath) {
  ASSERT_TRUE(MakeFolders(Home() + "old/Library/English") && MakeFolders(Home() + "old/Shelf"));
  ASSERT_TRUE(
      CreateShellLink(Home() + "old/Shelf", "", "Shelf", Home() + "old/Library/English/", ""));
  fs::rename(Home() + "old", Home() + "new");
  EXPECT_EQ(ResolveShellLink(Home() + "new/Library/English/Shelf.lnk"), Home() + "new/Shelf");
}

TEST_F(ShellLinkTest, ForeignShortcutsAreRead) {
  const std::string library = Root() + "English/";
  ASSERT_TRUE(MakeFolders(library) && MakeFolders(Home() + "Café") &&
              MakeFolders(Home() + "Books"));

  // An ID list to skip, an ANSI local path in Windows-1252, ANSI strings, an extra block.
  std::string ansi = Header(0x1 | 0x2 | 0x4 | 0x8);
  U16(ansi, 6);
  ansi += std::string("\x04\x00junk", 6);
  ansi += AnsiLinkInfo(Home() + "Caf\xE9");
  ansi += AnsiString("Coffee shelf");
  ansi += AnsiString("..\\..\\Caf\xE9");
  U32(ansi, 12);
  U32(ansi, 0xA0000003);
  U32(ansi, 0);
  U32(ansi, 0);
  const std::string ansiFile = MakeFile(library + "cafe.lnk", ansi);
  TShellLink link;
  ASSERT_TRUE(ParseShellLink(ansi, link));
  EXPECT_EQ(link.description, "Coffee shelf");
  EXPECT_EQ(ResolveShellLink(ansiFile), Home() + "Café");

  // A Windows path that cannot exist here: the Unicode relative path finds the folder.
  // Its name begins with U+FEFF, which is text here, not a byte-order mark.
  std::string windows = Header(0x2 | 0x4 | 0x8 | 0x80);
  windows += AnsiLinkInfo("C:\\Users\\reader\\Books");
  const std::u16string name = u"\uFEFFShelf";
  U16(windows, uint16_t(name.size()));
  for (char16_t c : name) U16(windows, c);
  const std::u16string rel = u"..\\..\\Books";
  U16(windows, uint16_t(rel.size()));
  for (char16_t c : rel) U16(windows, c);
  const std::string windowsFile = MakeFile(library + "books.lnk", windows);
  EXPECT_EQ(ResolveShellLink(windowsFile), Home() + "Books");
  ASSERT_TRUE(ParseShellLink(windows, link));
  EXPECT_EQ(link.description, "\xEF\xBB\xBFShelf");
}

// Whatever a shortcut gives must come back the same when the shortcut is written again:
// a shelf rewritten with a lost path is a lost shelf.
TEST_F(ShellLinkTest, RewrittenShortcutsReadBackTheSame) {
  TShellLink bomParts;
  bomParts.localBasePath =
      "\xEF\xBB\xBF"
      "Shelf";
  bomParts.relativePath = "\xEF\xBB\xBF..\\Shelf";
  bomParts.description = "\xEF\xBB\xBF";
  bomParts.fileAttributes = 0x10;
  // Tools of this system write UTF-8 in the ANSI fields, sometimes with a leading U+FEFF.
  std::string utf8Ansi = Header(0x2 | 0x4);
  utf8Ansi += AnsiLinkInfo("\xEF\xBB\xBF/srv/Caf\xC3\xA9");
  utf8Ansi += AnsiString("\xEF\xBB\xBFNotes");
  const struct {
    const char* what;
    std::string bytes;
    std::string localPath;
  } cases[] = {
      // Found by the fuzz target: a Unicode local path holding only U+FEFF came back empty.
      {"fuzzed",
       QByteArray::fromBase64(
           "TAAAAAEUAgAAAAAAwAAAAAAAAEazs7Ozs7Ozs7OzACsr///////gK9LUAAAAAAAEAAAAAAAQAA"
           "AAAAAAAAAAAAAAACsrKysA+QA7AAAATAAAAEwAAAD/////////sAEUAgAAAAAAwAAAACwAAABG"
           "AAAAAAD//////////gAAAAAAAAAAAAAAAAAAAAAAAAAAABAAAAAAAAAAAAAAAAAss7Oz")
           .toStdString(),
       "\xEF\xBB\xBF"},
      {"ours", BuildShellLink(bomParts),
       "\xEF\xBB\xBF"
       "Shelf"},
      {"UTF-8 in ANSI fields", utf8Ansi, "\xEF\xBB\xBF/srv/Caf\xC3\xA9"},
  };
  // Bytes that only look like UTF-8 (an overlong NUL, encoded surrogates, a code point past
  // U+10FFFF) are names of their own and come back as they were.
  for (const std::string odd : {"a\xC0\x80z", "a\xED\xA0\x80\xED\xB0\x80z",
                                "a\xF4\x90\x80\x80z", "\xE0\x80\xAF"}) {
    TShellLink link, again;
    link.localBasePath = "/srv/" + odd;
    ASSERT_TRUE(ParseShellLink(BuildShellLink(link), again));
    EXPECT_EQ(again.localBasePath, link.localBasePath);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TShellLink first, again;
    ASSERT_TRUE(ParseShellLink(c.bytes, first));
    EXPECT_EQ(first.localBasePath, c.localPath);
    ASSERT_TRUE(ParseShellLink(BuildShellLink(first), again));
    EXPECT_EQ(again.localBasePath, first.localBasePath);
    EXPECT_EQ(again.relativePath, first.relativePath);
    EXPECT_EQ(again.description, first.description);
    EXPECT_EQ(again.fileAttributes, first.fileAttributes);
  }
}

TEST_F(ShellLinkTest, DamagedShortcutsGiveNoTarget) {
  ASSERT_TRUE(MakeFolders(Home() + "Shelf") && MakeFolders(Root() + "English"));
  ASSERT_TRUE(CreateShellLink(Home() + "Shelf", "args", "Shelf", Root() + "English/", "text"));
  const std::string whole = ReadWholeFile(Root() + "English/Shelf.lnk");
  // Every cut before the end of the strings is damage; only the closing block may go.
  for (size_t n = 0; n + 4 < whole.size(); ++n) {
    SCOPED_TRACE(n);
    const std::string file = MakeFile(Home() + "cut.lnk", whole.substr(0, n));
    EXPECT_EQ(ResolveShellLink(file), "");
  }
  std::string wrongClass = whole;
  wrongClass[4] ^= 0x55;
  EXPECT_EQ(ResolveShellLink(MakeFile(Home() + "class.lnk", wrongClass)), "");
  std::string longCount = whole;
  // The last string ("args", four UTF-16 units before the closing block) claims more.
  longCount[longCount.size() - 14] = '\xFF';
  longCount[longCount.size() - 13] = '\xFF';
  EXPECT_EQ(ResolveShellLink(MakeFile(Home() + "count.lnk", longCount)), "");
  std::string wildOffset = whole;
  wildOffset[0x4C + 0x1C + 1] = '\x10';  // the Unicode local path lies past the link info
  EXPECT_EQ(ResolveShellLink(MakeFile(Home() + "offset.lnk", wildOffset)), "");
  EXPECT_EQ(ResolveShellLink(Home() + "missing.lnk"), "");
  EXPECT_EQ(ResolveShellLink(Home()), "");  // a folder is no shortcut
}

TEST_F(ShellLinkTest, QuickLinksCacheTargetsUntilTheyDisappear) {
  const std::string library = Root() + "English/";
  ASSERT_TRUE(MakeFolders(library) && MakeFolders(Home() + "a/Shelf") &&
              MakeFolders(Home() + "b/Shelf"));
  ASSERT_TRUE(CreateShellLink(Home() + "a/Shelf", "", "Shelf", library, ""));
  const std::string link = library + "Shelf.lnk";
  const std::string key = std::string(kRegRoot) + "\\QuickLinks";
  EXPECT_EQ(ResolveQuickLink(" " + link + " "), Home() + "a/Shelf");
  EXPECT_EQ(ReadRegString(key, AsciiLower(link), ""), Home() + "a/Shelf");

  // The cache wins while its target exists ...
  ASSERT_TRUE(CreateShellLink(Home() + "b/Shelf", "", "Shelf", library, ""));
  EXPECT_EQ(ResolveQuickLink(link), Home() + "a/Shelf");
  // ... and is read again once the target has gone, or when told to forget.
  fs::remove_all(Home() + "a");
  EXPECT_EQ(ResolveQuickLink(link), Home() + "b/Shelf");
  EXPECT_EQ(ReadRegString(key, AsciiLower(link), ""), Home() + "b/Shelf");
  ForgetQuickLink(link);
  EXPECT_EQ(ReadRegString(key, AsciiLower(link), "none"), "none");
}
