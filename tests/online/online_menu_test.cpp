// The window's online part without the window: the Resources menu's commands, the timer's
// ticks and the online library choice, against veltra-librarian on the loopback.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <chrono>
#include <cstdlib>

#include "common/files.h"
#include "librarian_child.h"
#include "loopback.h"
#include "raw_peers.h"
#include "test_env.h"
#include "veltra/documents/viewer/html_scroll.h"
#include "veltra/localization/translations.h"
#include "veltra/online/app_update.h"
#include "veltra/online/library_update.h"
#include "veltra/online/online_menu.h"
#include "veltra/online/online_tasks.h"
#include "veltra/online/rpc_client.h"
#include "veltra/online/rpc_codec.h"
#include "veltra/online/typo_reports.h"
#include "veltra/online/web_downloads.h"
#include "veltra/settings/settings_store.h"

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "online_window_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

std::string Doc(const std::string& base, int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += base + " line " + std::to_string(i) + " of a book that is long enough to patch.\n";
  return text;
}

// The window as the menu sees it: what it shows is recorded, questions are answered as told.
struct TFakeWindow {
  TCancelRequests cancel;
  QLabel globe;
  std::string root;
  std::string library = "English";
  QStringList status;
  QStringList warnings;
  QStringList information;
  QStringList answers;  // for askText, in order
  QStringList opened;
  std::function<void(const QString&)> onStatus;
  TOnlineWindow w;

  explicit TFakeWindow(std::string libraryRoot) : root(std::move(libraryRoot)) {
    w.cancel = &cancel;
    w.globe = &globe;
    w.libraryRoot = [this] { return root; };
    w.libraryName = [this] { return library; };
    w.setLibrary = [this](const std::string& name) { library = name; };
    w.boxes.showStatus = [this](const QString& t) {
      status << t;
      if (onStatus) onStatus(t);
    };
    w.boxes.showWarning = [this](const QString& t) { warnings << t; };
    w.boxes.showInformation = [this](const QString& t) { information << t; };
    w.boxes.askYesNo = [](const QString&) { return false; };
    w.boxes.askText = [this](const QString&, const QString&, QString& value) {
      if (answers.isEmpty()) return false;
      value = answers.takeFirst();
      return true;
    };
    w.openUrl = [this](const std::string& url) {
      opened << QString::fromStdString(url);
      return true;
    };
    w.startProgram = [](const std::string&) { return false; };
    w.quit = [] {};
  }
  bool Saw(const QString& part) const {
    for (const QString& t : status)
      if (t.contains(part)) return true;
    return false;
  }
};

class OnlineMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    for (const char* key : {"Downloads", "Available Libraries", "Typo List"})
      DeleteRegKeyTree(std::string(kRegRoot) + "\\" + key);
    for (const char* value : {"English Library Age", "Latest Version", "Last AppVersion Check",
                              "Last Checked For Language List"})
      DeleteRegValue(kRegRoot, value);
    WriteRegString(kRegRoot, "Scramble Key", "cedar");
    WriteRegString(kRegRoot, "Data1", ToggleScrambled("A Reader"));
    MakeFile(server / "librarian.ini", "version=218\n");
  }
  void TearDown() override { unsetenv("VELTRA_SERVER_URL"); }
  // The real server program over the server folder.
  void StartServer() {
    child = std::make_unique<TLibrarianProcess>(server.path(), "cedar");
    ASSERT_FALSE(child->url().empty());
    setenv("VELTRA_SERVER_URL", child->url().c_str(), 1);
  }
  TTempDir server;
  TTempDir program;
  std::string root = program / "Library/";
  std::unique_ptr<TLibrarianProcess> child;
};

TEST_F(OnlineMenuTest, CheckForUpdatesBringsTheLibraryLevelWithItsStatusTexts) {
  const std::string v1 = Doc("changed", 300);
  std::string v2 = v1;
  v2.insert(v2.size() / 2, "A sentence the publisher corrected.\n");
  MakeFile(server / "English/Authors/Changed.txt", v1);
  ASSERT_EQ(SnapshotLibrary(server.path()), 0);
  MakeFile(server / "English/Authors/Changed.txt", v2);
  MakeFile(server / "English/Authors/New.txt", Doc("new", 20));
  MakeFile(root + "English/Authors/Changed.txt", v1);
  SetLibraryTimeStamp(root + "English/Authors/Changed.txt");
  MakeFile(root + "English/Authors/Old.txt", "the server dropped this");
  SetLibraryTimeStamp(root + "English/Authors/Old.txt");
  StartServer();

  TFakeWindow window(root);
  TOnlineMenu menu(window.w);
  menu.Start();
  bool timerStoppedMeanwhile = true;
  bool itemDisabledMeanwhile = true;
  window.onStatus = [&](const QString&) {
    timerStoppedMeanwhile = timerStoppedMeanwhile && !menu.Tasks().IsRunning();
    itemDisabledMeanwhile = itemDisabledMeanwhile && !menu.CheckAction()->isEnabled();
  };
  menu.CheckAction()->trigger();
  QCoreApplication::processEvents();

  EXPECT_EQ(ReadWholeFile(root + "English/Authors/Changed.txt"), v2);
  EXPECT_EQ(ReadWholeFile(root + "English/Authors/New.txt"), Doc("new", 20));
  EXPECT_FALSE(FileExists(root + "English/Authors/Old.txt"));
  EXPECT_FALSE(RegKeyExists(std::string(kRegRoot) + "\\Downloads"));
  const QStringList expected = {
      "Checking for internet connection...",
      "Requesting latest version number...",
      QString::fromStdString("You are using the most recent version of Veltra (v 218). Compiled: " +
                             BuildDateText()),
      "Fetching online library list...",
      "Analyzing your library, 100%",
      "Found 1 new document online.",
      " Downloading 1 of 1",
      "Completed download of 1 new document.",
  };
  for (const QString& text : expected) EXPECT_TRUE(window.Saw(text)) << text.toStdString();
  EXPECT_TRUE(window.warnings.isEmpty()) << window.warnings.join('|').toStdString();
  // The timer and the item were held for the command and given back their state.
  EXPECT_TRUE(timerStoppedMeanwhile);
  EXPECT_TRUE(itemDisabledMeanwhile);
  EXPECT_TRUE(menu.Tasks().IsRunning());
  EXPECT_TRUE(menu.CheckAction()->isEnabled());
  // The server answered: the globe shows.
  EXPECT_FALSE(window.globe.isHidden());

  // A stopped timer stays stopped after the command.
  menu.Stop();
  menu.CheckForUpdates();
  EXPECT_FALSE(menu.Tasks().IsRunning());
  EXPECT_TRUE(window.information.contains("Your library appears up-to-date."));
}

TEST_F(OnlineMenuTest, EscReachesTheUpdateThroughTheWindowsCancelRequests) {
  for (int i = 0; i < 30; ++i)
    MakeFile(server / ("English/Book " + std::to_string(i) + ".txt"), Doc("b", 5));
  MakeFile(server / "English/library.ini", "age=7\n");
  MakeFolders(root + "English");
  StartServer();

  TFakeWindow window(root);
  TOnlineMenu menu(window.w);
  // An Esc of some earlier search left the request set: the command is not stopped by it.
  window.cancel.CancelWork();
  int analysed = 0;
  window.onStatus = [&](const QString& t) {
    if (t.startsWith("Analyzing your library") && ++analysed == 3) window.cancel.CancelWork();
  };
  menu.CheckForUpdates();
  EXPECT_EQ(analysed, 3);
  EXPECT_FALSE(RegKeyExists(kRegDownloadList));
  EXPECT_EQ(FilesByExtension(root + "English/", ".txt").size(), 0u);
  EXPECT_EQ(ReadRegInteger(kRegRoot, "English Library Age", -1), -1);
  EXPECT_TRUE(window.warnings.isEmpty());

  // Closing, too, stops the download queue between documents and keeps what is left.
  window.onStatus = [&](const QString& t) {
    if (t.startsWith(" Downloading 2 of 30")) window.cancel.closing = true;
  };
  menu.CheckForUpdates();
  EXPECT_LE(FilesByExtension(root + "English/", ".txt").size(), 2u);
  EXPECT_GE(ReadRegList(kRegDownloadList).size(), 28u);
}

TEST_F(OnlineMenuTest, TheWindowsStopRequestEndsTheRunningCallAndNoLaterOne) {
  TFaultServer peer;
  TFakeWindow window(root);
  TOnlineMenu menu(window.w);
  const TOnlineHost& host = menu.Host();
  {
    const TOnlineStops::TRun run = host.StartWork();
    TlxRPCClient call(peer.Url("/stall"), LibraryProgressHandler(host), "quill", host.StopToken());
    // Esc while the answer trickles in: the call's wait handles the window's events.
    QTimer::singleShot(300, [&] { window.cancel.CancelWork(); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(call.CallRemote("op", {"nul"}, {0}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(call.LastError, "Canceled Action");
    EXPECT_TRUE(window.status.join("\n").contains("Cancelling task."));
    const TOnlineStops::TRun inner = host.StartWork();
    EXPECT_TRUE(host.Cancelled()) << "work begun inside stopped work is stopped as well";
  }
  // The next piece of work has a stop source of its own, which that request never reached.
  peer.SetBody("abc[-891568579:ok][rpc]");
  const TOnlineStops::TRun run = host.StartWork();
  TlxRPCClient call(peer.Url("/fixed"), LibraryProgressHandler(host), "quill", host.StopToken());
  EXPECT_TRUE(call.CallRemote("op", {"nul"}, {0}));
  EXPECT_EQ(call.ResultText, "abc");
}

TEST_F(OnlineMenuTest, TypoReportFromTheViewReachesTheServersFile) {
  MakeFile(server / "English/a.txt", "a");
  StartServer();
  const std::string book = root + "English/Author/Book.txt";
  std::string text = "It was the best of tymes, it was the worst of times.\n";
  text += std::string(200, 'x') + "\n";
  MakeFile(book, text);
  SetLibraryTimeStamp(book);

  TlxHTMLScroll viewer;
  ASSERT_TRUE(viewer.ShowDocument(book));
  TFakeWindow window(root);
  window.w.viewer = &viewer;
  window.w.titleLine = [] { return QStringLiteral("<b>Book</b>, p. 3"); };
  TOnlineMenu menu(window.w);

  auto select = [&](const QString& what, int length) {
    QTextCursor c = viewer.document()->find(what);
    ASSERT_FALSE(c.isNull()) << what.toStdString();
    // Made from right to left, as a reader may drag.
    const int start = c.selectionStart();
    c.setPosition(start + length);
    c.setPosition(start, QTextCursor::KeepAnchor);
    viewer.setTextCursor(c);
  };

  // The 80-character rule counts the selection, whichever way it was made.
  select("xxxx", 81);
  window.answers = {"y"};
  EXPECT_FALSE(menu.ReportTypo());
  EXPECT_EQ(window.warnings, QStringList{"Please select just the error text."});
  EXPECT_EQ(window.answers.size(), 1);  // nothing was asked

  select("tymes", 5);
  window.answers = {"times"};
  window.information.clear();
  EXPECT_TRUE(menu.TypoAction()->isEnabled());
  menu.TypoAction()->trigger();
  EXPECT_EQ(window.information, QStringList{"Thank you for reporting this error. It has been "
                                            "posted to the librarian and will be fixed soon."});
  EXPECT_EQ(viewer.textCursor().selectedText(), "tymes");  // the reader's selection stays
  const std::string typos = ReadWholeFile(server / "typos.txt");
  // The line break came as CR LF; the server's file keeps one report a line with blanks.
  const std::string context = "tymes, it was the worst of times.  " + std::string(66, 'x');
  EXPECT_NE(typos.find("err=tymes;rep=times;desc=;pos=1;lang=English;ref=<b>Book</b>, p. 3;"
                       "uName=A Reader;sent=" +
                       context),
            std::string::npos)
      << typos;
  EXPECT_EQ(typos.find(context + "x"), std::string::npos);  // 100 characters, no more

  // Searching for the book: the server's page for an English book.
  menu.SearchBookAction()->trigger();
  ASSERT_EQ(window.opened.size(), 1);
  EXPECT_TRUE(
      window.opened[0].contains("?action=SearchForBook&language=English&author=Author&"
                                "title=Book&keywords=Book"))
      << window.opened[0].toStdString();
}

TEST_F(OnlineMenuTest, ChoosingAnOnlineLibraryCreatesSelectsAndUpdatesIt) {
  MakeFile(server / "English/a.txt", "a");
  MakeFile(server / "French/Auteur/Livre.txt", Doc("livre", 10));
  StartServer();
  TFakeWindow window(root);
  TOnlineMenu menu(window.w);

  // A name that would leave the library root is no library.
  EXPECT_FALSE(menu.ChooseOnlineLibrary("../French"));
  EXPECT_FALSE(FolderExists(program / "French"));
  EXPECT_EQ(window.library, "English");

  EXPECT_TRUE(menu.ChooseOnlineLibrary("French"));
  EXPECT_EQ(window.library, "French");
  EXPECT_EQ(ReadWholeFile(root + "French/Auteur/Livre.txt"), Doc("livre", 10));
  EXPECT_TRUE(IsLibraryDocument(root + "French/Auteur/Livre.txt"));
  EXPECT_TRUE(window.Saw("Completed download of 1 new document."));
}

TEST_F(OnlineMenuTest, TicksDoOneDutyEachAndTheGlobeFollowsTheServer) {
  MakeFile(server / "English/a.txt", "a");
  StartServer();
  TFakeWindow window(root);
  int librariesChanged = 0;
  window.w.librariesChanged = [&] { ++librariesChanged; };
  TOnlineMenu menu(window.w);
  EXPECT_EQ(menu.Tasks().Timer().interval(), 30000);
  EXPECT_FALSE(menu.Tasks().IsRunning());  // the start-up tasks start it
  menu.Start();
  EXPECT_TRUE(menu.Tasks().IsRunning());

  // A report waiting from an offline moment, and (below) a stop left over from an Esc.
  TStringArray typos = {Base64Encode("err=a;rep=b;desc=;pos=1;lang=English;ref=;uName=R;sent=a")};
  WriteRegList(kRegTypoList, typos);
  // First the list of libraries (never fetched), then the report, one duty a tick.
  EXPECT_EQ(menu.Tasks().RunOnce(), 1);
  EXPECT_TRUE(RegKeyExists(std::string(kRegRoot) + "\\Available Libraries"));
  // The Language menu learns of the list (it shows once there is a library to offer).
  EXPECT_GE(librariesChanged, 1);
  EXPECT_TRUE(RegKeyExists(kRegTypoList));
  window.cancel.CancelWork();
  EXPECT_EQ(menu.Tasks().RunOnce(), 3);
  EXPECT_FALSE(RegKeyExists(kRegTypoList));
  EXPECT_NE(ReadWholeFile(server / "typos.txt").find("err=a;rep=b"), std::string::npos);
  EXPECT_EQ(menu.Tasks().RunOnce(), -1);
  EXPECT_TRUE(menu.Tasks().IsRunning());
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.globe.isHidden());

  // The server gone: a forced test hides the globe.
  child.reset();
  EXPECT_FALSE(IsServerReachable(true));
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.globe.isHidden());
}

// A server that sends what it should not: the reader is told what went wrong in the
// interface's language, also where the message carries a size.
TEST_F(OnlineMenuTest, ANamedFailureSpeaksTheInterfacesLanguage) {
  TRawPeer hostile(true);
  setenv("VELTRA_SERVER_URL", hostile.BaseUrl().c_str(), 1);
  TlxTranslations& table = Translations();
  ASSERT_TRUE(table.LoadTranslations("strings"));
  struct TCase {
    const char* language;
    int codePage;
    std::string answer;
    const char* expected;  // UTF-8
  };
  const TCase cases[] = {
      {"French", 1252, "abc[12345:ok][rpc]",
       "La réponse du serveur était corrompue (valeur de contrôle)."},
      // More than a ping may bring back.
      {"French", 1252, std::string(100 * 1024, 'x'), "La réponse dépassait 64 Kio."},
      {"Russian", 1251, "abc[12345:ok][rpc]", "Ответ сервера повреждён (контрольное значение)."},
      {"German", 1252, FrameRpcError("Bibliothek\x1b[31m unbekannt"),
       "Der Server konnte nicht antworten: Bibliothek [31m unbekannt"},
      // The server speaks UTF-8; bytes that are not UTF-8 are read in the code page.
      {"German", 1252,
       FrameRpcError("B\xC3\xBC"
                     "cher [code] fehlen"),
       "Der Server konnte nicht antworten: Bücher [code] fehlen"},
      {"German", 1252, FrameRpcError("Caf\xE9 geschlossen"),
       "Der Server konnte nicht antworten: Café geschlossen"},
      // The server's words are its own, not texts of the translation table.
      {"German", 1252, FrameRpcError("Bookshelves/n[veltra]"),
       "Der Server konnte nicht antworten: Bookshelves/n[veltra]"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.language + std::string(": ") + c.expected);
    hostile.SetBody(c.answer);
    table.SelectLanguage(c.language);
    table.SetLibraryCodePage(c.codePage);
    TFakeWindow window(root);
    window.library = c.language;
    // "No internet detected, are you sure ...?" Yes: the command goes on to say why.
    window.w.boxes.askYesNo = [](const QString&) { return true; };
    TOnlineMenu menu(window.w);
    menu.CheckForUpdates();
    EXPECT_EQ(window.warnings, QStringList{QString::fromUtf8(c.expected)});
  }
  table.SelectLanguage("English");
  table.SetLibraryCodePage(1252);
}

// Esc while the command's reachability test waits on a server that never answers.
TEST_F(OnlineMenuTest, EscEndsTheReachabilityTestOfACommand) {
  TRawPeer silent(false);
  setenv("VELTRA_SERVER_URL", silent.BaseUrl().c_str(), 1);
  TFakeWindow window(root);
  int questions = 0;
  window.w.boxes.askYesNo = [&](const QString&) { return ++questions, true; };
  TOnlineMenu menu(window.w);
  QTimer::singleShot(300, [&] { window.cancel.CancelWork(); });
  const auto start = std::chrono::steady_clock::now();
  menu.CheckForUpdates();
  // The ping's own limit is five seconds without an answer, and it is tried twice.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(questions, 0);
  EXPECT_TRUE(window.warnings.isEmpty()) << window.warnings.join('|').toStdString();
  EXPECT_FALSE(window.Saw("Fetching online library list..."));
}

TEST_F(OnlineMenuTest, WebLinksOpenTheirAddresses) {
  TFakeWindow window(root);
  window.w.screenWidth = [] { return 1280; };
  TOnlineMenu menu(window.w);
  menu.ContactAction()->trigger();
  ASSERT_EQ(window.opened.size(), 1);
  EXPECT_TRUE(window.opened[0].startsWith("mailto:"));
  EXPECT_TRUE(window.opened[0].contains("?subject=Veltra v. 218 debug key ["));
  const std::string profile = SystemProfile(1280);
  EXPECT_TRUE(window.opened[0].endsWith(QString::fromStdString(profile + "]")));
  menu.ViewReportedErrors();
  EXPECT_EQ(window.opened.value(1).toStdString(), ReportedErrorsUrl());
}

}  // namespace
