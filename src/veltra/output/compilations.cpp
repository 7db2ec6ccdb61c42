/*
 * Keeps a list of text files to which selected passages are appended with their citation, and runs
 * the menus and shortcuts for it. Each menu rebuilds itself from the stored list as it opens and
 * leaves the paths in entries_, so the index that a submenu action carries refers to the latest
 * build. The commands take their text from the host at the moment they run, and those that write
 * to a compilation meet in AppendToCompilation. active_ is read once in the constructor and
 * changes only in memory, so SaveState has to be called for a new choice to last.
 */
#include "veltra/output/compilations.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>

#include "common/files.h"
#include "common/qt_text.h"
#include "veltra/localization/translations.h"
#include "veltra/output/compilation_file.h"
#include "veltra/output/file_list.h"
#include "veltra/settings/settings_store.h"

namespace {

// Menus take "&" for a mnemonic; a file name shows as it is.
QString MenuText(const std::string& utf8) {
  // A file "A&B.txt" becomes "A&&B.txt", which Qt draws with one ampersand; a single one would
  // vanish and underline the B.
  return PathToQString(utf8).replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString Quoted(const std::string& utf8) {
  return "\"" + MenuText(utf8) + "\"";
}

}  // namespace

// After WithDefaults the host's callbacks can be called throughout the class without testing them
// for being empty.
TCompilations::TCompilations(TOutputHost host, QObject* parent)
    : QObject(parent), host_(WithDefaults(std::move(host))), menu_(std::make_unique<QMenu>()) {
  active_ = ReadRegString(kRegRoot, "Current Output File", "");

  menuItems_.active = menu_->addMenu(QString());
  menuItems_.create = menu_->addAction(QString(), this, &TCompilations::CreateCompilation);
  menuItems_.extract = menu_->addAction(QString(), this, &TCompilations::ExtractTo);
  menuItems_.extract->setShortcut(QKeySequence(Qt::Key_F5));
  menuItems_.edit = menu_->addMenu(QString());
  connect(menu_.get(), &QMenu::aboutToShow, this, &TCompilations::UpdateMenu);
  // F5 works while the menu is closed, whatever state it showed last; ExtractTo checks.
  connect(menu_.get(), &QMenu::aboutToHide, this, [this] { menuItems_.extract->setEnabled(true); });

  copy_ = new QAction(this);
  copy_->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
  connect(copy_, &QAction::triggered, this, &TCompilations::CopyWithCitation);
  UpdateMenu();
  // UpdateMenu disables this action while no document is shown, and Qt ignores the shortcut of a
  // disabled action, so it is enabled again for F5.
  menuItems_.extract->setEnabled(true);
}

TCompilations::~TCompilations() = default;

void TCompilations::AddTextPopupItems(QMenu* popup) {
  popupItems_.copy = popup->addAction(QString(), this, &TCompilations::CopyWithCitation);
  popupItems_.extract = popup->addAction(QString(), this, &TCompilations::ExtractTo);
  popupItems_.active = popup->addMenu(QString());
  popupItems_.create = popup->addAction(QString(), this, &TCompilations::CreateCompilation);
  popupItems_.edit = popup->addMenu(QString());
  connect(popup, &QMenu::aboutToShow, this, &TCompilations::UpdateTextPopup);
  UpdateTextPopup();
}

void TCompilations::SaveState() const {
  WriteRegString(kRegRoot, "Current Output File", active_);
}

bool TCompilations::HasSelection() const {
  return !host_.selectedText().trimmed().isEmpty();
}

// Both menus are filled from here and share entries_. The actions capture a position, not a path,
// so they must be cleared and recreated whenever the list is read again.
void TCompilations::BuildSubMenus(const TItems& items) {
  entries_ = TFileList(kRegCompilations).ReadPruned();
  items.active->clear();
  items.edit->clear();
  for (int i = 0; i < static_cast<int>(entries_.size()); ++i) {
    const std::string& path = entries_[static_cast<size_t>(i)];
    items.active->addAction(MenuText(MenuFileName(path)), this,
                            [this, i] { ChooseActiveCompilation(i); });
    items.edit->addAction(MenuText(MenuFolderAndFileName(path)), this,
                          [this, i] { EditCompilation(i); });
  }
  items.active->setTitle(Translate("Active Compilation"));
  items.edit->setTitle(Translate("Edit Compilation"));
  items.create->setText(Translate("Create New Compilation"));
}

void TCompilations::UpdateMenu() {
  BuildSubMenus(menuItems_);
  const bool shown = host_.documentShown();
  const bool exists = !active_.empty() && FileExists(active_);
  menuItems_.extract->setText(
      Translate("Extract to") + " " +
      (exists ? Translate("file") + " " + Quoted(MenuFileName(active_)) : Translate("new file")));
  menuItems_.extract->setEnabled(shown);
  // Choosing an active compilation also appends the selection to it, so the submenu needs a
  // document and a selection as well as a list.
  menuItems_.active->setEnabled(shown && HasSelection() && !entries_.empty());
  menuItems_.edit->setEnabled(!entries_.empty());
}

void TCompilations::UpdateTextPopup() {
  // The pointers stay null until AddTextPopupItems has run; a call before that does nothing.
  if (!popupItems_.copy) return;
  BuildSubMenus(popupItems_);
  const bool selected = host_.documentShown() && HasSelection();
  popupItems_.copy->setText(Translate("Copy Selection"));
  popupItems_.copy->setEnabled(selected);
  popupItems_.extract->setText(Translate("Extract to") + " " + Quoted(MenuFileName(active_)));
  popupItems_.extract->setEnabled(selected && !active_.empty() && FileExists(active_));
  // A submenu is hidden through its menuAction, the entry in the parent; setVisible on the QMenu
  // itself would act on the pop-up window.
  popupItems_.active->menuAction()->setVisible(selected);
  popupItems_.active->setEnabled(!entries_.empty());
  popupItems_.edit->menuAction()->setVisible(!entries_.empty());
  popupItems_.edit->setEnabled(!entries_.empty());
}

void TCompilations::CopyWithCitation() {
  const QString selected = host_.selectedText();
  if (selected.trimmed().isEmpty()) return;
  const int codePage = host_.codePage();
  const std::string entry = ClipboardEntry(CleanSelectionText(selected, codePage),
                                           CitationText(host_.titleLine(), codePage));
  if (QClipboard* clipboard = QGuiApplication::clipboard())
    clipboard->setText(ToQString(entry, codePage));
}

// The selection is cleared and the beep given only after the write succeeds, so after a failure
// the same text is still selected for another try.
bool TCompilations::AppendToCompilation(const std::string& path) {
  const QString selected = host_.selectedText();
  if (selected.trimmed().isEmpty()) {
    host_.boxes.showWarning(Translate("No text has been selected."));
    return false;
  }
  const int codePage = host_.codePage();
  std::string error;
  if (!AppendToCompilationFile(path, CleanSelectionText(selected, codePage),
                               CitationText(host_.titleLine(), codePage), codePage, &error)) {
    host_.boxes.showWarning(PathToQString(error));
    return false;
  }
  host_.clearSelection();
  host_.beep();
  return true;
}

void TCompilations::ExtractTo() {
  if (!host_.documentShown()) return;
  if (active_.empty()) {
    // The table keeps this text between single quotes.
    QString question = Translate("'No Compilation file has been selected, create a new one?'");
    // The size test keeps a lone quote from counting as both the opening and the closing one. For
    // "'New?'", six characters long, mid(1, 4) leaves "New?".
    if (question.startsWith('\'') && question.endsWith('\'') && question.size() > 1)
      question = question.mid(1, question.size() - 2);
    if (host_.boxes.askYesNo(question)) CreateCompilation();
    return;
  }
  AppendToCompilation(active_);
}

void TCompilations::ChooseActiveCompilation(int index) {
  if (!HasSelection()) {
    host_.boxes.showWarning(Translate("No text has been selected."));
    return;
  }
  if (index < 0 || index >= static_cast<int>(entries_.size())) return;
  const std::string path = entries_[static_cast<size_t>(index)];
  const TStringArray stored = ReadRegList(kRegCompilations);
  // The menu may have been built a while ago, so the path must still be in the stored list and on
  // disk. Otherwise the command ends silently and active_ keeps its value.
  if (std::find(stored.begin(), stored.end(), path) == stored.end() || !FileExists(path)) return;
  // Set before the append, so the choice stands even when the write then fails.
  active_ = path;
  AppendToCompilation(active_);
}

void TCompilations::EditCompilation(int index) {
  if (index < 0 || index >= static_cast<int>(entries_.size())) return;
  host_.openFile(entries_[static_cast<size_t>(index)]);
}

void TCompilations::CreateCompilation() {
  // The proposed name travels in the library's code page, because AskOutputPath decodes it with
  // that same code page.
  const std::string path = AskOutputPath(
      host_, ProposedCompilationName(FromQString(host_.searchText(), host_.codePage())), active_,
      ".txt");
  if (path.empty()) return;
  // A file chosen again keeps what it holds: entries are only ever added to it.
  std::string error;
  if (!FileExists(path) && !WriteWholeFile(path, "", &error)) {
    host_.boxes.showWarning(PathToQString(error));
    return;
  }
  if (!FileExists(path)) return;
  TFileList(kRegCompilations).Add(path);
  active_ = path;
  // Without this test AppendToCompilation would warn about a missing selection each time a file is
  // created with nothing selected.
  if (host_.documentShown() && HasSelection() &&
      host_.boxes.askYesNo(Translate("Output selected text to") + " \"" + PathToQString(path) +
                           "\"?"))
    AppendToCompilation(path);
}
