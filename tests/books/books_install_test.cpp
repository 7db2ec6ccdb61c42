#include <gtest/gtest.h>

#include <filesystem>

#include "books/books_install.h"
#include "books/books_payload.h"
#include "books_test_util.h"
#include "common/bzip.h"
#include "common/checksums.h"
#include "common/files.h"
#include "common/lines.h"
#include "pack_books.h"
#include "test_env.h"

namespace {

using TStep = TBooksInstaller::TStep;

// Packs a tree into dir/name with a stand-in program (the logic never runs it).
std::string Pack(const TTempDir& dir, const TTree& files, const std::string& name) {
  // Source and program stay outside install/, so that folder holds nothing but the installer
  // before a run.
  const std::string source = dir / "source/";
  MakeTree(source, files);
  const std::string program = MakeFile(dir / "program", "pretend program");
  const std::string output = dir / ("install/" + name);
  MakeFolders(dir / "install");
  std::string error;
  EXPECT_TRUE(PackBooks(source, output, program, nullptr, &error)) << error;
  return output;
}

// An installer with a hand-written list and resources.
std::string Craft(const std::string& path, const std::string& list,
                  const std::vector<std::string>& streams) {
  MakeFile(path, "pretend program");
  TBooksPayloadWriter writer;
  EXPECT_TRUE(writer.Begin(path));
  // Stream i is named ID_FILE_i and belongs to line i of the list. The numbers of streams and
  // lines may differ, which lets a test leave a resource out.
  for (std::size_t i = 0; i < streams.size(); ++i)
    EXPECT_TRUE(writer.Add("ID_FILE_" + std::to_string(i), streams[i]));
  EXPECT_TRUE(writer.Add("ID_FILELIST", list));
  EXPECT_TRUE(writer.Finish());
  return path;
}

// Builds a line in the list's format, path|checksum|size, with both numbers taken from the
// unpacked content.
std::string ListLine(const std::string& path, const std::string& content) {
  return path + "|" + std::to_string(Fletcher16(content)) + "|" + std::to_string(content.size()) +
         "\r\n";
}

std::vector<TStep> RunAll(const std::string& installer) {
  TBooksInstaller books;
  EXPECT_TRUE(books.Open(installer));
  std::vector<TStep> steps;
  for (int i = 0; i < books.Count(); ++i) {
    steps.push_back(books.Install(i));
    // Failed ends the run, while Refused skips just that entry. The length of the result therefore
    // shows where a run stopped.
    if (steps.back() == TStep::Failed) break;
  }
  return steps;
}

// A text larger than one block of the unpacker.
std::string Document() {
  std::string text;
  // Adds up to 528,890 bytes, yet compresses well because the lines are so alike.
  for (int i = 0; i < 20000; ++i) text += "Line " + std::to_string(i) + " of the document\n";
  return text;
}

}  // namespace

TEST(BooksInstall, WritesEveryFileWithTheLibraryStamp) {
  TTempDir dir;
  const TTree source = SampleCollection();
  const std::string installer = Pack(dir, source, "Sample_Books.run");
  for (TStep step : RunAll(installer)) EXPECT_EQ(step, TStep::Written);

  TTree expected = source;
  // The packer stores the bytes unchanged; the line ends become CR LF during installation.
  expected["English/loose lines.txt"] = "one\r\ntwo\r\nthree\r\n";  // text only is normalised
  expected["Sample_Books.run"] = ReadWholeFile(installer);
  EXPECT_EQ(ReadTree(dir / "install/"), expected);
  // The installer is not one of the files it writes, so it must be gone before the stamps are
  // checked.
  std::filesystem::remove(installer);
  EXPECT_EQ(FilesWithoutLibraryStamp(dir / "install/"), "");
}

TEST(BooksInstall, PackerListsEveryFileAndStoresBzip2Streams) {
  TTempDir dir;
  const TTree source = SampleCollection();
  const std::string installer = Pack(dir, source, "x.run");
  EXPECT_EQ(ReadWholeFile(installer).substr(0, 15), "pretend program");
  TBooksPayload payload;
  ASSERT_TRUE(payload.Open(installer));
  const std::vector<std::string> lines = SplitLines(*payload.Resource("ID_FILELIST"));
  ASSERT_EQ(lines.size(), source.size());
  // One resource for each file, plus the list.
  EXPECT_EQ(payload.Count(), source.size() + 1);
  TTree listed;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t bar = lines[i].find('|');
    std::string rel = lines[i].substr(0, bar);
    EXPECT_EQ(rel.find('/'), std::string::npos) << rel;
    // The list separates folders with backslashes, whereas the source tree's keys use slashes.
    for (char& c : rel)
      if (c == '\\') c = '/';
    ASSERT_EQ(source.count(rel), 1u) << lines[i];
    const std::string& content = source.at(rel);
    // ListLine ends in CR LF; cutting it to the length of the split line leaves the line end out
    // of the comparison.
    EXPECT_EQ(lines[i], ListLine(lines[i].substr(0, bar), content).substr(0, lines[i].size()));
    const std::string stream = *payload.Resource("ID_FILE_" + std::to_string(i));
    // A bzip2 stream starts with "BZh" and its block size, here 9 for 900 kB.
    EXPECT_EQ(stream.substr(0, 4), "BZh9") << rel;
    listed[rel] = BunzipIfCompressed(stream);
  }
  // Unpacked directly from the resources, the content equals the source byte for byte, including
  // the loose line ends that installing would change.
  EXPECT_EQ(listed, source);
}

TEST(BooksInstall, LaterRunsWriteOnlyWhatIsMissing) {
  TTempDir dir;
  const std::string installer = Pack(dir, SampleCollection(), "Books.run");
  RunAll(installer);
  // An updated document must survive; a lost one comes back.
  const std::string updated = dir / "install/English/Old Shelf/First_Book.txt";
  // The new text matches neither the listed checksum nor the size, so the count below also shows
  // that an existing file is not compared with the list.
  MakeFile(updated, "corrected text");
  const std::string lost = dir / "install/English/books.gif";
  std::filesystem::remove(lost);

  TBooksInstaller books;
  ASSERT_TRUE(books.Open(installer));
  int written = 0, present = 0;
  for (int i = 0; i < books.Count(); ++i) {
    const TStep step = books.Install(i);
    // A comparison adds 1 when true and 0 when false.
    written += step == TStep::Written;
    present += step == TStep::Present;
  }
  EXPECT_EQ(written, 1);
  EXPECT_EQ(present, books.Count() - 1);
  EXPECT_EQ(ReadWholeFile(updated), "corrected text");
  EXPECT_EQ(ReadWholeFile(lost), SampleCollection().at("English/books.gif"));
  // A restored file is stamped just like one from the first run.
  EXPECT_TRUE(IsLibraryDocument(lost));
}

TEST(BooksInstall, PathsThatLeaveTheLibraryAreRefused) {
  TTempDir dir;
  // The library lies one level down, so a file that escapes through ".." lands in root/, where the
  // final tree check would see it.
  const std::string folder = dir / "root/install/";
  std::string absolute = dir / "root/absolute.txt";
  // Backslashes make the absolute path look like the other list entries; it must still be
  // recognised as absolute.
  for (char& c : absolute)
    if (c == '/') c = '\\';
  // All but the last must be refused. The last has an empty and a "." part, which are dropped,
  // leaving English/kept.txt.
  const std::vector<std::string> paths = {"..\\escape.txt",
                                          "English\\..\\..\\escape.txt",
                                          absolute,
                                          "C:\\English\\x.txt",
                                          "loose.run",
                                          "English\\",
                                          "",
                                          "English\\\\.\\kept.txt"};
  std::string list;
  // Each entry has valid content with a matching checksum and size, so the path alone decides the
  // outcome.
  for (const std::string& p : paths) list += ListLine(p, "text");
  std::vector<std::string> streams(paths.size(), BzipCompress("text"));
  MakeFolders(folder);
  const std::string installer = Craft(folder + "x.run", list, streams);

  const std::vector<TStep> steps = RunAll(installer);
  ASSERT_EQ(steps.size(), paths.size());
  for (std::size_t i = 0; i + 1 < paths.size(); ++i)
    EXPECT_EQ(steps[i], TStep::Refused) << paths[i];
  EXPECT_EQ(steps.back(), TStep::Written);
  std::filesystem::remove(installer);
  EXPECT_EQ(ReadTree(dir / "root/"), (TTree{{"install/English/kept.txt", "text"}}));
}

TEST(BooksInstall, DamagedContentStopsTheRunBeforeWritingIt) {
  const std::string good = "good text";
  std::string broken = BzipCompress("some longer text that compresses into a real stream");
  broken[broken.size() / 2] ^= 0x55;
  struct TCase {
    const char* name;
    std::string list1;                 // list line of the second file
    std::vector<std::string> streams;  // resources present
  };
  const TCase cases[] = {
      {"stream does not decompress",
       ListLine("E\\b.txt", "some longer text that compresses into a real stream"),
       {BzipCompress(good), broken, BzipCompress(good)}},
      {"checksum differs",
       "E\\b.txt|1|9\r\n",
       {BzipCompress(good), BzipCompress(good), BzipCompress(good)}},
      {"size differs",
       "E\\b.txt|" + std::to_string(Fletcher16(good)) + "|8\r\n",
       {BzipCompress(good), BzipCompress(good), BzipCompress(good)}},
      {"resource missing", ListLine("E\\b.txt", good), {BzipCompress(good)}},
      {"stream cut short",
       ListLine("E\\b.txt", Document()),
       {BzipCompress(good), BzipCompress(Document()).substr(0, 40), BzipCompress(good)}},
      // A few bytes of stream that unpack to far more than the line says: stopped once the
      // listed size is passed, not after the whole stream reached the disk.
      {"stream larger than listed",
       "E\\b.txt|" + std::to_string(Fletcher16(good)) + "|9\r\n",
       {BzipCompress(good), BzipCompress(std::string(64 << 20, 'z')), BzipCompress(good)}},
  };
  for (const TCase& c : cases) {
    TTempDir dir;
    const std::string list = ListLine("E\\a.txt", good) + c.list1 + ListLine("E\\c.txt", good);
    const std::vector<TStep> steps = RunAll(Craft(dir / "x.run", list, c.streams));
    EXPECT_EQ(steps, (std::vector<TStep>{TStep::Written, TStep::Failed})) << c.name;
    EXPECT_EQ(ReadWholeFile(dir / "E/a.txt"), good) << c.name;
    EXPECT_FALSE(FileExists(dir / "E/b.txt")) << c.name;
    EXPECT_FALSE(FileExists(dir / "E/c.txt")) << c.name;
  }
}

TEST(BooksInstall, ALineWithoutItsSizeIsNotWrittenAndTheRestIs) {
  TTempDir dir;
  const std::string list = ListLine("E\\a.txt", "a") + "E\\b.txt\r\n" + "E\\c.txt|" +
                           std::to_string(Fletcher16("c")) + "\r\n" + ListLine("E\\d.txt", "d");
  const std::vector<TStep> steps =
      RunAll(Craft(dir / "x.run", list,
                   {BzipCompress("a"), BzipCompress("b"), BzipCompress("c"), BzipCompress("d")}));
  EXPECT_EQ(steps,
            (std::vector<TStep>{TStep::Written, TStep::Refused, TStep::Refused, TStep::Written}));
  EXPECT_EQ(ReadTree(dir / "E/"), (TTree{{"a.txt", "a"}, {"d.txt", "d"}}));
}

TEST(BooksInstall, RoomOnTheDiskIsCheckedBeforeAnythingIsWritten) {
  TTempDir dir;
  const std::string fits = Craft(dir / "fits.run", ListLine("E\\a.txt", "a"), {BzipCompress("a")});
  TBooksInstaller books;
  ASSERT_TRUE(books.Open(fits));
  EXPECT_EQ(books.BytesNeeded(), 1u);
  EXPECT_TRUE(books.FitsOnDisk());
  // Eight lines of a petabyte each: the sizes are added up, and no disk here holds them.
  std::string list;
  std::vector<std::string> streams;
  for (int i = 0; i < 8; ++i) {
    list += "E\\big" + std::to_string(i) + ".txt|0|" + std::to_string(uint64_t{1} << 50) + "\r\n";
    streams.push_back(BzipCompress("x"));
  }
  ASSERT_TRUE(books.Open(Craft(dir / "huge.run", list, streams)));
  EXPECT_EQ(books.BytesNeeded(), uint64_t{8} << 50);
  EXPECT_FALSE(books.FitsOnDisk());
  // Files already in place need no room.
  ASSERT_TRUE(books.Open(fits));
  RunAll(fits);
  EXPECT_EQ(books.BytesNeeded(), 0u);
}

TEST(BooksInstall, PackedInstallersPassTheReadBackAndCraftedOnesAreJudged) {
  TTempDir dir;
  EXPECT_TRUE(VerifyInstaller(Pack(dir, SampleCollection(), "ok.run")));
  std::string error;
  EXPECT_FALSE(VerifyInstaller(
      Craft(dir / "wrong.run", "E\\a.txt|" + std::to_string(Fletcher16("a")) + "|5\r\n",
            {BzipCompress("a")}),
      &error));
  EXPECT_EQ(error, "line 1 (E/a.txt) does not unpack to the size and checksum it lists");
  EXPECT_FALSE(
      VerifyInstaller(Craft(dir / "bare.run", "E\\a.txt\r\n", {BzipCompress("a")}), &error));
  EXPECT_EQ(error, "line 1 (E/a.txt) lacks its size or checksum");
}

TEST(BooksInstall, NeverWritesThroughALinkOutOfItsFolder) {
  TTempDir dir;
  MakeFolders(dir / "elsewhere");
  MakeFolders(dir / "install/E");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "install/Symdir");
  // The target does not exist, so a plain existence test would call the file missing, and writing
  // to it would create new.txt in elsewhere/.
  std::filesystem::create_symlink(dir / "elsewhere/new.txt", dir / "install/E/dangling.txt");
  // A link that stays inside is followed.
  std::filesystem::create_directory_symlink(dir / "install/E", dir / "install/Alias");
  // The second entry also needs a new folder beneath the link, so the check has to come before
  // folders are made.
  const std::string list = ListLine("Symdir\\escape.txt", "x") +
                           ListLine("Symdir\\deeper\\escape.txt", "x") +
                           ListLine("E\\dangling.txt", "x") + ListLine("Alias\\in.txt", "x");
  const std::vector<TStep> steps =
      RunAll(Craft(dir / "install/x.run", list,
                   {BzipCompress("x"), BzipCompress("x"), BzipCompress("x"), BzipCompress("x")}));
  EXPECT_EQ(steps,
            (std::vector<TStep>{TStep::Refused, TStep::Refused, TStep::Refused, TStep::Written}));
  // Neither a file nor the folder "deeper" may have been created through a link.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
  EXPECT_EQ(ReadWholeFile(dir / "install/E/in.txt"), "x");
}

TEST(BooksInstall, PackerRefusesWhatTheInstallerCannotUnpack) {
  TTempDir dir;
  // This file could be packed by itself; one that is too large still makes the whole pack fail.
  MakeFile(dir / "source/English/small.txt", "small");
  // Sparse: larger than the installer's bound without using the disk.
  const std::string big = dir / "source/English/huge.bin";
  MakeFile(big, "");
  // One byte above the limit, the smallest size that must be refused.
  std::filesystem::resize_file(big, kMaxBookFileSize + 1);
  const std::string program = MakeFile(dir / "program", "pretend program");
  std::string error;
  EXPECT_FALSE(PackBooks(dir / "source/", dir / "out.run", program, nullptr, &error));
  EXPECT_EQ(error, "Cannot pack English/huge.bin: larger than the installer unpacks (256 MiB)");
  EXPECT_FALSE(FileExists(dir / "out.run"));
  // Neither the finished installer nor a partial one may stay behind after a refusal.
  EXPECT_FALSE(FileExists(dir / "out.run.part"));
}

TEST(BooksInstall, ContentThatIsNotCompressedIsTakenAsItIs) {
  TTempDir dir;
  const std::string list =
      ListLine("English\\plain.txt", "stored\nas is") + "English\\empty.txt|0|0\r\n";
  RunAll(Craft(dir / "x.run", list, {"stored\nas is", BzipCompress("")}));
  EXPECT_EQ(ReadWholeFile(dir / "English/plain.txt"), "stored\r\nas is");
  EXPECT_TRUE(FileExists(dir / "English/empty.txt"));
  EXPECT_EQ(FileSize(dir / "English/empty.txt"), 0);
}

TEST(BooksInstall, InstallerWithoutCollectionOpensNothing) {
  TTempDir dir;
  TBooksInstaller books;
  EXPECT_FALSE(books.Open(MakeFile(dir / "plain.run", "just a program")));
  EXPECT_EQ(books.Count(), 0);
}

TEST(BooksInstall, SmallRules) {
  EXPECT_EQ(InstallerCaption("/lib/Sample_Books.run"), "Books Collection - Sample Books");
  // Each underscore becomes one space, so two give two. Only the last extension is dropped, which
  // keeps the dot in "my.books".
  EXPECT_EQ(InstallerCaption("/lib/King_James__Bible.run"), "Books Collection - King James  Bible");
  EXPECT_EQ(InstallerCaption("/lib/my.books_v2.run"), "Books Collection - my.books v2");
  EXPECT_EQ(InstallerCaption("/lib/books"), "Books Collection - books");

  // No files gives 0 instead of a division by zero. Otherwise the index counts from 0 and its file
  // counts as done: index 1 of 3 is 2/3, or 66.7, rounded to 67.
  EXPECT_EQ(PercentDone(0, 0), 0);
  EXPECT_EQ(PercentDone(0, 3), 33);
  EXPECT_EQ(PercentDone(1, 3), 67);
  EXPECT_EQ(PercentDone(2, 3), 100);
  EXPECT_EQ(PercentDone(0, 8), 13);  // 12.5 rounds up
  // 484/484: the last index always reaches exactly 100.
  EXPECT_EQ(PercentDone(483, 484), 100);

  // LF, CR and CR LF each count as one line end, but LF CR counts as two. In the next check the
  // first CR stands alone and the second pairs with the LF.
  EXPECT_EQ(NormaliseLineEnds("a\nb\rc\r\nd\n\re"), "a\r\nb\r\nc\r\nd\r\n\r\ne");
  EXPECT_EQ(NormaliseLineEnds("\r\r\n"), "\r\n\r\n");

  // Blanks around the fields are trimmed, but those inside a name stay.
  const TListLine line = ParseListLine(" English\\A Shelf\\Book.txt |513| 42");
  EXPECT_EQ(line.relPath, std::optional<std::string>("English/A Shelf/Book.txt"));
  EXPECT_EQ(line.checksum, std::optional<uint16_t>(513));
  EXPECT_EQ(line.size, std::optional<uint64_t>(42));
  // A field that is not a number leaves its value unset instead of giving 0.
  EXPECT_FALSE(ParseListLine("English\\b.txt|x|").checksum.has_value());
}
