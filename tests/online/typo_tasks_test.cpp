// Typo reports, stored reader details, web links and the online-tasks timer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>

#include "common/files.h"
#include "loopback.h"
#include "test_env.h"
#include "veltra/online/endpoints.h"
#include "veltra/online/online_tasks.h"
#include "veltra/online/rpc_codec.h"
#include "veltra/online/typo_reports.h"
#include "veltra/online/web_downloads.h"
#include "veltra/settings/settings_store.h"

// Exercises the online helpers against the settings store, the process environment and, in one
// test, a librarian on the loopback. VELTRA_SERVER_URL decides which server the calls reach, so a
// test sets it, asks IsServerReachable(true) and unsets it at the end. ReportTypo asks the host
// for a replacement text and then either queues the report under kRegTypoList or has it written to
// the server's typos.txt. The queue and the reader's details outlive a single test, which is why
// tests clear or rewrite what they depend on before they start.
TEST(StoredDetails, ScrambledFormRoundTrips) {
  for (const std::string& value :
       TStringArray{"a", "Jo", "abc", "Mary Ann Evans", "reader@example.org",
                    std::string(300, 'z') + "9;="}) {
    // One function works both ways: plain text comes back wrapped in [[ and ]], and wrapped text
    // comes back plain.
    const std::string scrambled = ToggleScrambled(value);
    EXPECT_EQ(scrambled.substr(0, 2), "[[") << value;
    EXPECT_EQ(scrambled.substr(scrambled.size() - 2), "]]") << value;
    // Holds even for the one-letter value "a", so no part of the scrambled form may happen to show
    // the whole value.
    EXPECT_EQ(scrambled.find(value), std::string::npos) << value;
    EXPECT_EQ(ToggleScrambled(scrambled), value);
  }
  // Blank text and an empty wrapper both give an empty string, so a detail that was not filled in
  // does not read as brackets.
  EXPECT_EQ(ToggleScrambled("   "), "");
  EXPECT_EQ(ToggleScrambled("[[]]"), "");

  // The address as earlier versions kept it moves to its new place.
  DeleteRegValue(kRegRoot, "Data2");
  WriteRegString(kRegRoot, "ContactEmail", ToggleScrambled("old@example.org"));
  // Reading does the move: the call returns the plain address, removes ContactEmail and writes the
  // scrambled form to Data2. Data2 was deleted above so that the old entry is the one consulted.
  EXPECT_EQ(StoredEmail(), "old@example.org");
  // The default "gone" comes back only when the value does not exist, which tells removal from
  // mere blanking.
  EXPECT_EQ(ReadRegString(kRegRoot, "ContactEmail", "gone"), "gone");
  EXPECT_EQ(ToggleScrambled(ReadRegString(kRegRoot, "Data2", "")), "old@example.org");
}

namespace {

// Records the messages a report would show and answers its question from a list. The callbacks
// capture this, so a copied object would still write to the lists of the one it was copied from.
struct TTypoHost {
  TStringArray warnings;
  TStringArray information;
  TStringArray answers;  // given in turn to askText
  TOnlineHost host;
  TTypoHost() {
    host.showWarning = [this](const std::string& t) { warnings.push_back(t); };
    host.showInformation = [this](const std::string& t) { information.push_back(t); };
    // With no answers left it returns false and leaves value alone, so one question too many does
    // not read past the end of the list.
    host.askText = [this](const std::string&, const std::string&, std::string& value) {
      if (answers.empty()) return false;
      value = answers.front();
      answers.erase(answers.begin());
      return true;
    };
  }
};

}  // namespace

TEST(TypoReports, RulesBeforeAReportIsQueued) {
  unsetenv("VELTRA_SERVER_URL");
  // Reports queued earlier would spoil the counts of 0 and 1 checked below.
  DeleteRegKeyTree(kRegTypoList);
  TTypoSelection selection;
  selection.libraryDocument = true;
  selection.libraryName = "English";
  struct TCase {
    bool library;
    std::string selected;
    std::string answer;
    std::string warning;
  };
  // The limit lies between 80 and 81 characters: eighty + "x" is refused, while eighty alone is
  // accepted further down.
  const std::string eighty(80, 'e');
  // In the last case " teh " and "teh  " differ only in their outer blanks, so both sides must be
  // trimmed before they are compared. A blank selection is refused even when a usable answer is
  // waiting.
  const TCase cases[] = {
      {false, "teh", "the", "Not an [veltra] document."},
      {true, "  ", "the",
       "Select incorrect text (typo or other textual error) and then Press CTRL-T."},
      {true, eighty + "x", "the", "Please select just the error text."},
      {true, "teh", "", "Please select incorrect text, press CTRL-T"},
      {true, " teh ", "teh  ", "Replacement string must be different than the highlighted error."},
  };
  for (const TCase& c : cases) {
    TTypoHost host;
    host.answers = {c.answer};
    selection.libraryDocument = c.library;
    selection.selected = c.selected;
    selection.selectionLength = static_cast<int>(c.selected.size());
    EXPECT_FALSE(ReportTypo(host.host, selection)) << c.warning;
    // Compares the whole list, so a refused report may give one warning and no second one.
    EXPECT_EQ(host.warnings, TStringArray{c.warning});
  }
  EXPECT_EQ(CountRegValues(kRegTypoList), 0);

  // Eighty characters are accepted; offline the report waits in the queue.
  setenv("VELTRA_SERVER_URL", "http://127.0.0.1:1/", 1);
  // Asked after the address has changed, so that the report below is handled as offline and goes
  // to the queue.
  IsServerReachable(true);
  WriteRegString(kRegRoot, "Data1", ToggleScrambled("A Reader"));
  TTypoHost host;
  host.answers = {"fixed"};
  selection.libraryDocument = true;
  selection.selected = eighty;
  selection.selectionLength = 80;
  EXPECT_TRUE(ReportTypo(host.host, selection));
  EXPECT_EQ(host.information, TStringArray{"Thank you for reporting this error. It will be posted "
                                           "to the librarian next time you are online."});
  // A waiting report takes one value under the key.
  EXPECT_EQ(CountRegValues(kRegTypoList), 1);
  DeleteRegKeyTree(kRegTypoList);
  unsetenv("VELTRA_SERVER_URL");
}

TEST(TypoReports, ReachTheServersFile) {
  TTempDir server;
  MakeFile(server / "English/a.txt", "a");
  TLoopbackLibrarian librarian(server.path(), "quill");
  ASSERT_TRUE(librarian.started);
  setenv("VELTRA_SERVER_URL", librarian.server->BaseUrl().c_str(), 1);
  ASSERT_TRUE(IsServerReachable(true));
  DeleteRegKeyTree(kRegTypoList);
  // Data1 holds the reader's name in scrambled form; the line in typos.txt carries it plain, as
  // uName=A Reader.
  WriteRegString(kRegRoot, "Data1", ToggleScrambled("A Reader"));

  TTypoSelection selection;
  selection.libraryDocument = true;
  selection.libraryName = "English";
  // The error contains the semicolon that also separates the fields of the report, and it arrives
  // unchanged. The outer blanks count towards selectionLength, 1 + 10 + 1 = 12, but are gone from
  // err= in the file.
  selection.selected = " wrong;text ";
  selection.selectionLength = 12;
  selection.context = "wrong;text and what follows";
  selection.caption = "<html><i><b>Book</b></i>";
  TTypoHost host;
  host.answers = {"right text"};
  EXPECT_TRUE(ReportTypo(host.host, selection));
  EXPECT_EQ(host.information, TStringArray{"Thank you for reporting this error. It has been posted "
                                           "to the librarian and will be fixed soon."});
  // After a successful post not even an empty queue key remains.
  EXPECT_FALSE(RegKeyExists(kRegTypoList));
  const std::string typos = ReadWholeFile(server / "typos.txt");
  EXPECT_NE(typos.find("err=wrong;text;rep=right text;desc=;pos=1;lang=English;ref=<html><i><b>"
                       "Book</b></i>;uName=A Reader;sent=wrong;text and what follows"),
            std::string::npos)
      << typos;
  unsetenv("VELTRA_SERVER_URL");
}

TEST(WebLinks, BookSearchAndContact) {
  unsetenv("VELTRA_SERVER_URL");
  const std::string caption = "<html>Jane Austen, <i><b>Pride and Prejudice</b></i>, p. 12";
  // Blanks pass the path encoding unchanged.
  EXPECT_EQ(BookSearchKeywords(caption), "Jane Austen Pride Prejudice");
  // Only the & and ; of the entity are taken out, so "amp" stays behind as a word, while "Upon",
  // "the" and "far" are dropped.
  EXPECT_EQ(BookSearchKeywords("<b>Upon the Hills &amp; far away</b>"), "Hills amp away");
  EXPECT_EQ(SearchBookUrl(caption, "Jane Austen", "Pride and Prejudice", "English"),
            WebProgramUrl() +
                "?action=SearchForBook&language=English&author=Jane Austen&title=Pride and "
                "Prejudice&keywords=Jane Austen Pride Prejudice");
  // For French the author and title have their blanks turned into plus signs, unlike the English
  // address above, and no "<$" may remain in the result.
  const std::string french = SearchBookUrl(caption, "Victor Hugo", "Les Miserables", "French");
  EXPECT_NE(french.find("Victor+Hugo"), std::string::npos) << french;
  EXPECT_NE(french.find("Les+Miserables"), std::string::npos) << french;
  EXPECT_EQ(french.find("<$"), std::string::npos);
  // A blank caption gives no address at all, even though author and title are present.
  EXPECT_EQ(SearchBookUrl("  ", "a", "b", "English"), "");

  const std::string profile = SystemProfile(1280);
  // The profile is a string of upper-case hex digits read in pairs: 20 digits of content and 2 of
  // checksum.
  ASSERT_EQ(profile.size(), 22u);
  EXPECT_EQ(profile.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(profile.substr(6, 2), "00") << "no Windows version here";
  // This pair depends on the argument: 1280 gives 05, 640 gives 01 and 2001 gives 09.
  EXPECT_EQ(profile.substr(18, 2), "05");
  int check = 0;
  // The checksum is the exclusive or of the character codes of the first 20 digits, not of the
  // bytes they spell. Those codes are all below 128, so the result fits in two hex digits.
  for (int i = 0; i < 20; ++i) check ^= profile[i];
  EXPECT_EQ(std::stoi(profile.substr(20, 2), nullptr, 16), check);
  EXPECT_EQ(SystemProfile(640).substr(18, 2), "01");
  EXPECT_EQ(SystemProfile(2001).substr(18, 2), "09");
  EXPECT_EQ(ContactAuthorUrl(profile).find("mailto:"), 0u);
  EXPECT_NE(ContactAuthorUrl(profile).find("?subject=Veltra v. 218 debug key [" + profile + "]"),
            std::string::npos);
}

TEST(OnlineTasks, OneDutyPerTickInOrder) {
  int argc = 1;
  char name[] = "online_tests";
  char* argv[] = {name, nullptr};
  std::unique_ptr<QCoreApplication> app;
  // Qt timers need an application object, and there can be only one per process. It is declared
  // before the tasks so that it outlives them, and after argc and argv because it keeps referring
  // to both.
  if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);

  std::vector<int> ran;
  std::vector<bool> results = {false, false, true, true};
  std::vector<TOnlineDuty> duties;
  // The duties run after this loop has ended, so i is captured by value. The results are captured
  // by reference, which lets the test change the answers later without building new duties.
  for (int i = 0; i < 4; ++i)
    duties.push_back([&, i] {
      ran.push_back(i);
      // vector<bool> hands out a proxy object, and the cast makes the lambda return a real bool.
      return static_cast<bool>(results[i]);
    });
  TOnlineTasks tasks(duties);
  EXPECT_EQ(tasks.Timer().objectName(), "InternetTasks");
  EXPECT_FALSE(tasks.IsRunning()) << "created stopped";
  // Duties 0 and 1 return false and duty 2 returns true, which ends the tick with its index. Duty
  // 3 would also return true but has to wait.
  EXPECT_EQ(tasks.RunOnce(), 2);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(tasks.IsRunning());
  EXPECT_EQ(tasks.Timer().interval(), 30000);
  results = {false, false, false, false};
  ran.clear();
  // With no duty taking the tick all four are tried, and -1 says that none did anything.
  EXPECT_EQ(tasks.RunOnce(), -1);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));

  // A duty that stops the timer for its own work does not leave it stopped.
  TOnlineTasks* self = nullptr;
  // The duty needs the object it is being built into, so it goes through self, which must be set
  // before RunOnce.
  TOnlineTasks stopping({[&] {
    self->SetRunning(false);
    return true;
  }});
  self = &stopping;
  stopping.RunOnce();
  EXPECT_TRUE(stopping.IsRunning());

  // Every reachability test reaches the globe.
  std::vector<bool> globe;
  QObject::connect(&stopping, &TOnlineTasks::serverReachableChanged,
                   [&](bool reachable) { globe.push_back(reachable); });
  setenv("VELTRA_SERVER_URL", "http://127.0.0.1:1/", 1);
  EXPECT_FALSE(IsServerReachable(true));
  // Runs pending events, so that a notice sent through the event loop has arrived before the list
  // is compared.
  QCoreApplication::processEvents();
  EXPECT_EQ(globe, std::vector<bool>{false});
  unsetenv("VELTRA_SERVER_URL");
}
