#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSettings>
#include <algorithm>

#include "common/files.h"
#include "test_env.h"
#include "veltra/settings/settings_store.h"

namespace {

// Each test works below its own key so that tests do not see each other's values.
class Settings : public ::testing::Test {
 protected:
  std::string key = std::string(kRegRoot) + "\\Test\\" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // Runs after a failed ASSERT as well, so leftovers do not reach a later run of the same test.
  void TearDown() override { DeleteRegKeyTree(key); }
};

// The raw text stored for a value, as another program reading the file would see it.
QString RawValue(const QString& path) {
  QSettings raw(QString::fromStdString(SettingsFilePath()), QSettings::IniFormat);
  return raw.value(path).toString();
}

}  // namespace

TEST_F(Settings, StoredForms) {
  WriteRegString(key, "s", "text");
  WriteRegBool(key, "b", true);
  WriteRegInteger(key, "i", -12);
  WriteRegDate(key, "d", 1.5);
  EXPECT_EQ(ReadRegString(key, "s", ""), "text");
  EXPECT_EQ(ReadRegString(key, "b", ""), "True");
  EXPECT_EQ(ReadRegString(key, "i", ""), "-12");
  // Dates are days stored as whole minutes: 1.5 * 1440 = 2160.
  EXPECT_EQ(ReadRegString(key, "d", ""), "2160");
  EXPECT_EQ(ReadRegDate(key, "d", 0), 1.5);
  EXPECT_EQ(ReadRegInteger(key, "i", 0), -12);
  // Defaults: missing values, and integers that are not decimal numbers.
  EXPECT_EQ(ReadRegDate(key, "missing", 1.0), 1.0);
  WriteRegString(key, "junk", "12abc");
  // A number followed by other characters is rejected as a whole; the leading 12 is not used.
  EXPECT_EQ(ReadRegInteger(key, "junk", 7), 7);
  EXPECT_EQ(ReadRegInteger(key, "missing", 250), 250);
}

TEST_F(Settings, LenientBooleans) {
  struct {
    const char* stored;
    bool expected;
  } cases[] = {{"True", true},   {"yes", true},  {"Y", true},  {"t", true},
               {"False", false}, {"no", false},  {"1", false}, {" True", false},
               {"", false},      {" \t", false}, {"?", false}, {"nonsense", false}};
  for (const auto& c : cases) {
    WriteRegString(key, "Maximized", c.stored);
    // The default is the opposite of the expected value, so a row passes only if the stored text
    // decides. Empty and unknown texts therefore read as false and not as the default, which
    // counts for missing values alone.
    EXPECT_EQ(ReadRegBool(key, "Maximized", !c.expected), c.expected) << '"' << c.stored << '"';
  }
  EXPECT_TRUE(ReadRegBool(key, "never written", true));
  EXPECT_FALSE(ReadRegBool(key, "never written", false));
}

TEST_F(Settings, NamesIgnoreCaseAndPathsRoundTrip) {
  WriteRegString(key, "Data2", "one");
  WriteRegString(key, "data2", "two");
  // The second write replaced the first, although the spelling differs.
  EXPECT_EQ(CountRegValues(key), 1);
  EXPECT_EQ(ReadRegString(key, "DATA2", ""), "two");

  // These names contain what could be taken for a key separator or an escape, and a byte that is
  // not valid UTF-8. Each must come back unchanged as one value name.
  const std::string names[] = {"/home/a/b.doc", "C:\\x\\y", "100%/x\\%2F", "é\xff"};
  for (const std::string& n : names) WriteRegInteger(key + "\\ConversionFailures", n, 725191000);
  TStringArray stored = RegValueNames(key + "\\ConversionFailures");
  // Both lists are sorted because the test expects no particular order of the names.
  std::sort(stored.begin(), stored.end());
  TStringArray expected(std::begin(names), std::end(names));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(stored, expected);
  for (const std::string& n : names)
    EXPECT_EQ(ReadRegInteger(key + "\\conversionfailures\\", n, 0), 725191000) << n;

  // Key paths ignore case too, and trailing backslashes.
  WriteRegString(key + "\\Searches\\English", "0", "lord");
  EXPECT_EQ(ReadRegString(key + "\\SEARCHES\\english\\", "0", ""), "lord");
  // The path is matched without regard to case, but the name comes back as it was first written.
  EXPECT_EQ(RegSubKeyNames(key + "\\searches"), TStringArray{"English"});
}

TEST_F(Settings, ValuesKeepEveryByte) {
  std::string bytes;
  // Starts at 1 because a zero byte would end the value for the reader.
  for (int i = 1; i < 256; ++i) bytes += static_cast<char>(i);
  WriteRegString(key, "bytes", bytes);
  EXPECT_EQ(ReadRegString(key, "bytes", ""), bytes);
  // Readers stop at the first NUL.
  WriteRegString(key, "nul", std::string("ab\0cd", 5));
  EXPECT_EQ(ReadRegString(key, "nul", ""), "ab");
}

// Paths are the system's bytes: UTF-8 ones are stored as the text they are, so another
// program reading the file sees the names; any other bytes come back unchanged too.
TEST_F(Settings, PathValuesRoundTripAndReadAsWrittenInTheFile) {
  const std::string paths[] = {"/lib/French/Référence Debian",
                               "/lib/Russian/Справочник Debian",
                               "/lib/English/with blanks/x y",
                               "/lib/English/\"quoted\" 'too'",
                               "/lib/English/#1 100% sure/%2F",
                               "/lib/English/not utf8 \xe9\xff\xc3",
                               "@ByteArray(not a byte array)",
                               "/lib/English/\xef\xbb\xbf"
                               "bom first"};
  WriteRegList(key + "\\ActiveBookshelves\\French",
               TStringArray(std::begin(paths), std::end(paths)));
  for (size_t i = 0; i < std::size(paths); ++i) {
    WriteRegString(key, "Current Library " + std::to_string(i), paths[i]);
    EXPECT_EQ(ReadRegString(key, "Current Library " + std::to_string(i), ""), paths[i]) << i;
  }
  EXPECT_EQ(ReadRegList(key + "\\ActiveBookshelves\\French"),
            TStringArray(std::begin(paths), std::end(paths)));
  // What another program reads from the file: the name, not its bytes taken one by one.
  const std::string file = ReadWholeFile(SettingsFilePath());
  EXPECT_NE(file.find("/lib/French/Référence Debian"), std::string::npos);
  EXPECT_NE(file.find("/lib/Russian/Справочник Debian"), std::string::npos);
  EXPECT_EQ(file.find("RÃ©fÃ©rence"), std::string::npos);
}

// A file from before values were kept as text and bytes held each byte as one character: a
// UTF-8 path read back encoded twice. Such a file is taken over once, whatever its values
// held (paths in UTF-8, searches in the code page), and then reads and writes as any other.
TEST(SettingsFile, AFileFromBeforeIsTakenOverOnce) {
  const std::string saved = std::getenv("XDG_CONFIG_HOME");
  TTempDir config;
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  const auto oldForm = [](const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  };
  {
    MakeFolders(FolderOf(SettingsFilePath()));
    QSettings raw(QString::fromStdString(SettingsFilePath()), QSettings::IniFormat);
    raw.setValue("Software/Korvanta/Veltra/Current Library",
                 oldForm("/lib/French/Référence Debian/"));
    raw.setValue("Software/Korvanta/Veltra/Searches/French/0", oldForm("syst\xe8me"));
    raw.setValue("Software/Korvanta/Veltra/Searches/Russian/0", oldForm("\xff\xe4\xf0\xee"));
    raw.setValue("Software/Korvanta/Veltra/LaunchCount", "3");
  }
  EXPECT_EQ(ReadRegString(kRegRoot, "Current Library", ""), "/lib/French/Référence Debian/");
  EXPECT_EQ(ReadRegList(std::string(kRegRoot) + "\\Searches\\French"), TStringArray{"syst\xe8me"});
  EXPECT_EQ(ReadRegList(std::string(kRegRoot) + "\\Searches\\Russian"),
            TStringArray{"\xff\xe4\xf0\xee"});
  EXPECT_EQ(ReadRegInteger(kRegRoot, "LaunchCount", 0), 3);
  // Taken over once: what is written now is not read as the old form again.
  WriteRegString(kRegRoot, "Current Report", "/home/a/Übersicht - report.htm");
  EXPECT_EQ(ReadRegString(kRegRoot, "Current Report", ""), "/home/a/Übersicht - report.htm");
  EXPECT_NE(ReadWholeFile(SettingsFilePath()).find("Référence Debian"), std::string::npos);
  // An emptied store leaves an empty file, as the removal expects.
  DeleteRegKeyTree(kRegRoot);
  EXPECT_EQ(TrimBlanks(ReadWholeFile(SettingsFilePath())), "");
  setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

TEST_F(Settings, Lists) {
  const std::string list = key + "\\Searches\\English";
  WriteRegList(list, {"lord", "love* god", "\"in the beginning\""});
  EXPECT_EQ(ReadRegList(list), (TStringArray{"lord", "love* god", "\"in the beginning\""}));
  // Items are stored as values named by their index, counted from "0".
  EXPECT_EQ(ReadRegString(list, "1", ""), "love* god");

  WriteRegList(list, {});
  // An empty list still creates its key, so it can be told from one that was never written.
  EXPECT_TRUE(RegKeyExists(list));
  EXPECT_EQ(CountRegValues(list), 0);
  EXPECT_TRUE(ReadRegList(list).empty());

  // A value of another name counts, so its index reads as an empty item; an item that
  // holds a line break comes back as two.
  WriteRegList(list, {"a", "b\r\nc"});
  WriteRegString(list, "foreign", "x");
  // Three values are stored, "0", "1" and "foreign", so index 2 is read as well and finds nothing.
  EXPECT_EQ(ReadRegList(list), (TStringArray{"a", "b", "c", ""}));

  // Sub-keys are not touched by a list write.
  WriteRegString(list + "\\Sub", "v", "kept");
  WriteRegList(list, {"z"});
  EXPECT_EQ(ReadRegString(list + "\\Sub", "v", ""), "kept");
  // The shorter list leaves no trace of the old one: "1" and "foreign" are gone, or further items
  // would appear here.
  EXPECT_EQ(ReadRegList(list), TStringArray{"z"});
}

TEST_F(Settings, ReadingCreatesNothingAndDeleting) {
  EXPECT_EQ(ReadRegString(key + "\\Never\\Made", "v", "dflt"), "dflt");
  EXPECT_FALSE(RegKeyExists(key + "\\Never"));
  EXPECT_EQ(CountRegValues(key + "\\Never\\Made"), 0);

  WriteRegString(key + "\\A\\B\\C", "v", "1");
  EXPECT_TRUE(RegKeyExists(key + "\\A\\B"));
  WriteRegString(key + "\\Sibling", "v", "2");
  // The result tells whether a value was removed: "other" does not exist, while "V" finds "v".
  EXPECT_FALSE(DeleteRegValue(key + "\\A\\B\\C", "other"));
  EXPECT_TRUE(DeleteRegValue(key + "\\A\\B\\C", "V"));
  // Removing the last value leaves the key itself in place.
  EXPECT_TRUE(RegKeyExists(key + "\\A\\B\\C"));
  // Puts a value back so that the tree deleted next is not empty at its deepest level.
  WriteRegString(key + "\\A\\B\\C", "v", "1");

  DeleteRegKeyTree(key + "\\a");
  EXPECT_FALSE(RegKeyExists(key + "\\A"));
  EXPECT_EQ(ReadRegString(key + "\\Sibling", "v", ""), "2");
  DeleteRegKeyTree(key + "\\Nothing");  // quietly nothing

  ClearRegValues(key + "\\Sibling");
  EXPECT_EQ(CountRegValues(key + "\\Sibling"), 0);
  EXPECT_TRUE(RegKeyExists(key + "\\Sibling"));
}

// With nothing stored, the window takes 35 per cent of the screen, rounded, up to 800 by 600. 1024
// x 768 gives 358 x 269; for 2560 the width would be 896 and is cut to 800; for a height of 2000
// it would be 700 and is cut to 600.
TEST_F(Settings, WindowPlacement) {
  struct {
    int screenW, screenH;
    int left, top, width, height;
  } firstStarts[] = {
      {1024, 768, 0, 0, 358, 269},
      {2560, 1600, 0, 0, 800, 560},
      {1920, 2000, 0, 0, 672, 600},
  };
  for (const auto& c : firstStarts) {
    const TFormPlacement p = LoadFormPlacement(key, "mainform", c.screenW, c.screenH);
    EXPECT_EQ(p.left, c.left);
    EXPECT_EQ(p.top, c.top);
    EXPECT_EQ(p.width, c.width) << c.screenW << "x" << c.screenH;
    EXPECT_EQ(p.height, c.height) << c.screenW << "x" << c.screenH;
    EXPECT_FALSE(p.maximized);
  }

  SaveFormPlacement(key, "mainform", {100, 5000, 900, 700, false});
  EXPECT_EQ(ReadRegString(key + "\\Forms\\mainform", "Maximized", ""), "False");
  TFormPlacement p = LoadFormPlacement(key, "mainform", 1280, 1024);
  // 5000 lies outside the 1280 x 1024 screen, and then both coordinates go back to 0, even the 100
  // that would fit. The size fits and stays.
  EXPECT_EQ(p.left, 0);
  EXPECT_EQ(p.top, 0);
  EXPECT_EQ(p.width, 900);
  // A screen that shrank: the size is clamped too.
  p = LoadFormPlacement(key, "mainform", 800, 600);
  EXPECT_EQ(p.width, 800);
  EXPECT_EQ(p.height, 600);

  // Maximized keeps the last normal bounds stored.
  SaveFormPlacement(key, "mainform", {40, 30, 640, 480, false});
  // The bounds passed with maximized set are the full screen; storing them would lose the size to
  // return to.
  SaveFormPlacement(key, "mainform", {0, 0, 1280, 1024, true});
  p = LoadFormPlacement(key, "mainform", 1280, 1024);
  EXPECT_TRUE(p.maximized);
  EXPECT_EQ(p.top, 40);
  EXPECT_EQ(p.left, 30);
  EXPECT_EQ(p.width, 640);
  EXPECT_EQ(p.height, 480);

  SaveFormPlacement(key, "mainform", {-20, -5, 640, 480, false});
  p = LoadFormPlacement(key, "mainform", 1280, 1024);
  EXPECT_EQ(p.top, 0);
  EXPECT_EQ(p.left, 0);
}

TEST_F(Settings, AWriteSurvivesAKill) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // SIGKILL runs no destructors or exit handlers, so the value survives only if the write has
    // reached the file before the call returns.
    WriteRegString(key, "LaunchCount", "41");
    raise(SIGKILL);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Makes sure that the child was killed and did not end in some other way.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ReadRegInteger(key, "LaunchCount", 0), 41);
}

TEST_F(Settings, TwoProcessesKeepTheirOwnValues) {
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    // Both children are started before either is waited for, so their writes to the same file can
    // overlap.
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      for (int i = 0; i <= 40; ++i) WriteRegInteger(key, "Writer" + std::to_string(c), i);
      // _exit leaves without returning to the test framework; otherwise the child would run
      // TearDown too and delete the key under the other processes.
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // 40 is the last number each child wrote. A smaller one means that the other process wrote back
  // an old state, and -1 that the value was lost.
  EXPECT_EQ(ReadRegInteger(key, "Writer0", -1), 40);
  EXPECT_EQ(ReadRegInteger(key, "Writer1", -1), 40);
}

TEST_F(Settings, BrokenFilesGiveDefaultsAndHeal) {
  WriteRegString(key, "v", "before");
  const std::string path = SettingsFilePath();
  // Taken while the file is intact, so the first case is a real settings file cut in the middle.
  const std::string good = ReadWholeFile(path);
  const std::string damaged[] = {
      good.substr(0, good.size() / 2),
      std::string("\x00\xff[[[=\x01garbage\n[Software\n=\n%%%", 30),
      std::string(4096, '\0'),
  };
  for (const std::string& bad : damaged) {
    // Replaces the whole file, so each round starts from its own damage and not from the repaired
    // file of the round before.
    ASSERT_TRUE(WriteWholeFile(path, bad));
    (void)ReadRegString(key, "v", "dflt");  // must not crash, whatever it makes of it
    EXPECT_EQ(ReadRegInteger(key, "missing", 5), 5);
    WriteRegString(key, "after", "written");
    EXPECT_EQ(ReadRegString(key, "after", ""), "written");
    // Read past the store: after one write the file must again be something QSettings can parse,
    // not just something the store accepts.
    EXPECT_EQ(RawValue(QString::fromStdString(
                  "Software/Korvanta/Veltra/Test/BrokenFilesGiveDefaultsAndHeal/after")),
              "written");
  }
}

// Needs no key, hence no fixture. The owner depends on the machine, so the test checks its form
// alone; an empty name passes too.
TEST(RegisteredOwner, NeverThrowsAndIsTrimmed) {
  const std::string owner = GetRegisteredOwner();
  EXPECT_EQ(owner, TrimBlanks(owner));
  EXPECT_EQ(owner.find(','), std::string::npos);
}
