/*
 * Runs the conversion store against real files in temporary folders, with a shell script playing
 * the converter, and judges it by the files, settings and counters it leaves. A Prepare call
 * rewrites the list it is given, putting copies in the place of sources, and the tests then follow
 * those paths back to their sources or read them. What must last sits in the copy folder and the
 * settings, so a second store over the same folder plays the next start of the program. The
 * settings are shared by the whole process, which is why the fixture sets them before a test body
 * runs and removes them afterwards.
 */
#include "veltra/documents/conversion.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "common/code_pages.h"
#include "common/files.h"
#include "test_env.h"
#include "veltra/documents/converters.h"
#include "veltra/documents/document_files.h"
#include "veltra/settings/settings_store.h"

namespace {

// Stands in for LibreOffice: each input's text is copied to the output folder; an input
// holding FAIL gives nothing, one holding HANG makes the whole run hang. Every run leaves a
// line in the log, with the inputs it got.
std::string FakeConverter(const TTempDir& dir) {
  const std::string log = dir / "runs.log";
  const std::string path =
      MakeFile(dir / "fake-soffice",
               "#!/bin/sh\n"
               "out=.\n"
               "echo \"run $*\" >> '" +
                   log +
                   "'\n"
                   "while [ $# -gt 0 ]; do\n"
                   "  case \"$1\" in\n"
                   "    --outdir) out=\"$2\"; shift 2 ;;\n"
                   "    --convert-to) shift 2 ;;\n"
                   "    -*) shift ;;\n"
                   "    *) b=$(basename \"$1\")\n"
                   "       if grep -q HANG \"$1\"; then sleep 30; fi\n"
                   "       grep -q FAIL \"$1\" || cp \"$1\" \"$out/${b%.*}.txt\"\n"
                   "       shift ;;\n"
                   "  esac\n"
                   "done\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// The script echoes one line before it looks at its inputs, so the line breaks count the starts of
// the converter, failed runs included. Before the first run there is no log, and the tests that
// expect 0 rely on that reading as empty.
int Runs(const TTempDir& dir) {
  const std::string log = ReadWholeFile(dir / "runs.log");
  return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
}

// Sets the access and the modification time to the same whole second, so that tests can make files
// equal in age, or older or newer by a known amount, without waiting for the clock.
void SetTime(const std::string& path, time_t t) {
  const struct timespec times[2] = {{t, 0}, {t, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Sources and copies live in two separate folders, so clearing out copies cannot touch the books.
// The folders are members and so exist before the constructor writes the script into one of them;
// the settings are removed in the destructor body, before the folders go. The limit of 20 seconds
// is shorter than the 30 the script sleeps on HANG.
struct ConversionStore : ::testing::Test {
  TTempDir dir;
  TTempDir books;
  ConversionStore() {
    WriteRegString(kRegOptions, kRegConverterCommand, FakeConverter(dir));
    WriteRegInteger(kRegOptions, kRegConversionTimeLimit, 20);
  }
  ~ConversionStore() override {
    DeleteRegValue(kRegOptions, kRegConverterCommand);
    DeleteRegValue(kRegOptions, kRegConversionTimeLimit);
  }
  // The slash at the end is needed, since the tests append file names straight to this path.
  std::string Folder() const { return dir / "Converted/"; }
};

}  // namespace

// LF, CRLF and a lone CR each count as one break, and one break becomes two CRLF pairs, with
// blanks around it dropped. Two breaks give three pairs, not four, so breaks are not simply
// doubled. In "a---b" the first two hyphens become the spaced dash and the third stays with the b.
TEST(ConversionText, CleaningStepsInOrder) {
  struct {
    const char* in;
    bool english;
    const char* out;
  } cases[] = {
      {"a -- b", false, "a -- b"},  // already spaced: stays one spaced dash
      {"a--b", false, "a -- b"},
      {"a---b", false, "a -- -b"},
      {"it`s", false, "it's"},
      {"caf\xE9", true, "cafe"},
      {"caf\xE9", false, "caf\xE9"},
      {"<b>bold</b>&nbsp;x", false, "bold x"},
      {"one\ntwo\r\nthree\rfour", false, "one\r\n\r\ntwo\r\n\r\nthree\r\n\r\nfour"},
      {"one \n two", false, "one\r\n\r\ntwo"},
      {"one\n\ntwo", false, "one\r\n\r\n\r\ntwo"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanConvertedText(c.in, c.english), c.out) << c.in;
  // Blanks around the name do not matter, but the rest must match as a whole: "English 2" begins
  // with a folding name and still does not fold.
  EXPECT_TRUE(IsFoldingLibrary(" English "));
  EXPECT_TRUE(IsFoldingLibrary("source"));
  EXPECT_FALSE(IsFoldingLibrary("English 2"));
}

// True means that the text needs a copy, so plain ASCII and an empty text give false, while a byte
// order mark is enough by itself. The malformed cases are E2 80 without its third byte, C0 AF as a
// two-byte form of the slash, and ED A0 80, which would be the surrogate U+D800. One such sequence
// rules out the whole text.
TEST(ConversionText, Utf8Decision) {
  struct {
    std::string text;
    bool utf8;
  } cases[] = {
      {"plain ascii", false},
      {"caf\xC3\xA9", true},
      {"\xEF\xBB\xBF"
       "plain after a mark",
       true},
      {"caf\xE9"
       " in 1252",
       false},
      {"\xE2\x80\x9C"
       "hello\xE2\x80\x9D",
       true},
      {"cut short \xE2\x80", false},
      {"overlong \xC0\xAF", false},
      {"surrogate \xED\xA0\x80", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUtf8Text(c.text), c.utf8) << c.text;
}

// The number is padded to five digits, and reading it back must work on a full path, because that
// is what the lists of copies hold.
TEST(ConversionText, CopyNames) {
  EXPECT_EQ(CopyFileName(12), "vlt_00012.txt");
  EXPECT_EQ(ConvertedCopyNumber("/x/" + CopyFileName(12)), 12);
  EXPECT_TRUE(ConvertedFolder().ends_with("data/Converted/"));
}

TEST_F(ConversionStore, IndexLoadDropsWhatNoLongerHolds) {
  const std::string kept = MakeFile(books / "kept.doc", "x");
  const std::string changed = MakeFile(books / "changed.doc", "x");
  MakeFile(Folder() + "vlt_00001.txt", "kept");
  MakeFile(Folder() + "vlt_00002.txt", "stale");
  MakeFile(Folder() + "vlt_00003.txt", "orphan of a deleted source");
  MakeFile(Folder() + "notes.txt", "stray");
  MakeFile(Folder() + "keep.dat", "not a text");
  // A copy is current when it is not older than its source, and equal times count as current. Copy
  // 1 has the very time of its source and stays; copy 2 is 1000 seconds older than its source and
  // goes.
  SetTime(kept, 1000000000);
  SetTime(Folder() + "vlt_00001.txt", 1000000000);
  SetTime(changed, 1000000000);
  SetTime(Folder() + "vlt_00002.txt", 999999000);
  // Each line is a source path, a semicolon and the copy number. Besides the current and the stale
  // entry there is one whose source does not exist, one whose number is not a number and one with
  // no source. The last three must be dropped without harming the good line before them.
  MakeFile(Folder() + "index.lst", kept + ";1\r\n" + changed + ";2\r\n" + books.path() +
                                       "gone.doc;3\r\nno number;x\r\n;4\r\n");
  TConversionStore store(Folder());
  store.LoadConversionIndex();
  ASSERT_EQ(store.Index().size(), 1u);
  EXPECT_EQ(store.Index()[0].source, kept);
  EXPECT_EQ(store.SourceOfCopy(1), kept);
  // A number without an entry gives an empty string, which callers can tell from a real source.
  EXPECT_EQ(store.SourceOfCopy(2), "");
  EXPECT_TRUE(FileExists(Folder() + "vlt_00001.txt"));
  for (const char* name : {"vlt_00002.txt", "vlt_00003.txt", "notes.txt"})
    EXPECT_FALSE(FileExists(Folder() + name)) << name;
  // The clearing out covers texts that no entry names, such as notes.txt, but leaves other file
  // types in the folder alone.
  EXPECT_TRUE(FileExists(Folder() + "keep.dat"));
  // Loading also writes the cleaned index back, so the dropped entries do not return at the next
  // start.
  EXPECT_EQ(ReadWholeFile(Folder() + "index.lst"), kept + ";1\r\n");
}

TEST_F(ConversionStore, ConvertsOnceAndAgainWhenTheSourceChanges) {
  const std::string a = MakeFile(books / "a.doc",
                                 "The first \xE2\x80\x9C"
                                 "document\xE2\x80\x9D.");
  // Both sources have the base name "a", and the script names its output by base name, so a.doc
  // and a.rtf would both end as a.txt. One run can give both texts only if the inputs reach the
  // converter under different names.
  const std::string b = MakeFile(books / "sub/a.rtf", "A second one--with a dash.");
  const std::string other = MakeFile(books / "own.htm", "<html></html>");
  const std::string lock = MakeFile(books / "~$a.doc", "lock");
  TConversionStore store(Folder());
  store.SetLibraryName("English");
  TStringArray list = {a, b, other, lock};
  store.PrepareConvertedCopies(list);
  EXPECT_EQ(Runs(dir), 1);  // one process for the whole batch
  EXPECT_EQ(ReadWholeFile(dir / "runs.log").find("~$"), std::string::npos);
  // A copy made in this very call is appended once more at the end, while a reused one is not, so
  // the size tells the two apart: 5 here, but 2 in the second pass below. The lock file is dropped
  // altogether, whereas own.htm is passed through.
  ASSERT_EQ(list.size(), 5u);  // two copies, the other file, and the two copies again
  const std::string copyA = list[0], copyB = list[1];
  EXPECT_TRUE(copyA.starts_with(Folder()));
  EXPECT_NE(copyA, copyB);
  EXPECT_EQ(list[2], other);
  EXPECT_EQ(store.SourceOfCopy(ConvertedCopyNumber(copyA)), a);
  EXPECT_EQ(ReadWholeFile(copyA), "The first \"document\".");
  EXPECT_EQ(ReadWholeFile(copyB), "A second one -- with a dash.");
  EXPECT_EQ(store.Summary().converted, 2);

  // Unchanged: the copies are used as they are, by a store that starts afresh too.
  TConversionStore again(Folder());
  TStringArray second = {a, b};
  again.PrepareConvertedCopies(second);
  EXPECT_EQ(Runs(dir), 1);
  EXPECT_EQ(second, (TStringArray{copyA, copyB}));

  // Changed: converted again, into the same copy.
  WriteWholeFile(a, "Now different.");
  // Ten seconds ahead makes the source newer than its copy even when both are written within the
  // same second.
  SetTime(a, time(nullptr) + 10);
  TStringArray third = {a};
  again.PrepareConvertedCopies(third);
  EXPECT_EQ(Runs(dir), 2);
  EXPECT_EQ(third, (TStringArray{copyA, copyA}));
  EXPECT_EQ(ReadWholeFile(copyA), "Now different.");

  // Deleted: its copy and entry are gone at the next start.
  std::filesystem::remove(b);
  TConversionStore restart(Folder());
  // Loading the index is what notices the missing source; no list has to be prepared for the
  // cleanup.
  restart.LoadConversionIndex();
  EXPECT_FALSE(FileExists(copyB));
  EXPECT_EQ(restart.Index().size(), 1u);
}

TEST_F(ConversionStore, FailureIsRecordedAndSkippedAfterARestart) {
  const std::string bad = MakeFile(books / "bad.doc", "FAIL");
  const std::string good = MakeFile(books / "good.doc", "fine");
  {
    TConversionStore store(Folder());
    TStringArray list = {bad, good};
    store.PrepareConvertedCopies(list);
    EXPECT_EQ(list.size(), 2u);  // good's copy, twice; bad is left out
    for (const std::string& path : list) EXPECT_EQ(ReadWholeFile(path), "fine");
    EXPECT_EQ(store.Summary().failed, 1);
  }
  // A failure is stored under the source path with the file's own time as its value, so it holds
  // only for that state of the file. The default of -1 stands for no record.
  EXPECT_EQ(ReadRegInteger(kRegConversionFailures, bad, -1), FileDosDateTime(bad));
  EXPECT_EQ(ReadRegInteger(kRegConversionFailures, good, -1), -1);
  TConversionStore restarted(Folder());
  TStringArray list = {bad};
  restarted.PrepareConvertedCopies(list);
  EXPECT_TRUE(list.empty());
  // Still the one run of the first store: the recorded failure keeps the file from reaching the
  // converter again.
  EXPECT_EQ(Runs(dir), 1);
  // Once the file changes it is tried again.
  WriteWholeFile(bad, "repaired");
  // The new time no longer matches the recorded one. Without it, a rewrite soon after the first
  // write could leave the time the same and the file would be skipped.
  SetTime(bad, time(nullptr) + 10);
  list = {bad};
  restarted.PrepareConvertedCopies(list);
  EXPECT_EQ(Runs(dir), 2);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(ReadWholeFile(list[0]), "repaired");
  // A success removes the record of the earlier failure.
  EXPECT_EQ(ReadRegInteger(kRegConversionFailures, bad, -1), -1);
}

TEST_F(ConversionStore, HungConverterIsEndedByTheTimeLimit) {
  // Replaces the 20 seconds set by the fixture, so the test need not wait that long.
  WriteRegInteger(kRegOptions, kRegConversionTimeLimit, 1);
  const std::string hang = MakeFile(books / "hang.doc", "HANG");
  TConversionStore store(Folder());
  TStringArray list = {hang};
  const auto start = std::chrono::steady_clock::now();
  store.PrepareConvertedCopies(list);
  const auto took = std::chrono::steady_clock::now() - start;
  // The bound lies well above the limit of 1 second, to allow for a slow machine, and below the
  // sleep, so waiting for the script to finish by itself would fail here.
  EXPECT_LT(took, std::chrono::seconds(20));  // the fake sleeps 30 s
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(store.Summary().failed, 1);
  // Running out of time is recorded like any other failure, so a file that hangs the converter
  // does not cost the time limit again at each search.
  EXPECT_EQ(ReadRegInteger(kRegConversionFailures, hang, -1), FileDosDateTime(hang));
}

TEST(Converters, AConverterRunsFromAWorkerAndAStopEndsItWithTheHelpersItStarted) {
  TTempDir dir;
  // Exit codes come back, and a program that is not there never started.
  const TProcessResult exit3 = RunProcess({"sh", "-c", "exit 3"}, 5000);
  EXPECT_TRUE(exit3.started);
  EXPECT_EQ(exit3.exitCode, 3);
  EXPECT_FALSE(RunProcess({dir / "no-such-program"}, 5000).started);

  // The converter leaves a helper running in the background, as office suites do.
  const std::string pidFile = dir / "helper.pid";
  // $! is the process number of the background sleep. The wait keeps the shell itself alive, so
  // that both processes are running when the stop comes.
  const std::string script = "sleep 60 & echo $! > '" + pidFile + "'; wait";
  auto stopAsked = std::make_shared<std::atomic<bool>>(false);
  // The future of std::async waits in its destructor. So even when an assertion leaves the test
  // early, the run ends before the script text it refers to is destroyed.
  auto run = std::async(std::launch::async, [&] {
    return RunProcess({"sh", "-c", script}, 60000, [stopAsked] { return !stopAsked->load(); });
  });
  // Waits up to 4 seconds (200 times 20 ms). The shell creates the file before echo writes to it,
  // so the loop waits for content and not just for the file.
  for (int i = 0; i < 200 && ReadWholeFile(pidFile).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string helper = TrimBlanks(ReadWholeFile(pidFile));
  ASSERT_FALSE(helper.empty());
  const auto asked = std::chrono::steady_clock::now();
  *stopAsked = true;
  ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The stop callback has to be asked again and again during the run: with a limit of 60 seconds,
  // only that can end it within 2.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
  const TProcessResult stopped = run.get();
  EXPECT_TRUE(stopped.started);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_FALSE(stopped.timedOut);
  bool ended = false;
  // The helper is a child of the shell, not of this test, so it cannot be waited for and is polled
  // for up to 2 seconds. The result is assigned inside the condition to keep it after the loop.
  for (int i = 0; i < 100 && !(ended = ProcessEnded(helper)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(ended) << "helper " << helper << " outlived the stop";
}

TEST_F(ConversionStore, MissingConverterToldOnceAndNothingRecorded) {
  WriteRegString(kRegOptions, kRegConverterCommand, dir / "no-such-soffice");
  const std::string a = MakeFile(books / "a.doc", "text");
  TConversionStore store(Folder());
  TStringArray told;
  TConversionEvents events;
  events.status = [&](const std::string& text) { told.push_back(text); };
  store.SetEvents(events);
  // The same store is asked twice, yet the message may come only once. The source is left out of
  // the list both times, since its raw bytes must not be searched as text.
  for (int i = 0; i < 2; ++i) {
    TStringArray list = {a};
    store.PrepareConvertedCopies(list);
    EXPECT_TRUE(list.empty());
  }
  EXPECT_EQ(
      told,
      (TStringArray{
          "Word-processor files need LibreOffice (Debian package libreoffice-writer-nogui)."}));
  // A missing converter says nothing about the file, so no failure is stored and the file can be
  // converted once the program is there.
  EXPECT_EQ(ReadRegInteger(kRegConversionFailures, a, -1), -1);
}

TEST_F(ConversionStore, EarlierTextVersionIsTakenOver) {
  const std::string a = MakeFile(books / "a.doc", "word file");
  const std::string earlier = MakeFile(books / "a.txt", "the text made before");
  SetTime(a, 1000000000);
  SetTime(earlier, 1000000000);
  TConversionStore store(Folder());
  TStringArray list = {a};
  store.PrepareConvertedCopies(list);
  EXPECT_EQ(Runs(dir), 0);
  // One entry and not two: a text taken over does not count as made in this call, so it is not
  // appended again.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(ReadWholeFile(list[0]), "the text made before");
  EXPECT_FALSE(FileExists(earlier));
}

TEST_F(ConversionStore, NothingConvertsBeforeTheWindowIsShown) {
  const std::string a = MakeFile(books / "a.doc", "text");
  TConversionStore store(Folder());
  store.SetConversionAllowed(false);
  TStringArray list = {a};
  store.PrepareConvertedCopies(list);
  // A source that may not be converted yet is left out, not searched raw, and gets no failure
  // record, so a later call can still convert it.
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(Runs(dir), 0);
  EXPECT_EQ(ReadRegInteger(kRegConversionFailures, a, -1), -1);
}

TEST_F(ConversionStore, TextDecisionsOutliveTheStore) {
  // Long enough to cross the reader's buffer, with a letter split across its edge.
  const std::string block(1 << 18, 'a');
  // 262143 letters put C3 at byte 262144, the last of a block of 1 << 18, and A9 first in the next
  // one. A check that judged each block alone would call this text malformed.
  const std::string split = MakeFile(books / "split.txt", block.substr(1) + "\xC3\xA9");
  const std::string cut = MakeFile(books / "cut.txt", block.substr(1) + "\xC3");
  // The only bad byte follows 524288 plain ones, so the decision cannot be made from the start of
  // the file.
  const std::string late = MakeFile(books / "late.txt", block + block + "\xE9");
  const std::string western = MakeFile(books / "western.txt", "caf\xE9 in 1252");
  SetTime(western, 1000000000);
  const TStringArray texts = {split, cut, late, western};
  {
    TConversionStore store(Folder());
    TStringArray list = texts;
    store.PrepareTextCopies(list);
    EXPECT_EQ(store.TextsRead(), 4);
    EXPECT_TRUE(list[0].starts_with(Folder()));
    EXPECT_EQ((TStringArray{list[1], list[2], list[3]}), (TStringArray{cut, late, western}));
  }
  {
    // Another run: nothing changed, nothing is read; the copy is still used.
    TConversionStore store(Folder());
    TStringArray list = texts;
    store.PrepareTextCopies(list);
    EXPECT_EQ(store.TextsRead(), 0);
    EXPECT_TRUE(list[0].starts_with(Folder()));
    EXPECT_EQ(list[3], western);
  }
  // Same size, new time: decided again, and now it is UTF-8.
  MakeFile(western, "caf\xC3\xA9in 1252");
  // Both versions are 12 bytes long, because the two-byte letter takes the place of the one-byte
  // letter and a blank. Only the time shows the change.
  SetTime(western, 1000000100);
  {
    TConversionStore store(Folder());
    TStringArray list = texts;
    store.PrepareTextCopies(list);
    EXPECT_EQ(store.TextsRead(), 1);
    EXPECT_TRUE(list[3].starts_with(Folder()));
  }
  // A damaged list is dropped and written anew.
  for (const std::string& damaged :
       {"veltra texts 1\n1 12 x " + cut + "\n", std::string("\x01\x02")}) {
    // The first sample has a valid header and a line with a letter where a number belongs; the
    // second has no header at all. Either way both undecided texts are read again, so nothing of a
    // damaged list is used.
    MakeFile(Folder() + "texts.lst", damaged);
    TConversionStore store(Folder());
    TStringArray list = texts;
    store.PrepareTextCopies(list);
    EXPECT_EQ(store.TextsRead(), 2);  // the two with copies are not decided at all
    EXPECT_EQ(list[1], cut);
    EXPECT_TRUE(ReadWholeFile(Folder() + "texts.lst").starts_with("veltra texts 1\n"));
    TConversionStore again(Folder());
    again.PrepareTextCopies(list);
    EXPECT_EQ(again.TextsRead(), 0);
  }
}

// A search that decides each text as it opens it, on several threads: each UTF-8 text gets
// a copy of its own, and what it decides joins the list without losing the lines of texts it
// did not look at.
TEST_F(ConversionStore, TextsDecidedOneByOneOnSeveralThreads) {
  const std::string kept = MakeFile(books / "kept.txt", "caf\xE9 in 1252");
  const std::string changing = MakeFile(books / "changing.txt", "plain");
  SetTime(changing, 1000000000);
  {
    TConversionStore store(Folder());
    TStringArray list = {kept, changing};
    store.PrepareTextCopies(list);
    EXPECT_EQ(store.TextsRead(), 2);
  }
  // "plain" and this text are both 5 bytes long, so again only the time differs: the old file was
  // set back to 1000000000, and writing it now gives it the present time.
  MakeFile(changing, "caf\xC3\xA9");
  TStringArray utf8;
  for (int i = 0; i < 40; ++i)
    utf8.push_back(
        MakeFile(books / ("u" + std::to_string(i) + ".txt"), "caf\xC3\xA9 " + std::to_string(i)));
  TStringArray copies(utf8.size());
  std::string changed;
  {
    TConversionStore store(Folder());
    store.SetLibraryName("French");
    // The calls for single texts must stand between this and FinishTextCopies, which writes the
    // decisions to the list.
    store.BeginTextCopies();
    auto decide = [&](const std::string& path) {
      struct stat st {};
      EXPECT_EQ(::stat(path.c_str(), &st), 0);
      return store.TextCopyFor(path, st);
    };
    {
      // The threads join when this block closes, so every decision is made before the list is
      // finished.
      std::vector<std::jthread> threads;
      for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
          // Thread t takes texts t, t + 4, t + 8 and so on, 10 of the 40 each. No element of
          // copies is written by two threads, so the array needs no lock.
          for (size_t i = static_cast<size_t>(t); i < utf8.size(); i += 4)
            copies[i] = decide(utf8[i]);
        });
      changed = decide(changing);
    }
    store.FinishTextCopies();
    EXPECT_EQ(store.TextsRead(), 41);
    EXPECT_TRUE(changed.starts_with(Folder()));
    for (size_t i = 0; i < utf8.size(); ++i) {
      ASSERT_TRUE(copies[i].starts_with(Folder())) << utf8[i];
      EXPECT_EQ(store.SourceOfCopy(ConvertedCopyNumber(copies[i])), utf8[i]);
      EXPECT_EQ(ReadWholeFile(copies[i]), "caf\xE9 " + std::to_string(i));
    }
    EXPECT_EQ(std::set<std::string>(copies.begin(), copies.end()).size(), copies.size());
  }
  // The next start reads nothing: the untouched text's line stayed, the changed one's is new.
  TConversionStore store(Folder());
  store.SetLibraryName("French");
  TStringArray list = utf8;
  list.push_back(kept);
  list.push_back(changing);
  store.PrepareTextCopies(list);
  EXPECT_EQ(store.TextsRead(), 0);
  EXPECT_EQ(list[utf8.size()], kept);
  EXPECT_EQ(list.back(), changed);
  EXPECT_EQ(TStringArray(list.begin(), list.begin() + 40), copies);
  const std::string lines = ReadWholeFile(Folder() + "texts.lst");
  // One header line and 42 texts: the 40 new ones, the changed one and the one the threads did not
  // look at.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 43);
}

TEST_F(ConversionStore, AStopEndsTheCopiesOfTextsBetweenFiles) {
  TStringArray list;
  for (int i = 0; i < 3; ++i)
    list.push_back(
        MakeFile(books / ("t" + std::to_string(i) + ".txt"), "caf\xC3\xA9 " + std::to_string(i)));
  const TStringArray sources = list;
  TConversionStore store(Folder());
  store.SetLibraryName("French");
  int asked = 0;
  TConversionEvents events;
  // The first question gives 1 > 1, so the work goes on; the second gives 2 > 1 and ends it. Texts
  // not reached keep their own paths in the list.
  events.stopping = [&] { return ++asked > 1; };  // stop once the first copy is made
  store.SetEvents(events);
  store.PrepareTextCopies(list);
  EXPECT_TRUE(list[0].starts_with(Folder()));
  EXPECT_EQ(list[1], sources[1]);
  EXPECT_EQ(list[2], sources[2]);
  // What was made is kept: the next call makes only the rest.
  store.SetEvents({});
  TStringArray again = sources;
  store.PrepareTextCopies(again);
  EXPECT_EQ(again[0], list[0]);
  EXPECT_TRUE(again[2].starts_with(Folder()));
}

TEST_F(ConversionStore, Utf8TextsGoThroughCopies) {
  const std::string quotes = MakeFile(books / "quotes.txt",
                                      "She said \xE2\x80\x9C"
                                      "hello\xE2\x80\x9D at the caf\xC3\xA9.");
  const std::string ascii = MakeFile(books / "plain.txt", "Only ASCII here.");
  const std::string western = MakeFile(books / "western.txt",
                                       "caf\xE9"
                                       " in 1252");
  // Its bytes would pass as UTF-8, yet the source path is expected back: valid bytes alone do not
  // earn a file a copy.
  const std::string scrambled = MakeFile(books / "s.vlt",
                                         "pns\xC3\xA9"
                                         "(vlt)");
  const std::string bom = MakeFile(books / "bom.txt",
                                   "\xEF\xBB\xBF"
                                   "plain");
  TConversionStore store(Folder());
  store.SetLibraryName("French");
  TStringArray list = {quotes, ascii, western, scrambled, bom};
  store.PrepareTextCopies(list);
  EXPECT_TRUE(list[0].starts_with(Folder()));
  EXPECT_EQ(ReadWholeFile(list[0]), "She said \"hello\" at the caf\xE9.");
  EXPECT_EQ(list[1], ascii);
  EXPECT_EQ(list[2], western);
  EXPECT_EQ(list[3], scrambled);
  EXPECT_EQ(ReadWholeFile(list[4]), "plain");
  EXPECT_EQ(store.SourceOfCopy(ConvertedCopyNumber(list[0])), quotes);

  // Captions find the store through a pointer shared by the whole process, so it must be reset
  // before the store is destroyed.
  UseStoreForCaptions(&store);
  EXPECT_NE(BookCaption(list[0], false, 1252).find("quotes"), std::string::npos);
  UseStoreForCaptions(nullptr);

  // English copies are folded; a Russian library gets code page 1251.
  TConversionStore english(dir / "English/");
  english.SetLibraryName("English");
  TStringArray one = {quotes};
  english.PrepareTextCopies(one);
  EXPECT_EQ(ReadWholeFile(one[0]), "She said \"hello\" at the cafe.");

  const std::string russian = MakeFile(books / "ru.txt",
                                       "\xD0\x9C\xD0\xB8\xD1\x80 \xE2\x80\x94 "
                                       "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  TConversionStore ru(dir / "Russian/");
  ru.SetLibraryName("Russian");
  TStringArray r = {russian};
  ru.PrepareTextCopies(r);
  // The dash and the letters all exist in code page 1251, so turning the copy back into UTF-8 must
  // give the source byte for byte.
  EXPECT_EQ(CodePageToUtf8(ReadWholeFile(r[0]), 1251), ReadWholeFile(russian));
}

// Folder and file names as real libraries have them: each book gets its copy, a new store
// (the next start) finds the same copy through the index, and the caption names the book.
TEST_F(ConversionStore, CopiesOfBooksInFoldersNamedInAnyWay) {
  // The index separates source and number with a semicolon, so "semi;colon.txt" survives only if
  // the number is taken after the last one. The latin1 name is not valid UTF-8, so paths have to
  // be kept as plain bytes.
  const std::string names[] = {"Référence Debian/ch01.fr.htm", "Справочник/глава 1.txt",
                               "with blanks/a b.txt",          "\"quotes\" 'x'/q.txt",
                               "#1 100%; x/semi;colon.txt",    "latin1 \xe9t\xe9/\xe9.txt"};
  TStringArray list;
  for (const std::string& name : names)
    list.push_back(MakeFile(books / name, "Le syst\xC3\xA8me et le noyau."));
  const TStringArray sources = list;
  {
    TConversionStore store(Folder());
    store.SetLibraryName("French");
    store.PrepareTextCopies(list);
  }
  TConversionStore again(Folder());
  again.SetLibraryName("French");
  TStringArray second = sources;
  again.PrepareTextCopies(second);
  // Equal although the first call made the copies and the second only found them: unlike the
  // converted copies, text copies are put in place and never appended again.
  EXPECT_EQ(second, list);
  UseStoreForCaptions(&again);
  for (size_t i = 0; i < std::size(names); ++i) {
    ASSERT_TRUE(list[i].starts_with(Folder())) << names[i];
    EXPECT_EQ(ReadWholeFile(list[i]), "Le syst\xE8me et le noyau.") << names[i];
    EXPECT_EQ(again.SourceOfCopy(ConvertedCopyNumber(list[i])), sources[i]);
    EXPECT_EQ(ConvertedSource(list[i]), sources[i]);
  }
  UseStoreForCaptions(nullptr);
}
