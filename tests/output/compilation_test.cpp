// Passages, citations and compilation files.
#include <gtest/gtest.h>

#include <QString>
#include <cstdio>

#include "common/files.h"
#include "test_env.h"
#include "veltra/output/compilation_file.h"
#include "veltra/output/file_list.h"
#include "veltra/settings/settings_store.h"

namespace {

// The marks in the inputs are Windows-1252 bytes: 0x93 and 0x94 are double quotes, 0x91 and 0x92
// single ones, 0x97 the em dash. A dash gets a blank on both sides whatever stands there already,
// so "word\x97word" gives one blank each side and " \x97 " gives two. Text made only of line ends
// comes out empty.
TEST(CleanSelectionText, TrimsAndMakesTypographyPlain) {
  struct {
    std::string in, out;
  } cases[] = {
      {"  a passage\r\n \t", "a passage"},
      {"\x93Hi\x94, \x91sir\x92 \x97 yes", "\"Hi\", 'sir'  --  yes"},
      {"word\x97word", "word -- word"},
      {"\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanSelectionText(c.in), c.out) << c.in;
}

TEST(CleanSelectionText, WideTextGoesThroughTheCodePage) {
  // What the view shows: typographic marks and a paragraph break between two lines.
  const QString shown = QString::fromUtf8(
                            "\xE2\x80\x9C"
                            "Caf\xC3\xA9"
                            "\xE2\x80\x9D"
                            " \xE2\x80\x94 ok") +
                        QChar(0x2029) + "next ";
  // U+2029, the paragraph separator in the shown text, becomes CR LF, and é becomes the single
  // byte 0xE9 of code page 1252. The blank after "next" is trimmed as in the byte version.
  EXPECT_EQ(CleanSelectionText(shown, 1252), "\"Caf\xE9\"  --  ok\r\nnext");
}

TEST(CitationText, TitleLineWithoutMarkup) {
  EXPECT_EQ(CitationText("<html>Moses, <i><b>Genesis</b></i>, p. 7 "), "Moses, Genesis, p. 7");
  // The blank that &nbsp; turns into survives at the end, while the literal one in the case above
  // is cut. Trimming the result once more would break this.
  EXPECT_EQ(CitationText(" <i>Genesis</i>&nbsp;"), "Genesis ");
  // No page label: the citation ends with the title.
  EXPECT_EQ(CitationText(QStringLiteral("<html>Moses, <i><b>Exodus</b></i> "), 1252),
            "Moses, Exodus");
}

TEST(CompilationEntries, ClipboardAndFileForms) {
  // On the clipboard the gap follows the entry; in the file form below it comes before, so a
  // file's last line is a citation.
  EXPECT_EQ(ClipboardEntry("In the beginning", "Moses, Genesis, p. 1"),
            "In the beginning\r\n\r\n\t(Moses, Genesis, p. 1)\r\n\r\n");
  // White space at the end of the passage is dropped before the citation line is added, and even
  // an empty file starts with the gap.
  EXPECT_EQ(WithCompilationEntry("", "passage \r\n\t", "cite"), "\r\n\r\npassage\r\n\t(cite)");
  // The old text loses its trailing "\r\n \t\r\n" first, so exactly one blank line separates the
  // entries. Its leading line ends stay.
  EXPECT_EQ(WithCompilationEntry("\r\n\r\nold\r\n\t(a)\r\n \t\r\n", "new", "b"),
            "\r\n\r\nold\r\n\t(a)\r\n\r\nnew\r\n\t(b)");
}

TEST(AppendToCompilationFile, StartsEmptyAndGrowsEntryByEntry) {
  TTempDir dir;
  const std::string path = dir / "notes.txt";
  // The file does not exist yet; the first append creates it.
  ASSERT_TRUE(AppendToCompilationFile(path, "First passage.\r\n", "A, B", 1252));
  EXPECT_EQ(ReadWholeFile(path), "\r\n\r\nFirst passage.\r\n\t(A, B)");
  // A file someone edited, ending in blank lines, still gets exactly one gap.
  WriteWholeFile(path, ReadWholeFile(path) + "\r\n\r\n  ");
  ASSERT_TRUE(AppendToCompilationFile(path, "Second.", "C, p. 4", 1252));
  EXPECT_EQ(ReadWholeFile(path),
            "\r\n\r\nFirst passage.\r\n\t(A, B)\r\n\r\nSecond.\r\n\t(C, p. 4)");
}

// Other programs read the file as UTF-8; one written in the code page before is converted
// once, as a whole, and never mixed.
TEST(AppendToCompilationFile, WritesUtf8AndConvertsAnOldCodePageFileOnce) {
  TTempDir dir;
  const std::string path = dir / "adduser notes.txt";
  // The literal is split after \xdc because a hex escape takes in every hex digit that follows,
  // and the "be" of "bersicht" would count as two more.
  ASSERT_TRUE(AppendToCompilationFile(path, "Eine n\xfctzliche Seite.",
                                      "Debian, \xdc"
                                      "bersicht",
                                      1252));
  EXPECT_EQ(ReadWholeFile(path), "\r\n\r\nEine nützliche Seite.\r\n\t(Debian, Übersicht)");
  // Cyrillic from a Windows-1251 library.
  const std::string russian = dir / "заметки.txt";
  // The same bytes are valid letters in Windows-1252 too (0xD1 is Ñ there), so only the code page
  // passed in makes them Cyrillic.
  ASSERT_TRUE(
      AppendToCompilationFile(russian, "\xd1\xe8\xf1\xf2\xe5\xec\xe0", "\xdf\xe4\xf0\xee", 1251));
  EXPECT_EQ(ReadWholeFile(russian), "\r\n\r\nСистема\r\n\t(Ядро)");

  const std::string old = dir / "old.txt";
  // 0xE4 and 0xFC followed by plain letters are not valid UTF-8, which tells this old text from a
  // converted one.
  WriteWholeFile(old, "\r\n\r\nAlte Eintr\xe4ge.\r\n\t(M\xfcller)");
  ASSERT_TRUE(AppendToCompilationFile(old, "Neu: \xe4", "S", 1252));
  // The second append meets a file that is UTF-8 by now. Converting it again would turn the two
  // bytes of "ä" into two separate letters.
  ASSERT_TRUE(AppendToCompilationFile(old, "Noch \xf6", "T", 1252));
  EXPECT_EQ(ReadWholeFile(old),
            "\r\n\r\nAlte Einträge.\r\n\t(Müller)\r\n\r\nNeu: ä\r\n\t(S)\r\n\r\nNoch ö\r\n\t(T)");
}

TEST(AppendToCompilationFile, RefusedPathWritesNothingAndSaysWhy) {
  TTempDir dir;
  // With its extension the name has 274 characters.
  const std::string path = dir.path() + std::string(270, 'x') + ".txt";
  std::string error;
  EXPECT_FALSE(AppendToCompilationFile(path, "p", "c", 1252, &error));
  // rfind with position 0 matches only at the start, so this checks the beginning of the message
  // and leaves the path after it open.
  EXPECT_EQ(error.rfind("Filename too long: \r", 0), 0u) << error;
  EXPECT_FALSE(FileExists(path));
}

TEST(ProposedNames, PunctuationOfTheSearchTextRemoved) {
  struct {
    std::string search, name;
  } cases[] = {
      {"  \"what is truth?\" (John)  ", "what is truth John.txt"},
      {"faith, hope & love!", "faith hope  love.txt"},
      {"a~b#c$d%e^f*g_h+i|j=k\\l[m]n{o}p;q:r<s>t/u@v`w", "abcdefghijklmnopqrstuvw.txt"},
      {"x\x97y\xAEz\xBE\x92\xA8\x9B", "xyz.txt"},
      {" ... ", ".txt"},
  };
  // Marks are removed, not replaced by blanks: dropping "&" from "hope & love" leaves two blanks.
  // A search made only of marks leaves just the extension.
  for (const auto& c : cases) EXPECT_EQ(ProposedCompilationName(c.search), c.name) << c.search;
}

TEST(ProposedNames, ChosenNameGetsTheExtension) {
  EXPECT_EQ(WithExtension(" /home/u/notes ", ".txt"), "/home/u/notes.txt");
  EXPECT_EQ(WithExtension("/home/u/notes.doc", ".txt"), "/home/u/notes.txt");
  // Only a dot in the file name itself starts an extension; the one in the folder "u.v" is left
  // alone.
  EXPECT_EQ(WithExtension("/home/u.v/notes", ".htm"), "/home/u.v/notes.htm");
  EXPECT_EQ(MenuFileName("/home/u/My Notes.txt"), "My Notes");
  EXPECT_EQ(MenuFolderAndFileName("/home/u/Studies/My Notes.txt"), "Studies/My Notes");
}

TEST(FileLists, SortedIgnoringCaseWithoutDuplicates) {
  TStringArray list;
  for (const char* path : {"/b/Zeta.txt", "/a/alpha.txt", "/b/Zeta.txt", "/A/Beta.txt"})
    list = WithFileAdded(list, path);
  // Compared by bytes, "/A/Beta.txt" would come first, since capitals sort before small letters.
  EXPECT_EQ(list, (TStringArray{"/a/alpha.txt", "/A/Beta.txt", "/b/Zeta.txt"}));
  // Paths here tell case apart: two such files are two entries.
  list = WithFileAdded(list, "/a/Alpha.txt");
  EXPECT_EQ(list.size(), 4u);
}

TEST(FileLists, MissingFilesPrunedAndWrittenBack) {
  TTempDir dir;
  const std::string kept = MakeFile(dir / "kept.txt", "");
  const std::string gone = MakeFile(dir / "gone.txt", "");
  const TFileList list(kRegCompilations);
  list.Add(gone);
  list.Add(kept);
  list.Add(kept);
  // Add writes through to the settings at once, and the second Add of the same path changes
  // nothing.
  EXPECT_EQ(ReadRegList(kRegCompilations), (TStringArray{gone, kept}));
  std::remove(gone.c_str());
  // Pruning returns the shortened list and also stores it, as the next line reads back.
  EXPECT_EQ(list.ReadPruned(), TStringArray{kept});
  EXPECT_EQ(ReadRegList(kRegCompilations), TStringArray{kept});
  // The settings outlive this test, so its entries are taken out again.
  ClearRegValues(kRegCompilations);
}

}  // namespace
