/*
 * Runs the main window as a whole and compares what the user would see with what ends up in the
 * settings store, the library folder and the book index. The fixture clears the stored settings,
 * the data folder and the library folder before a test, so state from one window reaches another
 * only inside a single test. A test first writes the files and settings a start should find, then
 * creates the window, sends it keys, events or menu actions, and reads the result back. Work that
 * finishes in the event loop or in the background is awaited with a time limit. Tests that search
 * wait for the setup timer to go idle first when a later start-up task could stop their search or
 * conversion.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <csignal>
#include <filesystem>

#include <QScreen>
#include <cmath>
#include "books/books_payload.h"
#include "common/bzip.h"
#include "common/checksums.h"
#include "common/files.h"
#include "common/program_folder.h"
#include "qt_app.h"
#include "veltra/documents/conversion.h"
#include "veltra/documents/document_pane.h"
#include "veltra/documents/viewer/html_scroll.h"
#include "veltra/engine/query.h"
#include "veltra/library/library_view.h"
#include "veltra/search/book_index.h"
#include "veltra/search/results_view.h"
#include "veltra/search/search_panel.h"
#include "veltra/search/search_run.h"
#include "veltra/shell/app_state.h"
#include "veltra/shell/dialogs.h"
#include "veltra/shell/instances.h"
#include "veltra/shell/main_form.h"
#include "veltra/widgets/focus_ring.h"
#include "veltra/widgets/gradient_panel.h"
#include "veltra/widgets/hover_link.h"

#include "fixture_library.h"
#include "test_env.h"
#include "veltra/localization/translations.h"
#include "veltra/settings/settings_store.h"
#include "veltra/shell/veltra_app.h"

namespace {

// Key of the window placement. The tests read and write Left, Top, Width, Height and Maximized
// here directly, so they check the stored form and not only a round trip through the window.
const std::string kForms = std::string(kRegRoot) + "\\Forms\\mainform";

// Every window starts from an empty settings store and program folder.
class MainFormTest : public ::testing::Test {
 protected:
  // The application object comes first because Qt widgets cannot be created without one. Only then
  // are the settings tree and the two folders emptied.
  void SetUp() override {
    TestApp();
    DeleteRegKeyTree(kRegRoot);
    // With an error code the removal reports a failure instead of throwing, and a folder that was
    // not there to begin with is no failure at all.
    std::error_code ec;
    std::filesystem::remove_all(ProgramFolder() + "data", ec);
    std::filesystem::remove_all(ProgramFolder() + "Library", ec);
  }

  // A window as a start makes it: created, shown, first show done.
  static std::unique_ptr<Tmainform> Start(const QStringList& args = {}) {
    // The caller owns the window, so it is destroyed at the end of the test or of an inner scope.
    // Tests that check a restored placement build a Tmainform themselves, since the resize below
    // replaces the stored size.
    auto form = std::make_unique<Tmainform>(args);
    form->resize(780, 560);  // the offscreen screen is 800 x 600
    form->show();
    form->activateWindow();
    // EXPECT and not ASSERT: the fatal macros return without a value and do not compile in a
    // function that returns something.
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    return form;
  }
};

// A bookshelf with a text and a word-processor file, and a stand-in for the word processor
// that says who it is and then takes far too long. Returns the file it writes its number to.
std::string ShelfWithASlowConversion() {
  // Files and settings are all written before the window exists, so callers must call this before
  // Start. The script's shell writes its own process number and then sleeps for 30 seconds, longer
  // than the callers' waits. A search that ends within 3 seconds of Esc therefore cannot have
  // ended because the converter finished by itself.
  const std::string shelf = ProgramFolder() + "Library/English/Shelf/";
  MakeFile(shelf + "a.txt", "A sentence of love.\r\n");
  MakeFile(shelf + "slow.doc", "Love in a document.");
  const std::string pidFile = ProgramFolder() + "converter.pid";
  const std::string converter = MakeFile(ProgramFolder() + "slow-soffice",
                                         "#!/bin/sh\necho $$ > '" + pidFile + "'\nsleep 30\n");
  // Without the execute right the script could not be started as a program.
  std::filesystem::permissions(converter, std::filesystem::perms::owner_all);
  WriteRegString(kRegOptions, kRegConverterCommand, converter);
  // Brings the word-processor file into the search; with conversion off no converter would be
  // needed and no number written.
  WriteRegBool(kRegOptions, "Convert Texts", true);
  return pidFile;
}

QString LabelText(QWidget* link) {
  // The cast is unchecked, so only pass widgets that really are THoverLinks. The pane hands them
  // out as plain QWidgets.
  return static_cast<THoverLink*>(link)->Text();
}

}  // namespace

// With an empty store the counter goes from 0 to 1, and it must be stored while the window is
// still open, not only at close. No library is stored either, so the expected one is the English
// folder below the program folder.
TEST_F(MainFormTest, FirstStartCountsOneAndOpensTheFirstHelpPage) {
  auto form = Start();
  EXPECT_EQ(ReadRegInteger(kRegRoot, "LaunchCount", 0), 1);
  EXPECT_EQ(form->LaunchCount(), 1);
  EXPECT_TRUE(form->FirstShowDone());
  EXPECT_EQ(FileNameOf(form->Viewer()->BasePath()), "Getting Started.htm");
  EXPECT_TRUE(form->Viewer()->toPlainText().contains("Getting Started"));
  EXPECT_EQ(form->objectName(), "mainform");
  EXPECT_EQ(form->windowTitle(), "Veltra Research Library");
  EXPECT_EQ(form->CurrentLibrary(), ProgramFolder() + "Library/English/");
}

// A second index object opened on the library's own path sees what the window writes. "love"
// occurs in a.txt but not in b.txt, so once both are indexed exactly one of the two can be
// skipped, and it must not be a.txt.
TEST_F(MainFormTest, StartUpBringsTheLibraryIndexUpToDateInTheBackground) {
  const std::string shelf = ProgramFolder() + "Library/English/Shelf/";
  const TStringArray books = {MakeFile(shelf + "a.txt", "A sentence of love.\r\n"),
                              MakeFile(shelf + "b.txt", "A sentence of hope.\r\n")};
  auto form = Start();
  TBookIndex index(TBookIndex::PathForLibrary("English"), WesternCaseTable());
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        // Prepared again on each poll, because the window is still writing the index in the
        // background while this loop waits.
        index.Prepare(ParseQuery("love", TLanguageProfile::English()));
        return index.SkippableCount(books) == 1 && !index.MaySkip(books[0]);
      },
      20000));
}

// A bookshelf dropped on the window and the copies a search made join the index without a
// restart.
TEST_F(MainFormTest, ChangesToTheLibraryBringTheIndexUpToDate) {
  // None of the texts watched here contains "love", so MaySkip turning true for one of them is the
  // sign that it has been indexed. A book the index does not know yet cannot be skipped.
  const std::string shelf = ProgramFolder() + "Library/English/Shelf/";
  MakeFile(shelf + "a.txt", "A sentence of love.\r\n");
  // The two escaped bytes are é in UTF-8. This makes the book one that the search reads through a
  // copy, which the last part of the test needs.
  const std::string utf8 = MakeFile(shelf + "u.txt", "Caf\xC3\xA9 and hope.\r\n");
  TTempDir elsewhere;
  const std::string dropped = MakeFile(elsewhere / "Far/x.txt", "A sentence of hope.\r\n");
  auto form = Start();
  TBookIndex index(TBookIndex::PathForLibrary("English"), WesternCaseTable());
  auto skips = [&](const std::string& book) {
    index.Prepare(ParseQuery("love", TLanguageProfile::English()));
    return index.MaySkip(book);
  };
  // Let the start-up indexing get this far before anything changes, so that a later change in the
  // index can be put down to the drop or to the search.
  ASSERT_TRUE(QTest::qWaitFor([&] { return skips(utf8); }, 20000));
  EXPECT_FALSE(skips(dropped));

  // As a drop reaches the window: Qt hands it on only while a drag is under way.
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(elsewhere / "Far"))});
  // The event keeps only a pointer to the mime data, so mime must outlive it.
  QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  auto* dropTarget = form->findChild<TFileDrop*>();
  ASSERT_NE(dropTarget, nullptr);
  // Going through QObject reaches eventFilter as a public member; being virtual, the call still
  // runs the drop target's own handling.
  static_cast<QObject*>(dropTarget)->eventFilter(form.get(), &drop);
  // The drop leaves a link in the library instead of moving the books, which is why the index is
  // then asked about the file at its old place outside the library.
  ASSERT_TRUE(FileExists(ProgramFolder() + "Library/English/Far.lnk"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return skips(dropped); }, 20000));

  // The search reads the UTF-8 book through a copy it makes; then the copy is indexed.
  form->SearchBox()->setEditText("love");
  QTest::keyClick(form->SearchBox()->lineEdit(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->SearchPanel()->Running(); }, 20000));
  // Maps the book to the copy now standing in for it. A path equal to the original would mean that
  // no copy was made, and the wait below would then prove nothing, as the original is already in
  // the index.
  const TStringArray copy = WithCurrentCopies({utf8}, "English");
  ASSERT_EQ(copy.size(), 1u);
  ASSERT_NE(copy[0], utf8);
  EXPECT_TRUE(QTest::qWaitFor([&] { return skips(copy[0]); }, 20000));
}

// The stored 5 becomes 6 during the start. An empty base path shows that the text in the viewer
// did not come from a document file.
TEST_F(MainFormTest, SixthStartShowsAQuotation) {
  WriteRegInteger(kRegRoot, "LaunchCount", 5);
  auto form = Start();
  EXPECT_EQ(form->LaunchCount(), 6);
  EXPECT_TRUE(form->Viewer()->BasePath().empty());
  const QString text = form->Viewer()->toPlainText();
  EXPECT_TRUE(text.contains("Veltra 218")) << text.toStdString();
  EXPECT_FALSE(text.contains("Getting Started"));
  EXPECT_FALSE(form->DocumentPane()->PurchaseLink()->isVisible());  // no document shown

  // The Help key opens the first help page wherever the focus is.
  QTest::keyClick(form->SearchBox()->lineEdit(), Qt::Key_Help);
  EXPECT_EQ(FileNameOf(form->Viewer()->BasePath()), "Getting Started.htm");
}

// Three windows in a row share the stored placement. The first saves normal bounds, the second
// restores them and is closed maximized, and the third must come up maximized while still knowing
// the 700 by 460 it returns to.
TEST_F(MainFormTest, PlacementIsSavedAndRestoredAndMaximizedKeepsTheNormalBounds) {
  {
    auto form = Start();
    form->move(100, 120);
    form->resize(700, 460);
    // Lets the move and resize reach the window before closing stores its bounds.
    QCoreApplication::processEvents();
    form->close();
  }
  EXPECT_EQ(ReadRegInteger(kForms, "Left", -1), 100);
  EXPECT_EQ(ReadRegInteger(kForms, "Top", -1), 120);
  EXPECT_EQ(ReadRegInteger(kForms, "Width", -1), 700);
  EXPECT_EQ(ReadRegInteger(kForms, "Height", -1), 460);
  // The default is the opposite of the expected value, so a value that was not written fails the
  // check. The -1 defaults above serve the same end.
  EXPECT_FALSE(ReadRegBool(kForms, "Maximized", true));
  {
    // Built without Start, whose resize to 780 by 560 would hide whether the stored size was
    // restored.
    Tmainform form;
    EXPECT_EQ(form.pos(), QPoint(100, 120));
    EXPECT_EQ(form.size(), QSize(700, 460));
    form.showMaximized();
    QCoreApplication::processEvents();
    ASSERT_TRUE(form.isMaximized());
    form.close();
  }
  EXPECT_TRUE(ReadRegBool(kForms, "Maximized", false));
  EXPECT_EQ(ReadRegInteger(kForms, "Width", -1), 700);  // the normal bounds stay stored
  // Not shown at all: the maximized state and the normal bounds must already be set by the
  // constructor.
  Tmainform form;
  EXPECT_TRUE(form.windowState() & Qt::WindowMaximized);
  EXPECT_EQ(form.normalGeometry().size(), QSize(700, 460));
}

// On an 800 by 600 screen three quarters are 600 by 450. The width is below the minimum of 656 and
// is raised to it, while the height of 450 is above 420 and stays, so the first window should be
// 656 by 450 and centred.
TEST_F(MainFormTest, FirstStartCentresThreeQuartersOfTheScreenButNeverBelowAReadableMinimum) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // Guards the premise: on a wider screen the three quarters would win and the width of 656
  // expected below would be wrong.
  ASSERT_LT(area.width() * 3 / 4, 656);  // the offscreen screen is small
  {
    Tmainform form;
    EXPECT_EQ(form.size(), QSize(656, area.height() * 3 / 4));
    EXPECT_EQ(form.geometry().center(), area.center());
    EXPECT_EQ(form.minimumSize(), QSize(656, 420));
    // Both sides are under the minimum, so Qt raises the size to 656 by 420.
    form.resize(300, 200);
    EXPECT_EQ(form.size(), QSize(656, 420));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The search panel takes a third of the window until the reader drags it.
    EXPECT_NEAR(form.SearchPanel()->width(), form.width() / 3, 2);
    form.close();
  }
  // A placement stored on a screen that has gone comes back onto this one, whole.
  WriteRegInteger(kForms, "Left", 3000);
  WriteRegInteger(kForms, "Top", 40);
  WriteRegInteger(kForms, "Width", 700);
  WriteRegInteger(kForms, "Height", 5000);
  // The width of 700 fits and is kept, and 5000 is cut to the height of the screen area. A window
  // as tall as the area can only lie inside it when its top is the area's top, so the stored Top
  // of 40 has to give way as well as the Left of 3000.
  Tmainform form;
  EXPECT_TRUE(area.contains(form.geometry())) << form.geometry().x() << "," << form.geometry().y();
  EXPECT_EQ(form.size(), QSize(700, area.height()));
}

TEST_F(MainFormTest, CloseSavesTheState) {
  auto form = Start();
  // Stands in for online work in progress: it registers with the window's stops, and its token
  // shows whether closing asked such work to end.
  const TOnlineStops::TRun online(&form->CancelRequests().online);
  form->CloseWindow();
  EXPECT_TRUE(form->CancelRequests().closing);
  EXPECT_TRUE(online.Token().stop_requested());
  EXPECT_EQ(ReadRegString(kRegRoot, "Current Library", ""), ProgramFolder() + "Library/English/");
  EXPECT_EQ(ReadRegString(kRegRoot, "Base_Lib", ""), ProgramFolder() + "Library/");
  EXPECT_EQ(ReadRegString(kRegRoot, "App_Path", ""), ProgramFilePath());
  // The panel's width is stored on closing even though nobody dragged the splitter.
  EXPECT_EQ(ReadRegInteger(kRegRoot, "Search Panel Width", 0), form->SearchPanel()->width());
}

// Gives the removal something to remove first: settings, a help page in the data folder and a log
// named after the program file. The switch must end with exit code 0.
TEST_F(MainFormTest, RemovalSwitchShowsNoWindowAndRemovesEverything) {
  WriteRegInteger(kRegRoot, "LaunchCount", 7);
  MakeFile(ProgramFolder() + "data/help/Getting Started.htm", "x");
  const std::string log = ProgramFolder() + FileNameOf(ProgramFilePath()) + ".log";
  MakeFile(log, "x");
  EXPECT_EQ(RunVeltra(TestApp(), {"/u"}), 0);
  EXPECT_FALSE(RegKeyExists(kRegRoot));
  EXPECT_FALSE(FolderExists(ProgramFolder() + "data"));
  EXPECT_FALSE(FileExists(log));
  // Windows of the application that exist but are hidden are allowed; a visible one is not.
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible());
}

// The counterpart of a normal close: the window goes away and cancels its work, but writes no
// state, so the current library reads back as the default "none".
TEST_F(MainFormTest, AnotherInstanceCanAskTheWindowToCloseWithoutSaving) {
  auto form = Start();
  ASSERT_TRUE(form->isVisible());
  EXPECT_EQ(CloseOtherInstances(kInstanceCloseRequest), 1);
  // The request reaches the window through the event loop, hence a wait instead of a direct check.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 3000));
  EXPECT_TRUE(form->CancelRequests().closing);
  EXPECT_EQ(ReadRegString(kRegRoot, "Current Library", "none"), "none");
}

// Walks one window through several libraries and checks after each change that its own texts, Qt's
// texts and the logo follow. The order matters, as each step relies on the language the previous
// one left.
TEST_F(MainFormTest, InterfaceTextsFollowTheLibraryLanguage) {
  // A library is chosen only when its folder is there.
  for (const char* name : {"English", "French", "Swedish", "Portuguese"})
    MakeFolders(ProgramFolder() + "Library/" + name + "/");
  auto form = Start();
  EXPECT_EQ(LabelText(form->BookshelvesLink()), "Bookshelves ");
  EXPECT_EQ(form->LibraryLabel()->text(), "English Library");
  // The hidden command of the File menu too: screen readers list it.
  QMenu* file = form->menuBar()->actions().at(0)->menu();
  // Reads the menu anew on each call and returns the text of the first invisible command, or an
  // empty string if there is none.
  const auto hiddenItem = [file] {
    for (QAction* a : file->actions())
      if (!a->isVisible()) return a->text();
    return QString();
  };
  EXPECT_EQ(hiddenItem(), "Jump to Reference");

  form->SetLibrary(ProgramFolder() + "Library/French/");
  EXPECT_EQ(LabelText(form->BookshelvesLink()), QString::fromUtf8("Étagères "));
  EXPECT_EQ(hiddenItem(), QString::fromUtf8("Aller à la référence"));
  EXPECT_EQ(form->windowTitle(), QString::fromUtf8("Bibliothèque de recherche Veltra"));
  // Qt's own dialogs and buttons follow, from the system's Qt translations.
  const auto cancelText = [] {
    QDialogButtonBox box(QDialogButtonBox::Cancel);
    return box.button(QDialogButtonBox::Cancel)->text();
  };
  EXPECT_EQ(cancelText(), "Annuler");
  EXPECT_EQ(QFileDialog().labelText(QFileDialog::LookIn), "Voir dans :");

  // No Swedish texts exist: English shows.
  form->SetLibrary(ProgramFolder() + "Library/Swedish/");
  EXPECT_EQ(LabelText(form->BookshelvesLink()), "Bookshelves ");
  EXPECT_EQ(cancelText(), "Cancel");

  // Portuguese has no logo of its own and borrows the Italian one.
  form->SetLibrary(ProgramFolder() + "Library/Portuguese/");
  const QImage shown = form->LogoImage()->pixmap().toImage();
  const QImage italian = LibraryLogo("Italian", ProgramFolder() + "Library/Italian/");
  // Two null images compare equal, so a logo that failed to load would let the comparison below
  // pass.
  ASSERT_FALSE(italian.isNull());
  // QImage equality also compares the pixel format, so both sides are brought to one format and
  // only the picture decides.
  EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32),
            italian.convertToFormat(QImage::Format_ARGB32));
  EXPECT_NE(shown.convertToFormat(QImage::Format_ARGB32),
            LibraryLogo("English", ProgramFolder() + "Library/English/")
                .convertToFormat(QImage::Format_ARGB32));

  // "English-only Interface" brings English back and is stored.
  form->SetLibrary(ProgramFolder() + "Library/French/");
  QMenu* languages = form->menuBar()->actions().at(2)->menu();
  // Gives the menu its chance to prepare its items without opening it on the screen.
  emit languages->aboutToShow();
  QAction* englishOnly = nullptr;
  // The interface is French at this point, so the item has to be found by its translated text.
  for (QAction* a : languages->actions())
    if (a->text() == Translate("English-only Interface")) englishOnly = a;
  ASSERT_NE(englishOnly, nullptr);
  englishOnly->trigger();
  EXPECT_EQ(LabelText(form->BookshelvesLink()), "Bookshelves ");
  EXPECT_EQ(cancelText(), "Cancel");
  EXPECT_TRUE(ReadRegBool(kRegOptions, "English Only UI", false));
  // The second trigger switches the option off again, and the French of the current library
  // returns without another SetLibrary.
  englishOnly->trigger();
  EXPECT_EQ(LabelText(form->BookshelvesLink()), QString::fromUtf8("Étagères "));
  EXPECT_EQ(cancelText(), "Annuler");
}

// Plays a drag on the splitter handle with hand-made press, move and release events. The width
// must be stored by the drag itself, since the window is not closed before the setting is read.
TEST_F(MainFormTest, SplitterDragStopsAtTheMinimumAndStoresIt) {
  auto form = Start();
  const int minimum = form->SearchPanelMinimumWidth();
  ASSERT_GT(minimum, 100);
  EXPECT_EQ(form->SearchPanel()->minimumWidth(), minimum);
  QWidget* handle = form->Splitter()->handle(1);
  const QPoint grip = handle->rect().center();
  // Aims far below the minimum. With a panel 260 wide the pointer goes 250 to the left, which
  // would leave about 10, so the drag has to stop at the minimum.
  const QPoint to = grip - QPoint(form->SearchPanel()->width() - 10, 0);
  QMouseEvent press(QEvent::MouseButtonPress, grip, handle->mapToGlobal(grip), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  // A move event names no button of its own; the left button appears only among the buttons held
  // down, and that is what makes it a drag.
  QMouseEvent move(QEvent::MouseMove, to, handle->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, to, handle->mapToGlobal(to), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &press);
  QApplication::sendEvent(handle, &move);
  QApplication::sendEvent(handle, &release);
  QCoreApplication::processEvents();
  EXPECT_EQ(form->SearchPanel()->width(), minimum);
  EXPECT_EQ(ReadRegInteger(kRegRoot, "Search Panel Width", 0), minimum);
}

TEST_F(MainFormTest, HidingTheSearchPanelShowsItsButtonAndMovesThePreviousButton) {
  auto form = Start();
  // The shortcut is tried from the document, so it has to work without the focus in the search
  // panel.
  form->Viewer()->setFocus();
  EXPECT_FALSE(form->DocumentPane()->ShowSearchPanelLink()->isVisible());
  EXPECT_EQ(form->DocumentPane()->PreviousHitButton()->x(), 5);
  QTest::keyClick(form->Viewer(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_FALSE(form->SearchPanel()->isVisible());
  EXPECT_TRUE(form->DocumentPane()->ShowSearchPanelLink()->isVisible());
  // QRect::right() is the last pixel inside, so 1 is added to get the first one after the link,
  // then a gap of 35. A link from x 0 with a width of 100 ends at 99 and puts the button at 135.
  EXPECT_EQ(form->DocumentPane()->PreviousHitButton()->x(),
            form->DocumentPane()->ShowSearchPanelLink()->geometry().right() + 1 + 35);
  static_cast<THoverLink*>(form->DocumentPane()->ShowSearchPanelLink())->Button()->click();
  EXPECT_TRUE(form->SearchPanel()->isVisible());
  EXPECT_EQ(form->DocumentPane()->PreviousHitButton()->x(), 5);
}

TEST_F(MainFormTest, ScreenReadersHearTheHitCount) {
  auto form = Start();
  QLabel* counter = form->DocumentPane()->HitCounter();
  EXPECT_EQ(counter->accessibleName(), "Found Sentence");
  // The doubled blanks of the visible counter are reduced to single ones in the accessible name,
  // and an empty counter leaves just the plain name without a colon.
  form->DocumentPane()->SetHitCounter("6  of  197");
  EXPECT_EQ(counter->accessibleName(), "Found Sentence: 6 of 197");
  form->DocumentPane()->SetHitCounter(QString());
  EXPECT_EQ(counter->accessibleName(), "Found Sentence");
}

TEST_F(MainFormTest, EscInTheWindowStopsTheRunningSearchAndOnlineWork) {
  const std::string pidFile = ShelfWithASlowConversion();
  auto form = Start();
  // The start-up tasks stop whatever runs, so a search begun before them could end without Esc.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->SetupTimer()->isActive(); }, 5000));
  // No batch window, so that the keys stay with the main window.
  form->SearchPanel()->Run()->SetConversionEvents({});
  form->SearchBox()->setEditText("love");
  QTest::keyClick(form->SearchBox()->lineEdit(), Qt::Key_Return);
  // The shell creates the file before echo writes to it, so its existence is not enough; wait
  // until there is a number in it. From then on the converter is known to be running.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !TrimBlanks(ReadWholeFile(pidFile)).empty(); }, 10000));
  ASSERT_TRUE(form->SearchPanel()->Running());
  // Registered before the key is pressed, so the same Esc has both a search and online work to
  // stop.
  const TOnlineStops::TRun online(&form->CancelRequests().online);
  QTest::keyClick(form->SearchBox()->lineEdit(), Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->SearchPanel()->Running(); }, 3000));
  // The search reporting its end is not enough: the converter's process must be gone too and not
  // sleep on in the background.
  EXPECT_TRUE(ProcessEnded(TrimBlanks(ReadWholeFile(pidFile))));
  EXPECT_TRUE(online.Token().stop_requested());
}

// Shift+Right would normally select a character and Ctrl+Left would jump to the start of a word.
// Here they become steps of +1 and -1, and the search box must show no trace of them: no
// selection, and the cursor still at 2.
TEST_F(MainFormTest, ShiftRightInTheSearchBoxStepsToTheNextHit) {
  auto form = Start();
  QSignalSpy steps(form.get(), &Tmainform::HitStepRequested);
  QLineEdit* edit = form->SearchBox()->lineEdit();
  edit->setFocus();
  edit->setText("light darkness");
  edit->setCursorPosition(2);
  QTest::keyClick(edit, Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(edit, Qt::Key_Left, Qt::ControlModifier);
  ASSERT_EQ(steps.count(), 2);
  EXPECT_EQ(steps[0][0].toInt(), 1);
  EXPECT_EQ(steps[1][0].toInt(), -1);
  EXPECT_FALSE(edit->hasSelectedText());
  EXPECT_EQ(edit->cursorPosition(), 2);
  QTest::keyClick(edit, Qt::Key_Right);  // a plain arrow still moves the cursor
  EXPECT_EQ(edit->cursorPosition(), 3);
  // Still two, so the plain arrow, which moved the cursor from 2 to 3, asked for no step.
  EXPECT_EQ(steps.count(), 2);
}

TEST_F(MainFormTest, OptionToggleWritesTheOptionsKey) {
  auto form = Start();
  QAction* popups = nullptr;
  for (QAction* a : form->OptionsMenu()->actions())
    if (a->data().toInt() == 1) popups = a;
  ASSERT_NE(popups, nullptr);
  popups->trigger();
  // A single toggle writes the whole set of options, so values nobody touched appear as well, nine
  // in all. They are read as strings to pin down the stored spelling "True".
  EXPECT_TRUE(ReadRegBool(kRegOptions, "Hit-Text Popup", false));
  EXPECT_EQ(ReadRegString(kRegOptions, "SortSearchList", ""), "True");
  EXPECT_EQ(ReadRegString(kRegOptions, "Auto Close Hits", ""), "True");
  EXPECT_EQ(ReadRegString(kRegOptions, "Show Parent Folder in Hitslist", ""), "True");
  EXPECT_EQ(ReadRegString(kRegOptions, "Show Page Markers", ""), "True");
  EXPECT_EQ(CountRegValues(kRegOptions), 9);
  // The check mark is looked at after the menu has had its chance to refresh itself, as it would
  // when opened.
  emit form->OptionsMenu()->aboutToShow();
  EXPECT_TRUE(popups->isChecked());
  popups->trigger();
  EXPECT_FALSE(ReadRegBool(kRegOptions, "Hit-Text Popup", true));
}

TEST_F(MainFormTest, HelpMenuListsHelpPagesOnce) {
  auto form = Start();
  auto captions = [&] {
    QStringList list;
    for (QAction* a : form->HelpMenu()->actions()) list << a->text();
    return list;
  };
  emit form->HelpMenu()->aboutToShow();
  // Sent twice on purpose: opening the menu again must not add the help pages a second time.
  emit form->HelpMenu()->aboutToShow();
  const QStringList items = captions();
  EXPECT_EQ(items.count("Getting Started"), 1);
  EXPECT_EQ(items.count("Some Frequently Answered Questions"), 1);
  EXPECT_FALSE(items.contains("sample_report"));
  EXPECT_TRUE(items.contains("About Veltra"));
  // actions() returns a list of its own, so the loop holds even if opening a page changes the
  // menu.
  for (QAction* a : form->HelpMenu()->actions())
    if (a->text() == "Some Frequently Answered Questions") a->trigger();
  EXPECT_EQ(FileNameOf(form->Viewer()->BasePath()), "Some Frequently Answered Questions.htm");
}

TEST_F(MainFormTest, StatusLineShowsTrimmedTextAndHidesAgain) {
  auto form = Start();
  form->ShowStatus("\t <b>Loading</b> image file...\r\n");
  EXPECT_TRUE(form->StatusLabel()->isVisible());
  // Only the tab in front and the line end are taken off. The blank after the tab and the markup
  // stay in the text.
  EXPECT_EQ(form->StatusLabel()->text(), " <b>Loading</b> image file...");
  EXPECT_TRUE(form->HideStatusTimer()->isActive());
  EXPECT_EQ(form->HideStatusTimer()->interval(), 7000);
  // start(10) also replaces the interval, so the value of 7000 has to be checked before this line.
  form->HideStatusTimer()->start(10);  // instead of waiting seven seconds
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->StatusLabel()->isVisible(); }, 2000));
}

// The signal is raised in the test's own process, so the handlers must be installed first; the
// default action of SIGTERM would end the whole test program. Unlike a close request from another
// instance, this way of closing saves the state.
TEST_F(MainFormTest, TerminationSignalClosesLikeTheCloseCommand) {
  auto form = Start();
  InstallCloseSignals(form.get());
  ASSERT_EQ(raise(SIGTERM), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 3000));
  EXPECT_TRUE(form->CancelRequests().closing);
  EXPECT_EQ(ReadRegString(kRegRoot, "Current Library", ""), ProgramFolder() + "Library/English/");
}

// Puts two program files in the library root, one with books inside and one without. The first
// must be unpacked and removed, the second reported and kept, and neither may be run, which the
// absence of ran.log shows.
TEST_F(MainFormTest, StartupTasksInstallBooksWithoutRunningAnything) {
  auto form = Start();
  // While this timer is still pending the tasks have not run, which leaves time to put the files
  // in place.
  ASSERT_TRUE(form->SetupTimer()->isActive());  // armed by the first show
  const std::string root = ProgramFolder() + "Library/";
  const std::string log = ProgramFolder() + "ran.log";
  const std::string script = "#!/bin/sh\necho ran >> '" + log + "'\n";
  // A books installer whose program part would leave a mark if it were run.
  MakeFile(root + "books.run", script);
  std::filesystem::permissions(root + "books.run", std::filesystem::perms::owner_all);
  // Begin, Add and Finish go in this order, with the contents and the file list stored as separate
  // entries of the payload.
  TBooksPayloadWriter writer;
  ASSERT_TRUE(writer.Begin(root + "books.run"));
  const std::string text = "In the beginning\r\n";
  ASSERT_TRUE(writer.Add("ID_FILE_0", BzipCompress(text)));
  // One line for each book: target path, checksum and size, divided by bars. Checksum and size are
  // those of the plain text, not of the compressed data; the text here has 16 characters and a
  // line end, so 18.
  ASSERT_TRUE(writer.Add("ID_FILELIST", "English\\Genesis.txt|" + std::to_string(Fletcher16(text)) +
                                            "|" + std::to_string(text.size()) + "\r\n"));
  ASSERT_TRUE(writer.Finish());
  MakeFile(root + "dropped.run", script);
  std::filesystem::permissions(root + "dropped.run", std::filesystem::perms::owner_all);
  // A left-over download list, which the start-up tasks should clear away.
  WriteRegList(std::string(kRegRoot) + "\\Downloads\\list", {"x"});

  QString told;
  // The report is a modal box that blocks the start-up tasks until it is answered. This timer
  // keeps firing in the box's event loop, notes the text and accepts it, so that the wait below
  // can come to an end.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      told = box->text();
      box->accept();
    }
  });
  answer.start(20);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !FileExists(root + "books.run"); }, 5000));
  // Both conditions are needed: the tasks must be over, and the report on the second file must
  // have been seen.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return !form->SetupTimer()->isActive() && !told.isEmpty(); }, 5000));
  EXPECT_EQ(ReadWholeFile(root + "English/Genesis.txt"), text);
  EXPECT_FALSE(FileExists(log)) << "a program file in the library root was run";
  EXPECT_TRUE(FileExists(root + "dropped.run"));
  EXPECT_EQ(told, QStringLiteral("dropped.run is not a books installer; left alone"));
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(RegKeyExists(std::string(kRegRoot) + "\\Downloads\\list"));
  EXPECT_TRUE(ReadRegBool(kRegRoot, "VLT Check", false));
}

// The dialogs block their caller until they are answered. Each answer is therefore queued with a
// zero timer beforehand and runs inside the dialog's own event loop.
TEST_F(MainFormTest, SharedDialogsSpeakTheLibraryLanguage) {
  MakeFolders(ProgramFolder() + "Library/English/");
  MakeFolders(ProgramFolder() + "Library/French/");
  auto form = Start();
  form->SetLibrary(ProgramFolder() + "Library/French/");
  QStringList buttons;
  QString caption;
  int pointSize = 0;
  // The box is modal: look at it from the event loop, then answer with Enter (the default).
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    caption = box->windowTitle();
    pointSize = box->font().pointSize();
    for (QAbstractButton* b : box->buttons()) buttons << b->text();
    QTest::keyClick(box, Qt::Key_Return);
  });
  EXPECT_TRUE(AskYesNo("Continuer ?"));
  // The order in which the box lists its buttons is not part of the check.
  buttons.sort();
  EXPECT_EQ(buttons, QStringList({"Non", "Oui"}));
  EXPECT_EQ(caption, form->windowTitle());
  EXPECT_EQ(pointSize, 9);  // display size 2

  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* b : box->buttons())
      if (b->text() == "Non") b->click();
  });
  EXPECT_FALSE(AskYesNo("Continuer ?"));

  // The string goes in as the suggested text and comes back as the answer, which is why it is
  // checked once inside the dialog and once after it.
  QString value = ".txt";
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->textValue(), ".txt");
    dialog->setTextValue(".txt .htm");
    dialog->accept();
  });
  EXPECT_TRUE(AskText("Files", "Types", value));
  EXPECT_EQ(value, ".txt .htm");
}

TEST_F(MainFormTest, FilesToSearchAsksForTypesAndStoresTheMask) {
  auto form = Start();
  // The item is taken by its place at the end of the menu, so a new option added after it would
  // break this test.
  QAction* item = form->OptionsMenu()->actions().last();
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Files to search...");
    EXPECT_EQ(dialog->labelText(), "Types of files to search (ex: .txt .htm)");
    dialog->setTextValue(".RTF .txt");
    dialog->accept();
  });
  item->trigger();
  const std::string mask = ReadRegString(kRegOptions, "Search Mask", "");
  // rfind with position 0 can only match at the very start, so 0 means that the mask begins with
  // ".rtf", although ".RTF" was typed.
  EXPECT_EQ(mask.rfind(".rtf", 0), 0u) << mask;  // the user's types first, lower-cased
  // The user did not enter this type; it has to be in the mask all the same.
  EXPECT_NE(mask.find(".vlt1"), std::string::npos) << mask;
  emit form->OptionsMenu()->aboutToShow();
  EXPECT_EQ(item->text(), "Files to Search:   .rtf ...");
}

TEST_F(MainFormTest, LabelledButtonsLightUpWhileTheMouseIsOverThem) {
  auto form = Start();
  // The link is shown only while the search panel is hidden.
  form->SetSearchPanelVisible(false);
  auto* link = static_cast<THoverLink*>(form->DocumentPane()->ShowSearchPanelLink());
  const QImage normal = link->Button()->icon().pixmap(22).toImage();
  // The enter and leave events are sent by hand, so the result does not depend on where the real
  // pointer is.
  QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), link->mapToGlobal(QPointF(3, 3)));
  QApplication::sendEvent(link, &enter);
  EXPECT_TRUE(link->IsHot());
  EXPECT_TRUE(link->Label()->font().italic());
  EXPECT_TRUE(link->Label()->font().underline());
  EXPECT_EQ(link->Label()->palette().color(QPalette::WindowText), QColor(0, 0, 255));
  // The icon must change along with the label; comparing it with the picture taken earlier shows
  // this here, and shows below that the normal icon returns.
  EXPECT_NE(link->Button()->icon().pixmap(22).toImage(), normal);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(link, &leave);
  EXPECT_FALSE(link->IsHot());
  EXPECT_FALSE(link->Label()->font().italic());
  EXPECT_EQ(link->Button()->icon().pixmap(22).toImage(), normal);
}

TEST_F(MainFormTest, LineBesideTheSearchPanelFollowsTheStoredContrastFromTheStart) {
  struct TCase {
    bool highContrast;
    QColor line;
  };
  for (const TCase& c : {TCase{false, QColor(176, 176, 240)}, TCase{true, QColor(0, 0, 128)}}) {
    // Written before the window is created, so the colour has to come from the stored option and
    // not from a toggle in the menu.
    WriteRegBool(kRegOptions, "High Contrast", c.highContrast);
    auto form = Start();
    QWidget* handle = form->Splitter()->handle(1);
    const QImage drawn = handle->grab().toImage();
    // Samples the leftmost pixel column halfway down the handle, where the line is drawn.
    EXPECT_EQ(drawn.pixelColor(0, drawn.height() / 2), c.line) << c.highContrast;
    form->close();
  }
}

// The ampersand marks the letter that goes with Alt. The letters must differ between the menus,
// which is why Resources uses its E: the R already belongs to Reports.
TEST_F(MainFormTest, AltAndALetterOpensEachMenu) {
  auto form = Start();
  QStringList titles;
  for (QAction* a : form->menuBar()->actions()) titles << a->text();
  EXPECT_EQ(titles, QStringList({"&File", "&Options", "&Language", "&Reports", "&Compilations",
                                 "R&esources", "&Help"}));
  // With the focus in a text field, a shortcut that was not caught could end up as typed text.
  form->SearchBox()->lineEdit()->setFocus();
  const QString before = form->SearchBox()->currentText();
  QTest::keyClick(form.get(), Qt::Key_F, Qt::AltModifier);
  QMenu* file = form->menuBar()->actions().first()->menu();
  ASSERT_TRUE(QTest::qWaitFor([&] { return file->isVisible(); }, 2000));
  file->close();
  EXPECT_EQ(form->SearchBox()->currentText(), before);  // no letter typed
}

TEST_F(MainFormTest, FolderPagesReadInTheLibraryCodePage) {
  auto form = Start();
  // The folder has to exist before the library can be chosen.
  MakeFolders(ProgramFolder() + "Library/Russian/");
  form->SetLibrary(ProgramFolder() + "Library/Russian/");
  // "Библия" in Windows-1251.
  const std::string page = MakeFile(ProgramFolder() + "Library/Russian/Bible/index.html",
                                    "<h1>\xC1\xE8\xE1\xEB\xE8\xFF</h1>");
  // The page names no character set, so its six bytes turn into the right six letters only if the
  // code page of the chosen library is used.
  form->ShowFolderPage(page);
  EXPECT_TRUE(form->Viewer()->toPlainText().contains(QString::fromUtf8("Библия")))
      << form->Viewer()->toPlainText().toStdString();
}

TEST_F(MainFormTest, CopySelectionFollowsTheSelectionWithoutOpeningTheMenu) {
  auto form = Start();
  QAction* copy = nullptr;
  for (QAction* a : form->menuBar()->actions().first()->menu()->actions())
    if (a->shortcut() == QKeySequence("Ctrl+C")) copy = a;
  ASSERT_NE(copy, nullptr);
  // Nothing is selected after a start, so there is nothing to copy.
  EXPECT_FALSE(copy->isEnabled());
  form->Viewer()->selectAll();
  EXPECT_TRUE(copy->isEnabled());
  // Emptied first, so that text found there afterwards can only come from this key press.
  QGuiApplication::clipboard()->clear();
  form->Viewer()->setFocus();
  QTest::keyClick(form->Viewer(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(QGuiApplication::clipboard()->text().contains("Getting Started"));
  // textCursor() returns a copy. Clearing its selection changes nothing in the viewer until the
  // cursor is set back.
  QTextCursor none = form->Viewer()->textCursor();
  none.clearSelection();
  form->Viewer()->setTextCursor(none);
  EXPECT_FALSE(copy->isEnabled());
}

TEST_F(MainFormTest, AStartIsReadyForTypingAQuery) {
  auto form = Start();
  // The keys go to whatever has the focus and not to the search box by name; the text arriving
  // there is what proves that the focus is right.
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  QTest::keyClicks(focus, "light");
  QTest::keyClick(focus, Qt::Key_Space);  // no button is pressed by it
  EXPECT_EQ(form->SearchBox()->currentText(), "light ");
  EXPECT_TRUE(form->SearchPanel()->isVisible());
}

TEST_F(MainFormTest, ConnectionGlobeStaysInTheLogoPanelsTopRightCorner) {
  auto form = Start();
  // The second size is below the window's minimum, so Qt makes it 656 by 420. The globe is still
  // checked after two different widths.
  for (const QSize size : {QSize(700, 500), QSize(520, 400)}) {
    form->resize(size);
    QCoreApplication::processEvents();
    const QWidget* panel = form->Globe()->parentWidget();
    // The globe's geometry is in its parent's coordinates, the same as those of the panel's own
    // rect, so the corners can be compared directly.
    EXPECT_EQ(form->Globe()->geometry().topRight(), panel->rect().topRight()) << size.width();
  }
}

TEST_F(MainFormTest, AShelfOfHtmlPagesIsSearchedAndItsHitsShowByThePagesTitles) {
  const TFixtureLibrary fixture = MakeFixtureLibrary(ProgramFolder() + "Library/");
  // The pages are HTML, which a search leaves out unless this option is on.
  WriteRegBool(kRegOptions, "Convert Texts", true);
  // Stored before the start, so the window opens in the French library by itself.
  WriteRegString(kRegRoot, "Current Library", fixture.french);
  auto form = Start();
  // The start-up tasks stop whatever runs; the search comes after them.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->SetupTimer()->isActive(); }, 5000));
  ASSERT_EQ(form->CurrentLibraryName(), "French");
  auto* tree = form->findChild<QTreeWidget*>();
  ASSERT_NE(tree, nullptr);
  QTreeWidgetItem* shelf = nullptr;
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    if (tree->topLevelItem(i)->text(0) == "Référence Debian") shelf = tree->topLevelItem(i);
  ASSERT_NE(shelf, nullptr);
  // Ticks the shelf to be searched, found above by its visible name.
  shelf->setCheckState(0, Qt::Checked);

  form->SearchBox()->lineEdit()->setText("noyau");
  QTest::keyClick(form->SearchBox(), Qt::Key_Return);
  ASSERT_TRUE(form->SearchPanel()->Running());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->SearchPanel()->Running(); }, 20000));
  // Book rows: "title (sentences)" below the shelf's row.
  QStringList books;
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    for (int j = 0; j < tree->topLevelItem(i)->childCount(); ++j)
      books << tree->topLevelItem(i)->child(j)->text(0);
  books.sort();
  // The rows carry the titles from inside the pages instead of file names, and the number in
  // brackets counts the sentences found. The list was sorted, so the order of the search does not
  // matter.
  EXPECT_EQ(books,
            QStringList({"Chapitre 3. L’initialisation du système (1)", "Référence Debian (1)"}));
}

// Steps through the window with Tab until the focus is back where it began, or for 12 steps at
// most, and checks the ring at each stop.
TEST_F(MainFormTest, TabShowsWhereTheKeyboardFocusIsOnEveryControlItReaches) {
  auto form = Start();
  QWidget* start = QApplication::focusWidget();
  ASSERT_NE(start, nullptr);
  QSet<QWidget*> seen;
  for (int i = 0; i < 12; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    if (focus == start) break;
    seen << focus;
    const TFocusRing* ring = form->FocusRing();
    ASSERT_TRUE(ring->isVisible()) << focus->metaObject()->className();
    QWidget* framed = ring->Target();
    ASSERT_NE(framed, nullptr);
    // The ring may frame a larger control that contains the focused widget, so an ancestor is
    // accepted too.
    EXPECT_TRUE(framed == focus || framed->isAncestorOf(focus));
    // The framed widget's place is worked out in window coordinates and cut at the window's edge,
    // because the ring cannot be seen beyond it.
    const QRect around(framed->mapTo(form.get(), QPoint(0, 0)), framed->size());
    EXPECT_EQ(ring->geometry(), around.intersected(form->rect()));
  }
  EXPECT_GE(seen.size(), 3);  // the search box, the tree and the document at least
  // A click puts the ring away until the keyboard moves the focus again.
  QTest::mouseClick(form->Viewer()->viewport(), Qt::LeftButton);
  EXPECT_FALSE(form->FocusRing()->isVisible());
  // Only a focus change made by key brings the ring back; the click before it moved the focus
  // without showing one.
  QTest::keyClick(form->SearchBox()->lineEdit(), Qt::Key_Tab);
  EXPECT_TRUE(form->FocusRing()->isVisible());
}

namespace {

// Finds the batch window by its object name among the form's descendants. Hidden ones are passed
// over, so null means that none is on the screen, even if one still exists.
QWidget* VisibleBatchWindow(QWidget* form) {
  for (QWidget* w : form->findChildren<QWidget*>("frmConvert"))
    if (w->isVisible()) return w;
  return nullptr;
}

}  // namespace

// Here the batch window is left in place and gets the key itself. Esc in it has to reach further
// than the window: it ends the converter, the batch and the search that was waiting for them.
TEST_F(MainFormTest, EscStopsAConversionBatchAndTheSearchItBelongsTo) {
  const std::string pidFile = ShelfWithASlowConversion();
  const std::string doc = ProgramFolder() + "Library/English/Shelf/slow.doc";
  auto form = Start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->SetupTimer()->isActive(); },
                              5000));  // converters may run now

  form->SearchBox()->setEditText("love");
  QTest::keyClick(form->SearchBox()->lineEdit(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !TrimBlanks(ReadWholeFile(pidFile)).empty(); }, 10000));
  const std::string pid = TrimBlanks(ReadWholeFile(pidFile));
  // The converter may be running before the window has appeared, so this is awaited separately.
  ASSERT_TRUE(QTest::qWaitFor([&] { return VisibleBatchWindow(form.get()) != nullptr; }, 5000));
  ASSERT_TRUE(form->SearchPanel()->Running());

  QTest::keyClick(VisibleBatchWindow(form.get()), Qt::Key_Escape);
  // The limit is far shorter than the converter's 30 seconds of sleep, so only a real stop can
  // meet it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->SearchPanel()->Running(); }, 3000));
  EXPECT_TRUE(ProcessEnded(pid));
  EXPECT_TRUE(form->SearchPanel()->Run()->Stopped());
  EXPECT_TRUE(form->StatusLabel()->text().contains("Search stopped"))
      << form->StatusLabel()->text().toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return VisibleBatchWindow(form.get()) == nullptr; }, 2000));
  // The copies are the window's again, and the document is not held against its file.
  EXPECT_NE(form->SearchPanel()->ConversionStore(), nullptr);
  // The default of -1 coming back means that no failure is recorded for the document. A stop by
  // the user must not count as a failed conversion.
  EXPECT_EQ(ReadRegInteger(kRegConversionFailures, doc, -1), -1);
}

// Toggles each option on and off in one open window and looks at the effect straight away, without
// a restart. Each part puts its option back, so that the next one starts from the same state.
TEST_F(MainFormTest, EveryOptionOfTheOptionsMenuTakesEffectAtOnce) {
  const std::string shelf = ProgramFolder() + "Library/English/Shelf/";
  MakeFile(shelf + "long.txt",
           "This sentence about love goes on and on with many more words than any narrow tree can "
           "show on one line, so the reader needs the pop-up.\r\nShort love.\r\n");
  MakeFile(shelf + "page.htm", "<html><body><p>The gardenia blooms in love.</p></body></html>");
  auto form = Start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->SetupTimer()->isActive(); },
                              5000));  // copies may be made now
  // Finds an option by its number. The type check passes over actions whose data is something
  // else, since toInt() would turn missing data into 0 and a numeric string into a number.
  auto option = [&](int tag) {
    for (QAction* a : form->OptionsMenu()->actions())
      if (a->data().typeId() == QMetaType::Int && a->data().toInt() == tag) return a;
    // The cast gives both return statements the type QAction*, which the deduced return type of
    // the lambda requires.
    return static_cast<QAction*>(nullptr);
  };
  auto search = [&](const QString& query) {
    form->SearchBox()->setEditText(query);
    QTest::keyClick(form->SearchBox()->lineEdit(), Qt::Key_Return);
    // In a lambda a failed ASSERT leaves only the lambda, so the test goes on with whatever result
    // is there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->SearchPanel()->Running(); }, 10000));
  };
  TSearchPanel* panel = form->SearchPanel();
  const std::vector<int> visible = [&] {
    std::vector<int> tags;
    for (QAction* a : form->OptionsMenu()->actions())
      if (a->isVisible() && a->isCheckable() && a->data().typeId() == QMetaType::Int)
        tags.push_back(a->data().toInt());
    return tags;
  }();
  // Fixes both which options can be seen and their order in the menu. If one is added, it belongs
  // here and needs its own part below.
  EXPECT_EQ(visible, (std::vector<int>{1, 2, 7, 11}));

  // "Search HTML and MSWord Documents": the next search takes the foreign page in.
  search("gardenia");
  // The word occurs only in the HTML page, so the number of hits shows directly whether that page
  // was searched.
  EXPECT_EQ(panel->Run()->Result().hits.total, 0);
  option(2)->trigger();
  search("gardenia");
  EXPECT_EQ(panel->Run()->Result().hits.total, 1);
  option(2)->trigger();
  search("gardenia");
  EXPECT_EQ(panel->Run()->Result().hits.total, 0);

  // "Show Fly-over Popups": the next mouse move over a row that does not fit.
  search("love");
  QTreeWidget* tree = panel->Tree();
  QTreeWidgetItem* book = nullptr;
  for (int f = 0; f < tree->topLevelItemCount() && !book; ++f)
    for (int b = 0; b < tree->topLevelItem(f)->childCount(); ++b)
      if (tree->topLevelItem(f)->child(b)->childCount() == 2)
        book = tree->topLevelItem(f)->child(b);
  ASSERT_NE(book, nullptr);
  // Makes the short row the current one, so the long row is tested merely by moving the pointer
  // over it.
  tree->setCurrentItem(book->child(1));
  auto popupOverLongRow = [&] {
    // Takes a point 5 pixels inside the right end of the row and halfway down, and hands it to the
    // view directly, so no real mouse is needed.
    const QRect rect = tree->visualItemRect(book->child(0));
    panel->Results()->MouseMovedOverTree(QPoint(rect.right() - 5, rect.center().y()));
    return panel->Results()->Popup()->isVisible();
  };
  EXPECT_FALSE(popupOverLongRow());
  option(1)->trigger();
  EXPECT_TRUE(popupOverLongRow());
  option(1)->trigger();
  EXPECT_FALSE(popupOverLongRow());  // the one shown goes with the next move

  // "High Contrast Display": the line beside the panel and the document colours.
  const QString light = form->Splitter()->styleSheet();
  option(7)->trigger();
  // The same dark blue that a window started with high contrast draws, there given as 0, 0, 128.
  EXPECT_TRUE(form->Splitter()->styleSheet().contains("#000080"));
  option(7)->trigger();
  EXPECT_EQ(form->Splitter()->styleSheet(), light);

  // "Show Page Markers": the view's pages.
  const bool markers = form->Viewer()->ShowPageMarkers();
  // The starting value was read and not assumed, so the check holds whichever way the option is
  // set at first.
  option(11)->trigger();
  EXPECT_NE(form->Viewer()->ShowPageMarkers(), markers);
  option(11)->trigger();
  EXPECT_EQ(form->Viewer()->ShowPageMarkers(), markers);
}
