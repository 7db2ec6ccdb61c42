/*
 * Exercises the work done around a program start: removal, launch counting, unpacking books
 * installers, clearing the download list, scrambling documents and reading options. The tests
 * build files in temporary folders, call a startup function and compare the disk and the settings
 * store with what should remain. That store is shared by the tests, so several of them delete the
 * kRegRoot tree first, and values written outside that tree need their own removal.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <filesystem>

#include "books/books_payload.h"
#include "common/bzip.h"
#include "common/checksums.h"
#include "common/files.h"
#include "qt_app.h"
#include "test_env.h"
#include "veltra/documents/document_files.h"
#include "veltra/settings/settings_store.h"
#include "veltra/shell/app_state.h"
#include "veltra/shell/startup.h"

namespace {

// The execute bits make this a script that could really be started, so finding no trace of a run
// proves more than it would for a plain text file.
std::string MakeScript(const std::string& path, const std::string& body) {
  MakeFile(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
  return path;
}

}  // namespace

TEST(Startup, OnlyTheExactSwitchAsksForRemoval) {
  EXPECT_TRUE(IsUninstallArgument("/u"));
  EXPECT_TRUE(IsUninstallArgument("--uninstall"));
  // Begins with the same two characters as the short switch, so a prefix comparison would take a
  // document path for a request to remove everything.
  EXPECT_FALSE(IsUninstallArgument("/usr/share/doc/readme.txt"));
  EXPECT_FALSE(IsUninstallArgument("/U"));
  EXPECT_FALSE(IsUninstallArgument(""));
}

TEST(Startup, RemovalDeletesSettingsLogDataAndTemporaryFolder) {
  TTempDir home, temp, bin;
  WriteRegInteger(kRegRoot, "LaunchCount", 3);
  // A key nested below kRegRoot, so the removal has to take the whole tree and not just the values
  // directly under it.
  WriteRegString(std::string(kRegRoot) + "\\Forms\\mainform", "Top", "10");
  WriteRegString(kRegFetchImages, "0", "kept");
  // One log shares the program's folder and base name, the other lies in the home folder; both
  // must go although the program file itself stays.
  const std::string program = MakeFile(bin / "veltra", "");
  const std::string log = MakeFile(bin / "veltra.log", "x");
  const std::string homeLog = MakeFile(home / "veltra.log", "x");
  MakeFile(home / "data/help/Getting Started.htm", "x");
  MakeFile(home / "Library/English/book.txt", "keep");
  MakeFile(temp / "Veltra/part.tmp", "x");

  RunUninstall({program, home.path(), temp.path()});

  EXPECT_FALSE(RegKeyExists(kRegRoot));
  // The default -1 was never stored, so getting it back shows that the value is gone.
  EXPECT_EQ(ReadRegInteger(kRegRoot, "LaunchCount", -1), -1);
  EXPECT_EQ(ReadRegString(kRegFetchImages, "0", ""), "kept");  // the sibling key stays
  EXPECT_FALSE(FileExists(log));
  EXPECT_FALSE(FileExists(homeLog));
  EXPECT_TRUE(FileExists(program));
  EXPECT_FALSE(FolderExists(home / "data"));
  EXPECT_FALSE(FolderExists(temp / "Veltra"));
  EXPECT_TRUE(FileExists(home / "Library/English/book.txt"));  // books are the user's
  DeleteRegKeyTree(kRegFetchImages);
}

TEST(Startup, RemovalDeletesTheEmptiedSettingsFileButNotOneThatHoldsOtherKeys) {
  TTempDir home, temp;
  const std::string settings = SettingsFilePath();
  const std::string folder = settings.substr(0, settings.rfind('/') + 1);
  WriteRegInteger(kRegRoot, "LaunchCount", 3);
  WriteRegString(kRegFetchImages, "0", "kept");
  RunUninstall({"", home.path(), temp.path()});
  EXPECT_TRUE(FileExists(settings));  // the sibling key still lives there
  EXPECT_EQ(ReadRegString(kRegFetchImages, "0", ""), "kept");

  // With the sibling key gone, kRegRoot is all that the file holds, so the same removal now takes
  // the file and its folder too.
  DeleteRegKeyTree(kRegFetchImages);
  WriteRegInteger(kRegRoot, "LaunchCount", 3);
  RunUninstall({"", home.path(), temp.path()});
  EXPECT_FALSE(FileExists(settings));
  EXPECT_FALSE(FolderExists(folder));
  // The store starts again from nothing.
  EXPECT_EQ(ReadRegInteger(kRegRoot, "LaunchCount", -1), -1);
  // The write has to bring back the folder as well as the file, since both were just deleted.
  WriteRegInteger(kRegRoot, "LaunchCount", 1);
  EXPECT_TRUE(FileExists(settings));
  DeleteRegKeyTree(kRegRoot);
}

TEST(Startup, LaunchCountAndStartPageRule) {
  DeleteRegKeyTree(kRegRoot);
  // With the tree deleted no count is stored, which counts as 0, so the first call returns 1.
  EXPECT_EQ(IncrementLaunchCount(), 1);
  EXPECT_EQ(IncrementLaunchCount(), 2);
  EXPECT_EQ(ReadRegInteger(kRegRoot, "LaunchCount", 0), 2);
  // Starts 1 to 5 show the page, and so do 10 and 35, while 6, 7 and 11 do not; 40, 45 and 100
  // show that later multiples of five do not either.
  for (int n : {1, 2, 3, 4, 5, 10, 35}) EXPECT_TRUE(StartShowsHelpPage(n)) << n;
  for (int n : {6, 7, 11, 39, 40, 45, 100}) EXPECT_FALSE(StartShowsHelpPage(n)) << n;
}

// An installer whose program part is a script that leaves a mark when it runs: the books
// must arrive without the mark ever appearing.
std::string MakeInstaller(const std::string& path, const std::string& mark,
                          const std::vector<std::pair<std::string, std::string>>& files,
                          const std::string& sizeOverride = {}) {
  // The exit 0 ends the shell there, so bytes that follow the script text would not be read as
  // commands.
  MakeScript(path, "touch '" + mark + "'\nexit 0\n");
  TBooksPayloadWriter writer;
  EXPECT_TRUE(writer.Begin(path));
  std::string list;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [name, text] = files[i];
    // The number in the part's name is the file's position in the list, which ties each compressed
    // part to its line in ID_FILELIST.
    EXPECT_TRUE(writer.Add("ID_FILE_" + std::to_string(i), BzipCompress(text)));
    // A line is name, checksum and size, split by bars and ended by CRLF. Checksum and size are
    // taken from the uncompressed text: Second with its CRLF gives 8. sizeOverride replaces the
    // size alone, so a line can announce far more than its part holds.
    list += name + "|" + std::to_string(Fletcher16(text)) + "|" +
            (sizeOverride.empty() ? std::to_string(text.size()) : sizeOverride) + "\r\n";
  }
  // Added last because the loop above builds the list while it adds the parts.
  EXPECT_TRUE(writer.Add("ID_FILELIST", list));
  EXPECT_TRUE(writer.Finish());
  return path;
}

TEST(Startup, InstallersAreReadNotRunAndOtherProgramFilesAreLeftAlone) {
  DeleteRegKeyTree(kRegRoot);
  TTempDir root, out;
  const std::string mark = out / "ran";
  MakeInstaller(root / "a-books.run", mark,
                {{"English\\Psalms\\One.txt", "Blessed is the man\r\n"}});
  MakeInstaller(root / "b-books.run", mark, {{"English\\Two.txt", "Second\r\n"}});
  // Executable but without a books payload: it would leave the mark if a file were started for its
  // ending or its mode.
  MakeScript(root / "dropped.run", "touch '" + mark + "'\n");
  MakeFile(root / "notes.run", "the reader's own notes");
  MakeFile(root / "English/inner.run", "below the root: not looked at");

  std::vector<std::string> told;
  std::vector<std::string> progress;
  TInstallerHooks hooks;
  hooks.tell = [&](const std::string& english, const std::string& name) {
    // Puts the name in place of [name]; the 6 is the length of that placeholder, which the message
    // must contain for the two substr calls to fit together.
    told.push_back(english.substr(0, english.find("[name]")) + name +
                   english.substr(english.find("[name]") + 6));
  };
  hooks.progress = [&](const std::string& installer, const std::string& file, int number,
                       int count) {
    progress.push_back(FileNameOf(installer) + ":" + file + ":" + std::to_string(number) + "/" +
                       std::to_string(count));
  };
  const TInstallerRun run = RunLibraryInstallers(root.path(), hooks);

  EXPECT_FALSE(FileExists(mark)) << "a program file in the library root was run";
  EXPECT_EQ(run.installed.size(), 2u);
  EXPECT_EQ(ReadWholeFile(root / "English/Psalms/One.txt"), "Blessed is the man\r\n");
  EXPECT_TRUE(IsLibraryDocument(root / "English/Psalms/One.txt"));
  EXPECT_EQ(ReadWholeFile(root / "English/Two.txt"), "Second\r\n");
  // An installer whose books have all arrived is deleted, so the next start does not meet it
  // again.
  EXPECT_FALSE(FileExists(root / "a-books.run"));
  EXPECT_FALSE(FileExists(root / "b-books.run"));
  // The file is shown as its folder and its name without extension: English\Psalms\One.txt becomes
  // Psalms, One. The counter starts again for each installer.
  const std::vector<std::string> expectedProgress = {"a-books.run:Psalms, One:1/1",
                                                     "b-books.run:English, Two:1/1"};
  EXPECT_EQ(progress, expectedProgress);

  EXPECT_EQ(ReadWholeFile(root / "notes.run"), "the reader's own notes");
  EXPECT_TRUE(FileExists(root / "dropped.run"));
  EXPECT_TRUE(FileExists(root / "English/inner.run"));
  const std::vector<std::string> expectedTold = {"dropped.run is not a books installer; left alone",
                                                 "notes.run is not a books installer; left alone"};
  EXPECT_EQ(told, expectedTold);

  // Told once: the next start stays quiet about the same files, but not about a new one.
  told.clear();
  MakeFile(root / "other.run", "x");
  // leftAlone still lists dropped.run, notes.run and other.run, while tell is called for the new
  // one alone.
  EXPECT_EQ(RunLibraryInstallers(root.path(), hooks).leftAlone.size(), 3u);
  EXPECT_EQ(told, std::vector<std::string>{"other.run is not a books installer; left alone"});
  EXPECT_FALSE(FileExists(mark));
}

TEST(Startup, AnInstallerThatCannotFinishIsKeptAndOneCutShortByClosingToo) {
  DeleteRegKeyTree(kRegRoot);
  TTempDir root, out;
  const std::string mark = out / "ran";
  // Sizes no disk holds: refused before a byte is written.
  MakeInstaller(root / "huge.run", mark, {{"English\\Big.txt", "small really"}},
                std::to_string(uint64_t{1} << 60));
  std::vector<std::string> told;
  TInstallerHooks hooks;
  hooks.tell = [&](const std::string& english, const std::string& name) {
    told.push_back(english.substr(0, english.find("[name]")) + name +
                   english.substr(english.find("[name]") + 6));
  };
  const TInstallerRun run = RunLibraryInstallers(root.path(), hooks);
  EXPECT_EQ(run.stopped, TStringArray{root / "huge.run"});
  EXPECT_TRUE(FileExists(root / "huge.run"));
  EXPECT_FALSE(FileExists(root / "English/Big.txt"));
  ASSERT_EQ(told.size(), 1u);

  // Removed so that the next run meets a.run alone.
  std::remove((root / "huge.run").c_str());
  MakeInstaller(root / "a.run", mark, {{"English\\One.txt", "1"}, {"English\\Two.txt", "2"}});
  int calls = 0;
  // Answers false to the first question and true from the second on, as ++calls gives 1 and then
  // 2, so the run is cut short before the second book is written.
  hooks.closing = [&] { return ++calls > 1; };
  EXPECT_TRUE(RunLibraryInstallers(root.path(), hooks).installed.empty());
  EXPECT_TRUE(FileExists(root / "a.run"));  // the next start writes the rest
  EXPECT_FALSE(FileExists(root / "English/Two.txt"));
  EXPECT_FALSE(FileExists(mark));
}

TEST(Startup, DownloadListIsClearedButNotTheRestOfDownloads) {
  const std::string downloads = std::string(kRegRoot) + "\\Downloads";
  WriteRegList(downloads + "\\list", {"a.vlt", "b.vlt"});
  // A value of the parent key, so it survives only if the deletion is confined to the list subkey.
  WriteRegString(downloads, "DownloadMsg", "halfway");
  ClearDownloadList();
  EXPECT_FALSE(RegKeyExists(downloads + "\\list"));
  EXPECT_EQ(ReadRegString(downloads, "DownloadMsg", ""), "halfway");
}

TEST(Startup, VltCheckScramblesEnglishVlt1DocumentsOnce) {
  DeleteRegKeyTree(kRegRoot);
  TTempDir root;
  const std::string english = root / "English/";
  MakeFile(english + "Bible/Genesis.vlt1", "In the beginning");
  MakeFile(english + "Bible/Exodus.vlt2", "Now these are the names");
  MakeFile(english + "notes.txt", "plain");
  MakeFile(root / "French/livre.vlt1", "Au commencement");
  // The check gets its file operations from the caller: the first says whether a path is of a
  // scrambled kind, the second rewrites the file where it lies.
  const TScrambleOps ops{[](const std::string& p) { return IsScrambledKind(p); },
                         [](const std::string& p) { return ScrambleFileInPlace(p); }};

  const TStringArray done = RunVltCheck(english, ops);
  ASSERT_EQ(done.size(), 1u);
  const std::string scrambled = ReadWholeFile(english + "Bible/Genesis.vlt1");
  // The 16 bytes of text plus the 5 of the (vlt) ending make 21.
  EXPECT_EQ(scrambled.size(), std::string("In the beginning").size() + 5);
  EXPECT_EQ(scrambled.substr(scrambled.size() - 5), "(vlt)");
  EXPECT_EQ(ReadDocumentText(english + "Bible/Genesis.vlt1"), "In the beginning");
  EXPECT_EQ(ReadWholeFile(english + "Bible/Exodus.vlt2"), "Now these are the names");
  EXPECT_EQ(ReadWholeFile(english + "notes.txt"), "plain");
  // Lies outside the folder handed to the check, so it keeps its text despite the same extension.
  EXPECT_EQ(ReadWholeFile(root / "French/livre.vlt1"), "Au commencement");
  EXPECT_TRUE(ReadRegBool(kRegRoot, "VLT Check", false));

  MakeFile(english + "Bible/Leviticus.vlt1", "And the LORD called");
  // The VLT Check flag set by the first run makes this one do nothing, so a document that arrived
  // later stays plain. A flag left by an earlier test would spoil the first run the same way,
  // hence the deletion at the top.
  EXPECT_TRUE(RunVltCheck(english, ops).empty());
  EXPECT_EQ(ReadWholeFile(english + "Bible/Leviticus.vlt1"), "And the LORD called");
}

TEST(Options, AStartReadsSomeFlagsResetsOthersAndOnlyRealItemsToggle) {
  DeleteRegKeyTree(kRegRoot);
  WriteRegBool(kRegOptions, "Hit-Text Popup", true);
  WriteRegBool(kRegOptions, "Show Browse Lines", true);                // reset by every start
  WriteRegBool(kRegOptions, "Show Parent Folder in Hitslist", false);  // likewise
  WriteRegBool(kRegOptions, "Show Page Markers", false);
  TUserOptions o = ReadUserOptions();
  EXPECT_TRUE(o.flyOverPopups);
  EXPECT_FALSE(o.showBrowseLines);
  EXPECT_TRUE(o.showParentFolder);
  EXPECT_FALSE(o.showPageMarkers);
  EXPECT_TRUE(o.autoCloseHits);  // default when never stored

  EXPECT_FALSE(ToggleUserOption(o, 4));  // sorting and citation items change nothing
  EXPECT_FALSE(ToggleUserOption(o, 6));
  EXPECT_FALSE(ToggleUserOption(o, 3));
  EXPECT_TRUE(o.sortSearchList);
  // Item 11 flips showPageMarkers in o from the stored false to true; writing and reading it back
  // below shows that the new value also survives outside o.
  ASSERT_TRUE(ToggleUserOption(o, 11));
  EXPECT_TRUE(o.showPageMarkers);
  WriteUserOptions(o);
  EXPECT_TRUE(ReadUserOptions().showPageMarkers);
}
