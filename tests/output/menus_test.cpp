// The Compilations and Reports menus and their commands, with the window replaced by a
// host that records what they ask of it.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>

#include "common/files.h"
#include "common/qt_text.h"
#include "test_app.h"
#include "test_env.h"
#include "veltra/output/compilations.h"
#include "veltra/output/file_list.h"
#include "veltra/output/reports.h"
#include "veltra/settings/settings_store.h"

namespace {

// Drives the menus through their actions and checks the files, settings and host calls that
// result. The fields of TFakeWindow are both what the commands see and the record of what they
// asked for. Host() ties them to callbacks, so a test can change a field between two commands and
// the next one goes by the new value. Menus bring their items up to date on aboutToShow, which the
// tests emit by hand instead of opening a menu. Lists and current files pass through the settings
// store, so the fixture resets them before each test.
struct TFakeWindow {
  bool shown = true;
  // The curly quotes and outer whitespace show whether the text was cleaned: files and clipboard
  // must get "Let there be light" in plain quotes with nothing around it.
  QString selection = QString::fromUtf8(" \xE2\x80\x9CLet there be light\xE2\x80\x9D \r\n");
  QString title = "<html>Moses, <i><b>Genesis</b></i>, p. 1 ";
  QString search = "\"be light\"?";
  bool results = false;
  bool yes = true;
  QString chosen;  // what the save dialog answers
  std::vector<QString> warnings, questions, status, dialogs;
  std::vector<std::string> opened;
  int cleared = 0, beeps = 0;

  // The callbacks point back at this window, so several command objects can share it, but it must
  // outlive them. As a member of the fixture it does, because the locals of a test body are
  // destroyed first.
  TOutputHost Host() {
    TOutputHost h;
    h.documentShown = [this] { return shown; };
    h.selectedText = [this] { return selection; };
    // Really empties the selection, so a test that extracts twice has to set a new one in between.
    h.clearSelection = [this] {
      ++cleared;
      selection.clear();
    };
    h.titleLine = [this] { return title; };
    h.styleSheet = [] { return QString("p {}"); };
    h.searchText = [this] { return search; };
    h.hasResults = [this] { return results; };
    // One document with one hit on page label 1; "light" is the word that a saved report must
    // mark.
    h.reportInput = [] {
      TReportInput input;
      input.foundWords = {"light"};
      input.documents = {{"/lib/Genesis.txt", {{"Let there be light. ", "1"}}}};
      return input;
    };
    h.boxes.showStatus = [this](const QString& t) { status.push_back(t); };
    h.boxes.showWarning = [this](const QString& t) { warnings.push_back(t); };
    h.boxes.askYesNo = [this](const QString& t) {
      questions.push_back(t);
      return yes;
    };
    // The jump command turns this answer into "page=12;chapter=3;".
    h.boxes.askText = [](const QString&, const QString&, QString& value) {
      value = "Gen p 12 ch 3";
      return true;
    };
    h.openFile = [this](const std::string& p) {
      opened.push_back(p);
      return true;
    };
    // Folder and proposed name are joined by a bar, so tests can check the start or the end of the
    // entry alone. An empty chosen stands for a cancelled dialog.
    h.saveFileName = [this](const QString& folder, const QString& proposed, const QString&) {
      dialogs.push_back(folder + "|" + proposed);
      return chosen;
    };
    // Without a printer, printing has to end in a PDF.
    h.hasPrinter = [] { return false; };
    h.beep = [this] { ++beeps; };
    return h;
  }
};

class Menus : public ::testing::Test {
 protected:
  // The application must exist before any menu is created. A leftover current file would make
  // ExtractTo skip the question that the first test expects.
  void SetUp() override {
    TestApp();
    ClearRegValues(kRegCompilations);
    ClearRegValues(kRegReports);
    WriteRegString(kRegRoot, "Current Output File", "");
    WriteRegString(kRegRoot, "Current Report", "");
  }
  TTempDir dir;
  TFakeWindow window;
};

// Matches the beginning only, because some titles end in a file name that changes. The result is
// null if nothing matches, so callers that go straight on to menu() rely on the title being there.
QAction* ActionTitled(QMenu* menu, const QString& start) {
  for (QAction* a : menu->actions())
    if (a->text().startsWith(start)) return a;
  return nullptr;
}

TEST_F(Menus, ExtractWithoutActiveCompilationOffersANewOne) {
  TCompilations compilations(window.Host());
  window.yes = false;
  compilations.ExtractTo();
  ASSERT_EQ(window.questions.size(), 1u);
  EXPECT_EQ(window.questions[0], "No Compilation file has been selected, create a new one?");
  // Answering no ends the command before the save dialog.
  EXPECT_TRUE(window.dialogs.empty());

  // Yes: the dialog proposes the cleaned search text in the documents folder.
  window.yes = true;
  // Given without an extension; the file becomes Light.txt.
  window.chosen = PathToQString(dir / "Light");
  compilations.ExtractTo();
  ASSERT_EQ(window.dialogs.size(), 1u);
  EXPECT_TRUE(window.dialogs[0].endsWith("|be light.txt")) << window.dialogs[0].toStdString();
  const std::string path = dir / "Light.txt";
  EXPECT_EQ(compilations.ActiveCompilation(), path);
  EXPECT_EQ(ReadRegList(kRegCompilations), TStringArray{path});
  // One question from the refused attempt, then two from this one: whether to create a file and
  // whether to write the selection to it.
  ASSERT_EQ(window.questions.size(), 3u);
  EXPECT_EQ(window.questions[2], "Output selected text to \"" + PathToQString(path) + "\"?");
  EXPECT_EQ(ReadWholeFile(path), "\r\n\r\n\"Let there be light\"\r\n\t(Moses, Genesis, p. 1)");
  // A successful extract clears the selection and beeps once.
  EXPECT_EQ(window.cleared, 1);
  EXPECT_EQ(window.beeps, 1);

  // The next extract appends straight away; the next dialog opens beside the file.
  window.selection = "And there was light.";
  compilations.ExtractTo();
  EXPECT_EQ(ReadWholeFile(path),
            "\r\n\r\n\"Let there be light\"\r\n\t(Moses, Genesis, p. 1)\r\n\r\nAnd there was "
            "light.\r\n\t(Moses, Genesis, p. 1)");
  // An empty answer cancels the dialog, so only the folder it opened in is of interest here.
  window.chosen.clear();
  compilations.CreateCompilation();
  EXPECT_TRUE(window.dialogs.back().startsWith(PathToQString(dir.path())));

  // The active file is written to the settings by this call, ready for the next start.
  compilations.SaveState();
  EXPECT_EQ(ReadRegString(kRegRoot, "Current Output File", ""), path);
}

TEST_F(Menus, BlankSelectionWarnsAndWritesNothing) {
  const std::string path = MakeFile(dir / "notes.txt", "kept");
  TFileList(kRegCompilations).Add(path);
  TCompilations compilations(window.Host());
  compilations.SetActiveCompilation(path);
  window.selection = "  \r\n";
  compilations.ExtractTo();
  // Fills the submenu, so that index 0 in the next call refers to notes.txt.
  compilations.UpdateMenu();
  compilations.ChooseActiveCompilation(0);
  // Both routes, the extract command and the choice of a file, check the selection and warn once
  // each.
  ASSERT_EQ(window.warnings.size(), 2u);
  EXPECT_EQ(window.warnings[0], "No text has been selected.");
  EXPECT_EQ(ReadWholeFile(path), "kept");
}

TEST_F(Menus, CompilationsMenuFollowsTheListAndTheFiles) {
  const std::string a = MakeFile(dir / "Studies/Alpha & Omega.txt", "");
  const std::string b = MakeFile(dir / "Tools/beta.txt", "");
  // Added in reverse; the list sorts itself, so Alpha is entry 0 and beta entry 1 in both
  // submenus.
  TFileList(kRegCompilations).Add(b);
  TFileList(kRegCompilations).Add(a);
  TCompilations compilations(window.Host());
  QMenu* menu = compilations.Menu();
  compilations.SetActiveCompilation(b);
  emit menu->aboutToShow();

  QAction* extract = ActionTitled(menu, "Extract to");
  ASSERT_NE(extract, nullptr);
  EXPECT_EQ(extract->text(), "Extract to file \"beta\"");
  EXPECT_EQ(extract->shortcut(), QKeySequence(Qt::Key_F5));
  QMenu* active = ActionTitled(menu, "Active Compilation")->menu();
  QMenu* edit = ActionTitled(menu, "Edit Compilation")->menu();
  ASSERT_EQ(active->actions().size(), 2);
  // Qt takes a single & in an action's text as the mark of a shortcut letter, so it has to be
  // doubled to be shown.
  EXPECT_EQ(active->actions()[0]->text(), "Alpha && Omega");
  // The edit submenu adds the folder to the name, the active one shows the name alone.
  EXPECT_EQ(edit->actions()[0]->text(), "Studies/Alpha && Omega");
  EXPECT_TRUE(active->isEnabled());

  // Choosing an entry makes it active and appends to it; editing opens it.
  active->actions()[0]->trigger();
  EXPECT_EQ(compilations.ActiveCompilation(), a);
  EXPECT_NE(ReadWholeFile(a).find("Let there be light"), std::string::npos);
  edit->actions()[1]->trigger();
  EXPECT_EQ(window.opened, std::vector<std::string>{b});

  // Files gone: pruned from the menus and the stored list; no text selected, no document.
  std::remove(a.c_str());
  std::remove(b.c_str());
  window.selection.clear();
  window.shown = false;
  emit menu->aboutToShow();
  EXPECT_TRUE(ReadRegList(kRegCompilations).empty());
  // With its file gone the active compilation no longer counts, and the title falls back to
  // offering a new file.
  EXPECT_EQ(extract->text(), "Extract to new file");
  EXPECT_FALSE(extract->isEnabled());
  EXPECT_FALSE(active->isEnabled());
  EXPECT_FALSE(edit->isEnabled());

  // Once the menu closes F5 is live again; without a document it does nothing.
  emit menu->aboutToHide();
  // Qt ignores the shortcut of a disabled action. If the state set for the open menu stayed on, F5
  // would remain dead until the menu was opened again.
  EXPECT_TRUE(extract->isEnabled());
  // With no active file the command would normally ask whether to create one; the empty question
  // list shows that the check for a document comes first.
  compilations.SetActiveCompilation("");
  extract->trigger();
  EXPECT_TRUE(window.questions.empty());
  EXPECT_EQ(window.warnings.size(), 0u);
}

TEST_F(Menus, TextPopupStates) {
  const std::string path = MakeFile(dir / "notes.txt", "");
  TFileList(kRegCompilations).Add(path);
  TCompilations compilations(window.Host());
  TReports reports(window.Host());
  QMenu popup;
  // Both command objects add to the same popup, and each refreshes its own items when the popup is
  // about to show.
  compilations.AddTextPopupItems(&popup);
  reports.AddTextPopupItems(&popup);
  compilations.SetActiveCompilation(path);
  emit popup.aboutToShow();
  QAction* extract = ActionTitled(&popup, "Extract to");
  QAction* copy = ActionTitled(&popup, "Copy Selection");
  QAction* print = ActionTitled(&popup, "Print Selection");
  QAction* active = ActionTitled(&popup, "Active Compilation");
  QAction* edit = ActionTitled(&popup, "Edit Compilation");
  ASSERT_TRUE(extract && copy && print && active && edit);
  // The popup title leaves out the word "file" that the main menu has.
  EXPECT_EQ(extract->text(), "Extract to \"notes\"");
  for (QAction* a : {extract, copy, print}) EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
  EXPECT_TRUE(active->isVisible());
  EXPECT_TRUE(edit->isVisible());

  window.selection.clear();
  // Deleting the only listed file leaves the list empty after pruning.
  std::remove(path.c_str());
  emit popup.aboutToShow();
  for (QAction* a : {extract, copy, print}) EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
  // In the popup the submenus disappear when there is nothing to list; in the main menu they are
  // only disabled.
  EXPECT_FALSE(active->isVisible());
  EXPECT_FALSE(edit->isVisible());
}

TEST_F(Menus, CopyPutsPassageAndCitationOnTheClipboard) {
  TCompilations compilations(window.Host());
  EXPECT_EQ(compilations.CopyAction()->shortcut(), QKeySequence("Ctrl+C"));
  compilations.CopyAction()->trigger();
  // Same layout as ClipboardEntry: passage, blank line, then the indented citation.
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            "\"Let there be light\"\r\n\r\n\t(Moses, Genesis, p. 1)\r\n\r\n");
}

TEST_F(Menus, ReportsMenuStatesAndPreviousReports) {
  const std::string kept = MakeFile(dir / "old - report.htm", "");
  // This file is never created, so opening the menu must drop it from the list.
  TFileList(kRegReports).Add(dir / "gone - report.htm");
  TFileList(kRegReports).Add(kept);
  TReports reports(window.Host());
  QMenu* menu = reports.Menu();
  emit menu->aboutToShow();
  QAction* save = ActionTitled(menu, "Save this Search as a Report");
  QAction* print = ActionTitled(menu, "Print this Search as a Report");
  QMenu* previous = ActionTitled(menu, "Previous Reports")->menu();
  ASSERT_TRUE(save && print && previous);
  // Saving and printing need search results, and the window starts with none.
  EXPECT_FALSE(save->isEnabled());
  EXPECT_FALSE(print->isEnabled());
  EXPECT_EQ(ReadRegList(kRegReports), TStringArray{kept});
  ASSERT_EQ(previous->actions().size(), 1);
  EXPECT_EQ(previous->actions()[0]->text(), "old - report");
  previous->actions()[0]->trigger();
  EXPECT_EQ(window.opened, std::vector<std::string>{kept});

  window.results = true;
  // The popup has actions of its own, which follow its own aboutToShow and not that of the menu.
  QMenu popup;
  reports.AddResultsPopupItems(&popup);
  emit popup.aboutToShow();
  EXPECT_TRUE(ActionTitled(&popup, "Save this Search as a Report")->isEnabled());
  EXPECT_TRUE(ActionTitled(&popup, "Print this Search as a Report")->isEnabled());

  std::remove(kept.c_str());
  emit menu->aboutToShow();
  // The change of results reaches the menu's actions only now, when the menu is shown again.
  EXPECT_TRUE(save->isEnabled());
  EXPECT_FALSE(previous->isEnabled());
}

TEST_F(Menus, SavedReportIsOpenedListedAndCurrent) {
  window.results = true;
  // The extension is replaced, not added to: mine.html is saved as mine.htm.
  window.chosen = PathToQString(dir / "mine.html");
  TReports reports(window.Host());
  reports.SaveSearchReport();
  ASSERT_EQ(window.dialogs.size(), 1u);
  EXPECT_TRUE(window.dialogs[0].endsWith("|be light - report.htm"));
  const std::string path = dir / "mine.htm";
  const std::string page = ReadWholeFile(path);
  // The search text goes into the page escaped, with its quotes as &quot;.
  EXPECT_NE(page.find("<kbd>&quot;be light&quot;?</kbd>"), std::string::npos) << page;
  // The marked part takes in the blank before the word and the full stop after it.
  EXPECT_NE(page.find("there be<span class=em> light.</span>"), std::string::npos) << page;
  // The page's picture is written next to it, so the report can be opened from its own folder.
  EXPECT_TRUE(FileExists(dir / "krvbookopen.gif"));
  EXPECT_EQ(window.opened, std::vector<std::string>{path});
  EXPECT_EQ(reports.CurrentReport(), path);
  EXPECT_EQ(ReadRegList(kRegReports), TStringArray{path});
  reports.SaveState();
  EXPECT_EQ(ReadRegString(kRegRoot, "Current Report", ""), path);

  // Cancelled dialog: nothing happens.
  window.chosen.clear();
  reports.SaveSearchReport();
  // Still the one file opened by the first save.
  EXPECT_EQ(window.opened.size(), 1u);
}

TEST_F(Menus, PrintSelectionNeedsASelection) {
  // Keeps the PDF made here inside the folder of this test.
  setenv("TMPDIR", dir.path().c_str(), 1);
  TReports reports(window.Host());
  EXPECT_EQ(reports.PrintSelectionAction()->shortcut(), QKeySequence("Ctrl+P"));
  EXPECT_EQ(reports.PrintSelection().result, TPrintResult::SavedAsPdf);
  ASSERT_EQ(window.status.size(), 1u);
  // A single blank counts as no selection: the result is Failed and a warning is shown.
  window.selection = " ";
  EXPECT_EQ(reports.PrintSelection().result, TPrintResult::Failed);
  EXPECT_EQ(window.warnings, std::vector<QString>{"No text has been selected."});
}

TEST_F(Menus, JumpToReferenceShowsTheNormalisedReference) {
  TReferenceCommand command(window.Host());
  EXPECT_FALSE(command.Action()->isVisible());
  // The action is hidden from menus but still works when triggered, as a shortcut would.
  command.Action()->trigger();
  // From "Gen p 12 ch 3" only the page and chapter remain; "Gen" does not appear in the result.
  EXPECT_EQ(command.LastReference(), "page=12;chapter=3;");
  ASSERT_EQ(window.status.size(), 1u);
  EXPECT_TRUE(window.status[0].endsWith("page=12;chapter=3;"));
}

}  // namespace
