// The packer and the installer as the programs they are: packed, started on the offscreen
// platform in a folder of their own, and compared byte for byte.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <filesystem>

#include "books/books_payload.h"
#include "books_test_util.h"
#include "common/bzip.h"
#include "common/checksums.h"
#include "common/files.h"
#include "test_env.h"

namespace {

struct TRun {
  // The value stays -1 unless the program ends by itself, so a test that expects 1 cannot be
  // satisfied by a crash or a timeout.
  int exitCode = -1;
  std::string output;
};

// Runs a program to its end and returns its exit code with standard output and standard error
// merged, so a failing check can print both. With an empty folder the child starts in the test's
// own working folder.
TRun RunProgram(const std::string& program, const QStringList& args,
                const std::string& folder = {}) {
  QProcess process;
  if (!folder.empty()) process.setWorkingDirectory(QString::fromStdString(folder));
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(QString::fromStdString(program), args);
  TRun run;
  // A program that could not be started also ends up here, as there is nothing to wait for. The
  // second wait lets the killed child end before the QProcess object is destroyed.
  if (!process.waitForFinished(60000)) {
    process.kill();
    process.waitForFinished();
    run.output = "did not finish";
    return run;
  }
  // After a crash the number from exitCode() means nothing, so it is replaced by -1.
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.output = process.readAll().toStdString();
  return run;
}

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// Each test gets a freshly packed installer in a temporary folder, with the source tree beside the
// library and not inside it, so that what was installed can be told from what was packed.
class BooksProgram : public ::testing::Test {
 protected:
  // Packs the sample collection into dir/lib/Sample_Books.run.
  void SetUp() override {
    MakeTree(dir_ / "source/", SampleCollection());
    MakeFolders(library_);
    const TRun pack = RunProgram(PACK_BOOKS_PROGRAM,
                                 {"--books", BOOKS_PROGRAM, Q(dir_ / "source"), Q(installer_)});
    ASSERT_EQ(pack.exitCode, 0) << pack.output;
  }
  // The installer lies in the folder it fills, so it is taken out before the tree is compared with
  // the collection.
  TTree Installed() {
    TTree tree = ReadTree(library_);
    tree.erase("Sample_Books.run");
    return tree;
  }
  TTempDir dir_;
  // Members are initialised in the order they are declared: dir_ must come before library_, and
  // library_ before installer_.
  const std::string library_ = dir_ / "lib/";
  const std::string installer_ = library_ + "Sample_Books.run";
};

}  // namespace

TEST_F(BooksProgram, InstallsTheCollectionAndCompletesItLater) {
  TTree expected = SampleCollection();
  // The sample has this text as "one\ntwo\rthree\r\n"; installed, each of the three line ends is
  // CR LF. The other files are expected back unchanged.
  expected["English/loose lines.txt"] = "one\r\ntwo\r\nthree\r\n";

  // Started from elsewhere: it installs next to itself, not into the working folder.
  const TRun first = RunProgram(installer_, {}, dir_.path());
  ASSERT_EQ(first.exitCode, 0) << first.output;
  EXPECT_EQ(Installed(), expected);
  EXPECT_FALSE(FolderExists(dir_ / "English"));
  for (const auto& [rel, bytes] : Installed())
    EXPECT_TRUE(IsLibraryDocument(library_ + rel)) << rel;

  // A second run writes nothing; a run after losing files puts back exactly those.
  const std::string kept = library_ + "English/Old Shelf/First_Book.txt";
  // The path still exists, so the next run must leave the new bytes alone. The rewrite also gives
  // the file a new time stamp, which is why it no longer counts as a library document below.
  MakeFile(kept, "edited by hand");
  std::filesystem::remove_all(library_ + "English/Old Shelf/Deep");
  std::filesystem::remove(library_ + "English/books.gif");
  ASSERT_EQ(RunProgram(installer_, {}).exitCode, 0);
  expected["English/Old Shelf/First_Book.txt"] = "edited by hand";
  EXPECT_EQ(Installed(), expected);
  EXPECT_TRUE(IsLibraryDocument(library_ + "English/books.gif"));
  EXPECT_FALSE(IsLibraryDocument(kept));
}

TEST_F(BooksProgram, DamagedInstallerWritesNothing) {
  const std::string bytes = ReadWholeFile(installer_);
  // Cutting the last 20 bytes damages the end of the file while the program at its front still
  // starts.
  MakeFile(installer_, bytes.substr(0, bytes.size() - 20));
  std::filesystem::permissions(installer_, std::filesystem::perms::owner_all);
  const TRun run = RunProgram(installer_, {});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(Installed().empty());
  EXPECT_EQ(ReadTree(dir_ / "source/").size(), SampleCollection().size());
}

TEST(BooksProgramStatus, AFailedFileEndsTheRunWithAFailureStatus) {
  TTempDir dir;
  const std::string installer = dir / "lib/Broken.run";
  MakeFile(installer, ReadWholeFile(BOOKS_PROGRAM));
  std::filesystem::permissions(installer, std::filesystem::perms::owner_all);
  TBooksPayloadWriter writer;
  ASSERT_TRUE(writer.Begin(installer));
  ASSERT_TRUE(writer.Add("ID_FILE_0", BzipCompress("first")));
  // This begins like a bzip stream but cannot be unpacked, so the second file has to fail after
  // the first was written.
  ASSERT_TRUE(writer.Add("ID_FILE_1", "BZh9 not a stream"));
  // A list line holds path, Fletcher16 sum and size, here 5 for "first". Line n belongs to
  // resource ID_FILE_n, and backslashes in the path become folders.
  ASSERT_TRUE(writer.Add("ID_FILELIST", "English\\a.txt|" + std::to_string(Fletcher16("first")) +
                                            "|5\r\nEnglish\\b.txt|1|5\r\n"));
  ASSERT_TRUE(writer.Finish());
  const TRun run = RunProgram(installer, {});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_EQ(ReadWholeFile(dir / "lib/English/a.txt"), "first");
  EXPECT_FALSE(FileExists(dir / "lib/English/b.txt"));
}

TEST(PackBooksProgram, RefusesWhatItCannotPack) {
  TTempDir dir;
  // A bar separates the fields of a list line, so a name that holds one cannot be listed.
  MakeFile(dir / "bar/English/a|b.txt", "x");
  MakeFile(dir / "ok/English/a.txt", "x");
  MakeFolders(dir / "empty/English");
  struct TCase {
    const char* name;
    QStringList args;
  };
  const TCase cases[] = {
      {"no such source", {"--books", BOOKS_PROGRAM, Q(dir / "missing"), Q(dir / "out.run")}},
      {"name with a bar", {"--books", BOOKS_PROGRAM, Q(dir / "bar"), Q(dir / "out.run")}},
      {"no such program", {"--books", Q(dir / "nothing"), Q(dir / "ok"), Q(dir / "out.run")}},
      {"empty source", {"--books", BOOKS_PROGRAM, Q(dir / "empty"), Q(dir / "out.run")}},
      {"missing output", {"--books", BOOKS_PROGRAM, Q(dir / "ok")}},
  };
  for (const TCase& c : cases) {
    const TRun run = RunProgram(PACK_BOOKS_PROGRAM, c.args);
    // All cases that name an output share out.run, so a file left behind by one would also fail
    // those after it.
    EXPECT_NE(run.exitCode, 0) << c.name << ": " << run.output;
    EXPECT_FALSE(FileExists(dir / "out.run")) << c.name;
    EXPECT_FALSE(FileExists(dir / "out.run.part")) << c.name;
  }
}
