/*
 * Keeps one library's recent queries in an editable combo box and copies them to the settings
 * store. The box's own items are the working list: loading fills them, and saving reads them back,
 * puts the query in front and writes the result. A library has to be set first, since it decides
 * both the storage key and the code page that converts between the box's Unicode text and the
 * stored bytes. Clearing and pasting come from a menu or from keys, which an event filter takes
 * before the line edit acts on them.
 */
#include "veltra/search/search_history.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <algorithm>

#include "common/code_pages.h"
#include "common/files.h"
#include "common/qt_text.h"
#include "veltra/localization/translations.h"
#include "veltra/settings/settings_store.h"

namespace {

// White space and control characters off both ends.
std::string TrimControls(std::string_view s) {
  // Without the cast, a byte above 0x7F would be negative where char is signed and count as blank,
  // so accented letters of a code page would be cut off the ends.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

bool IsBlank(const std::string& s) {
  return TrimControls(s).empty();
}

}  // namespace

TSearchHistory::TSearchHistory(QComboBox* box, QObject* parent) : QObject(parent), box_(box) {
  // The history is typed into the box, and its keys are caught in the box's line edit.
  box_->setEditable(true);
  menu_ = new QMenu(box_);
  pasteItem_ = menu_->addAction(QString());
  pasteItem_->setShortcut(QKeySequence::Paste);
  clearItem_ = menu_->addAction(QString());
  clearItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
  // The keys reach the box itself; the menu only shows them.
  pasteItem_->setShortcutContext(Qt::WidgetShortcut);
  clearItem_->setShortcutContext(Qt::WidgetShortcut);
  connect(pasteItem_, &QAction::triggered, this, &TSearchHistory::Paste);
  connect(clearItem_, &QAction::triggered, this, &TSearchHistory::ClearHistory);
  box_->installEventFilter(this);
  if (QLineEdit* edit = box_->lineEdit()) {
    edit->installEventFilter(this);
    // This policy replaces the line edit's built-in menu with the signal connected below.
    edit->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(edit, &QLineEdit::customContextMenuRequested, this,
            [this, edit](const QPoint& at) { ShowMenu(edit->mapToGlobal(at)); });
  }
}

// Only the key and the code page change here; the box still lists the former library's searches.
// LoadSearchHistory has to follow before the next save, or those items would be written under the
// new key.
void TSearchHistory::SetLibrary(const std::string& libraryName) {
  libraryName_ = libraryName;
  codePage_ = EncodingForLibrary(libraryName).codePage;
}

std::string TSearchHistory::KeyFor(const std::string& libraryName) {
  return std::string(kRegRoot) + "\\Searches\\" + libraryName;
}

TStringArray TSearchHistory::Items() const {
  TStringArray items;
  for (int i = 0; i < box_->count(); ++i)
    items.push_back(FromQString(box_->itemText(i), codePage_));
  return items;
}

void TSearchHistory::SetItems(const TStringArray& items) {
  // Filling an empty box makes its first item current, which would replace the typed text.
  const QString text = box_->currentText();
  box_->clear();
  QStringList list;
  for (const std::string& item : items) list << ToQString(item, codePage_);
  box_->addItems(list);
  box_->setEditText(text);
}

void TSearchHistory::LoadSearchHistory() {
  TStringArray list = ReadRegList(KeyFor(libraryName_));
  if (list.size() > kKept) list.resize(kKept);
  TStringArray shown;
  for (const std::string& entry : list)
    if (!IsBlank(entry)) shown.push_back(entry);
  box_->clear();
  SetItems(shown);
  // The text is taken from the unfiltered list. A blank front entry therefore leaves the box
  // empty, and only a list without entries brings up the default word.
  box_->setEditText(list.empty() ? QStringLiteral("Justice") : ToQString(list.front(), codePage_));
}

void TSearchHistory::SaveSearchHistory() {
  const std::string query = TrimControls(FromQString(box_->currentText(), codePage_));
  TStringArray list = Items();
  const TCaseTable& letters = CaseTableForLibrary(libraryName_);
  // Equality ignores case by the library's own letter table, and the newest spelling wins: with
  // "Mercy", "Grace" listed, a search for "grace" leaves "grace", "Mercy".
  std::erase_if(list, [&](const std::string& entry) {
    return letters.LowerText(entry) == letters.LowerText(query);
  });
  if (list.size() > kKept) list.resize(kKept);
  std::erase_if(list, IsBlank);
  list.insert(list.begin(), query);
  WriteRegList(KeyFor(libraryName_), list);
  SetItems(list);
}

void TSearchHistory::ClearHistory() {
  box_->clear();
  box_->setEditText(QString());
  // With no items and no text left, this writes a list of one blank entry, not an empty list;
  // LoadSearchHistory treats the two differently.
  SaveSearchHistory();
}

void TSearchHistory::Paste() {
  QString text = QGuiApplication::clipboard()->text();
  // Inserting an empty string would still delete the selected text.
  if (text.isEmpty()) return;
  // The clipboard here ends lines with LF alone as often as with CR LF.
  const qsizetype end = text.indexOf(QRegularExpression("[\r\n]"));
  // For "grace\nand peace" the break is at 5, so six characters are kept and trimming drops the
  // break: "grace". Text without a break goes in untrimmed.
  if (end >= 0) text = text.left(end + 1).trimmed();
  QLineEdit* edit = box_->lineEdit();
  if (!edit) return;
  edit->insert(text);
  edit->update();
  emit Pasted();
}

void TSearchHistory::ShowMenu(const QPoint& at) {
  pasteItem_->setText(Translate("Paste"));
  clearItem_->setText(Translate("Clear all Previous Searches"));
  pasteItem_->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
  menu_->popup(at);
}

bool TSearchHistory::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
    return QObject::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  const bool clear = key->key() == Qt::Key_Delete && (key->modifiers() & Qt::ControlModifier);
  const bool paste = key->matches(QKeySequence::Paste);
  if (!clear && !paste) return QObject::eventFilter(watched, event);
  // Taking the shortcut override keeps window shortcuts from stealing the keys.
  if (event->type() == QEvent::ShortcutOverride) {
    event->accept();
    return true;
  }
  if (clear)
    ClearHistory();
  else
    Paste();
  // The key stops here; passed on, a paste would be inserted a second time by the line edit.
  return true;
}
