/*
 * Exercises the code that runs around a program start and at removal: deleting settings and files,
 * counting launches, running library installers, clearing the download list, scrambling documents
 * once and reading the user options. The settings store outlives a single test, so tests that need
 * a blank one delete kRegRoot first, and the removal tests delete the sibling key they wrote.
 * Files live in temporary folders made per test. Installers reach the window through hooks that
 * the test supplies, which lets it record the order of events.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <filesystem>

#include "common/files.h"
#include "qt_app.h"
#include "test_env.h"
#include "veltra/documents/document_files.h"
#include "veltra/settings/settings_store.h"
#include "veltra/shell/app_state.h"
#include "veltra/shell/startup.h"
#include "veltra/widgets/processes.h"

namespace {

// Puts the shebang line in front of body and sets mode 0755, since a file written by MakeFile
// alone has no execute permission and could not be started directly.
std::string MakeScript(const std::string& path, const std::string& body) {
  MakeFile(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
  return path;
}

}  // namespace

// The comparison covers the whole argument and respects case: a path such as
// /usr/share/doc/readme.txt also begins with /u, and matching by prefix would turn opening that
// file into a removal.
TEST(Startup, OnlyTheExactSwitchAsksForRemoval) {
  EXPECT_TRUE(IsUninstallArgument("/u"));
  EXPECT_TRUE(IsUninstallArgument("--uninstall"));
  EXPECT_FALSE(IsUninstallArgument("/usr/share/doc/readme.txt"));
  EXPECT_FALSE(IsUninstallArgument("/U"));
  EXPECT_FALSE(IsUninstallArgument(""));
}

TEST(Startup, RemovalDeletesSettingsLogDataAndTemporaryFolder) {
  TTempDir home, temp, bin;
  WriteRegInteger(kRegRoot, "LaunchCount", 3);
  WriteRegString(std::string(kRegRoot) + "\\Forms\\mainform", "Top", "10");
  WriteRegString(kRegFetchImages, "0", "kept");
  const std::string program = MakeFile(bin / "veltra", "");
  // One log lies beside the program and one in the home folder; the first can be found only from
  // the program's path.
  const std::string log = MakeFile(bin / "veltra.log", "x");
  const std::string homeLog = MakeFile(home / "veltra.log", "x");
  MakeFile(home / "data/help/Getting Started.htm", "x");
  MakeFile(home / "Library/English/book.txt", "keep");
  MakeFile(temp / "Veltra/part.tmp", "x");

  RunUninstall({program, home.path(), temp.path()});

  EXPECT_FALSE(RegKeyExists(kRegRoot));
  // The default of -1 cannot be mistaken for the stored 3, so getting it back shows that the value
  // is gone.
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

// Removal runs twice against the same settings file: first while kRegFetchImages still holds a
// value, then with nothing outside kRegRoot, when the file and its folder must both go.
TEST(Startup, RemovalDeletesTheEmptiedSettingsFileButNotOneThatHoldsOtherKeys) {
  TTempDir home, temp;
  const std::string settings = SettingsFilePath();
  // The + 1 keeps the slash: /a/b/settings would give /a/b/.
  const std::string folder = settings.substr(0, settings.rfind('/') + 1);
  WriteRegInteger(kRegRoot, "LaunchCount", 3);
  WriteRegString(kRegFetchImages, "0", "kept");
  RunUninstall({"", home.path(), temp.path()});
  EXPECT_TRUE(FileExists(settings));  // the sibling key still lives there
  EXPECT_EQ(ReadRegString(kRegFetchImages, "0", ""), "kept");

  DeleteRegKeyTree(kRegFetchImages);
  // The first removal took this value away, so it is written again to give the second one
  // something to delete.
  WriteRegInteger(kRegRoot, "LaunchCount", 3);
  RunUninstall({"", home.path(), temp.path()});
  EXPECT_FALSE(FileExists(settings));
  EXPECT_FALSE(FolderExists(folder));
  // The store starts again from nothing.
  EXPECT_EQ(ReadRegInteger(kRegRoot, "LaunchCount", -1), -1);
  // Writing must bring back the folder as well as the file, as both were just deleted.
  WriteRegInteger(kRegRoot, "LaunchCount", 1);
  EXPECT_TRUE(FileExists(settings));
  DeleteRegKeyTree(kRegRoot);
}

TEST(Startup, LaunchCountAndStartPageRule) {
  DeleteRegKeyTree(kRegRoot);
  EXPECT_EQ(IncrementLaunchCount(), 1);
  EXPECT_EQ(IncrementLaunchCount(), 2);
  EXPECT_EQ(ReadRegInteger(kRegRoot, "LaunchCount", 0), 2);
  // Counts 1 to 5 show the page, and so do 10 and 35, while 6, 7, 11 and 39 do not. 40, 45 and 100
  // are multiples of five as well, yet they are refused, so the rule also has an upper limit.
  for (int n : {1, 2, 3, 4, 5, 10, 35}) EXPECT_TRUE(StartShowsHelpPage(n)) << n;
  for (int n : {6, 7, 11, 39, 40, 45, 100}) EXPECT_FALSE(StartShowsHelpPage(n)) << n;
}

TEST(Startup, InstallersRunOneAfterTheOtherHiddenAndAreDeleted) {
  TestApp();
  TTempDir root, out;
  const std::string log = out / "order.log";
  // The first installer takes a while: the second must not start before it ends.
  MakeScript(root / "a-books.run", "sleep 0.3; echo a >> '" + log + "'\n");
  MakeScript(root / "b-books.run", "echo b >> '" + log + "'\n");
  MakeFile(root / "notes.txt", "not an installer");
  MakeFile(root / "English/inner.run", "below the root: not run");
  MakeFile(root / "broken.run", "no execute permission");

  std::vector<std::string> events;
  TInstallerHooks hooks;
  hooks.hideWindow = [&] { events.push_back("hide"); };
  hooks.showWindow = [&] { events.push_back("show"); };
  // The event is recorded after RunAndWait returns, so the list shows when runs ended, with their
  // exit codes; a file that cannot be started gives -1.
  hooks.run = [&](const std::string& path) {
    const int code = RunAndWait(path);
    events.push_back(FileNameOf(path) + "=" + std::to_string(code));
    return code;
  };
  const TStringArray ran = RunLibraryInstallers(root.path(), hooks);

  // The failed start is included: a-books.run, b-books.run and broken.run make three, while
  // notes.txt has another ending and inner.run lies in a subfolder.
  EXPECT_EQ(ran.size(), 3u);
  const std::vector<std::string> expected = {"hide", "a-books.run=0", "b-books.run=0",
                                             "broken.run=-1", "show"};
  EXPECT_EQ(events, expected);  // listing order is by name
  // The 0.3 second sleep makes an overlap visible: had b-books.run started alongside, the log
  // would hold b before a.
  EXPECT_EQ(ReadWholeFile(log), "a\nb\n");
  EXPECT_FALSE(FileExists(root / "a-books.run"));
  EXPECT_FALSE(FileExists(root / "b-books.run"));
  EXPECT_FALSE(FileExists(root / "broken.run"));  // counts as run: not retried every start
  EXPECT_TRUE(FileExists(root / "notes.txt"));
  EXPECT_TRUE(FileExists(root / "English/inner.run"));

  events.clear();
  EXPECT_TRUE(RunLibraryInstallers(root.path(), hooks).empty());
  EXPECT_TRUE(events.empty());  // nothing pending: the window is not hidden
}

// closing answers true from the outset, yet a.run still runs, so the answer takes effect after an
// installer and before the next one. b.run stays on disk, where a later call can find it.
TEST(Startup, InstallersStopWhenTheWindowCloses) {
  TTempDir root;
  MakeFile(root / "a.run", "");
  MakeFile(root / "b.run", "");
  TInstallerHooks hooks;
  int runs = 0;
  // The comma expression counts the call and then reports exit code 0.
  hooks.run = [&](const std::string&) { return ++runs, 0; };
  hooks.closing = [] { return true; };
  EXPECT_EQ(RunLibraryInstallers(root.path(), hooks).size(), 1u);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(FileExists(root / "b.run"));
}

// The list is a subkey of Downloads, while DownloadMsg is a value of Downloads itself; clearing
// must delete the subkey without touching its parent.
TEST(Startup, DownloadListIsClearedButNotTheRestOfDownloads) {
  const std::string downloads = std::string(kRegRoot) + "\\Downloads";
  WriteRegList(downloads + "\\list", {"a.vlt", "b.vlt"});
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
  // The check takes its kind test and its scrambling as functions; the real ones are passed here,
  // so the files on disk do change.
  const TScrambleOps ops{[](const std::string& p) { return IsScrambledKind(p); },
                         [](const std::string& p) { return ScrambleFileInPlace(p); }};

  const TStringArray done = RunVltCheck(english, ops);
  ASSERT_EQ(done.size(), 1u);
  const std::string scrambled = ReadWholeFile(english + "Bible/Genesis.vlt1");
  // The five extra bytes are the trailer: 16 bytes of text become 21, and the last five are (vlt).
  EXPECT_EQ(scrambled.size(), std::string("In the beginning").size() + 5);
  EXPECT_EQ(scrambled.substr(scrambled.size() - 5), "(vlt)");
  EXPECT_EQ(ReadDocumentText(english + "Bible/Genesis.vlt1"), "In the beginning");
  EXPECT_EQ(ReadWholeFile(english + "Bible/Exodus.vlt2"), "Now these are the names");
  EXPECT_EQ(ReadWholeFile(english + "notes.txt"), "plain");
  EXPECT_EQ(ReadWholeFile(root / "French/livre.vlt1"), "Au commencement");
  EXPECT_TRUE(ReadRegBool(kRegRoot, "VLT Check", false));

  // The stored flag, not the state of the files, decides about a second pass: a plain .vlt1 file
  // added afterwards stays plain.
  MakeFile(english + "Bible/Leviticus.vlt1", "And the LORD called");
  EXPECT_TRUE(RunVltCheck(english, ops).empty());
  EXPECT_EQ(ReadWholeFile(english + "Bible/Leviticus.vlt1"), "And the LORD called");
}

TEST(Options, AStartReadsSomeFlagsResetsOthersAndOnlyRealItemsToggle) {
  DeleteRegKeyTree(kRegRoot);
  WriteRegBool(kRegOptions, "Hit-Text Popup", true);
  // The two flags that a start resets are stored with the opposite of their reset value; otherwise
  // the checks below would pass even if the stored values were used.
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
  // A refused item must leave the options as they were, hence the look at a sorting flag.
  EXPECT_TRUE(o.sortSearchList);
  ASSERT_TRUE(ToggleUserOption(o, 11));
  EXPECT_TRUE(o.showPageMarkers);
  // Reading back after the write shows that page markers, unlike the two reset flags, survive the
  // next start.
  WriteUserOptions(o);
  EXPECT_TRUE(ReadUserOptions().showPageMarkers);
}
