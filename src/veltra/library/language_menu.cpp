/*
 * Fills the language menu anew each time it opens and turns clicks into signals. Rebuild replaces
 * the library items above a fixed separator and the online items in the sub-menu, tagging each
 * with its kind. Choose reads that tag, converts the caption back into a name and emits the
 * matching signal after a delay. The English-only switch has its own handler and keeps its state
 * in englishOnlyOn_.
 */
#include "veltra/library/language_menu.h"

#include <QAction>
#include <QMenu>
#include <QTimer>
#include <algorithm>

#include "common/files.h"
#include "common/qt_text.h"
#include "veltra/library/library_paths.h"
#include "veltra/localization/translations.h"
#include "veltra/online/rpc_codec.h"
#include "veltra/settings/settings_store.h"

namespace {

// Kinds must not be 0, the value toInt gives for an action without data; Choose ignores such
// actions, the English-only switch among them.
constexpr int kLibraryItem = 1;
constexpr int kOnlineItem = 2;

QString MenuCaption(const std::string& name) {
  return PathToQString(name).replace("&", "&&");
}

std::string WithoutExtension(std::string name) {
  if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

}  // namespace

// Fewer than two libraries leave nothing to choose, so the list is empty. Dutch, English, French,
// German becomes Dutch, German, French, English by the swap, and English, French, German, Dutch by
// the reversal.
TStringArray LibraryMenuOrder(const TStringArray& folderNames) {
  TStringArray names = folderNames;
  if (names.size() < 2) return {};
  auto english = std::find_if(names.begin(), names.end(),
                              [](const std::string& n) { return EqualIgnoringCase(n, "English"); });
  if (english != names.end()) std::iter_swap(english, names.end() - 1);
  // Each item goes in above the one before it.
  std::reverse(names.begin(), names.end());
  return names;
}

TStringArray AdditionalLibraries(const TStringArray& records, const TStringArray& folderNames) {
  TStringArray names;
  for (const std::string& record : records) {
    const std::string name = ReadRecordField(record, "name");
    if (TrimBlanks(name).empty()) continue;
    // This comparison respects case, unlike the search for "English" above.
    const bool installed = std::any_of(folderNames.begin(), folderNames.end(),
                                       [&](const std::string& f) { return f == name; });
    if (!installed && TrimBlanks(ReadRecordField(record, "code")).empty()) names.push_back(name);
  }
  return names;
}

QString LibraryNameFromCaption(const QString& caption) {
  QString name = caption.trimmed();
  // The placeholder protects real ampersands while the marks are removed: "&Dutch && Frisian"
  // becomes "Dutch & Frisian".
  name.replace("&&", QChar(0x1));
  name.remove('&');
  name.replace(QChar(0x1), '&');
  return name;
}

TLanguageMenu::TLanguageMenu(QWidget* parent)
    : QObject(parent), menu_(std::make_unique<QMenu>(parent)) {
  separator_ = menu_->addSeparator();
  additional_ = menu_->addMenu(QString());
  additional_->setObjectName("Additional Libraries Available Online");
  englishOnly_ = menu_->addAction(QString());
  englishOnly_->setCheckable(true);
  connect(englishOnly_, &QAction::triggered, this, [this](bool on) {
    englishOnlyOn_ = on;
    emit EnglishOnlyToggled(on);
  });
  connect(menu_.get(), &QMenu::aboutToShow, this, &TLanguageMenu::Rebuild);
  // Qt passes clicks in the sub-menu on to the parent menu's signal, so this one connection serves
  // both kinds of item.
  connect(menu_.get(), &QMenu::triggered, this, &TLanguageMenu::Choose);
}

TLanguageMenu::~TLanguageMenu() = default;

void TLanguageMenu::Rebuild() {
  TStringArray folders;
  for (const std::string& f : LibraryFolders()) folders.push_back(FileNameOf(f));
  // actions() returns a copy of the list, so removing items inside the loop does not disturb it.
  // Stopping at the separator spares the fixed items.
  for (QAction* a : menu_->actions()) {
    if (a == separator_) break;
    menu_->removeAction(a);
    delete a;
  }
  const TStringArray order = LibraryMenuOrder(folders);
  separator_->setVisible(!order.empty());
  const std::string current = CurrentLibraryName();
  for (const std::string& name : order) {
    auto* a = new QAction(MenuCaption(WithoutExtension(name)), menu_.get());
    a->setCheckable(true);
    a->setChecked(name == current);
    a->setData(kLibraryItem);
    // Inserting before the separator keeps the items in the order of the list.
    menu_->insertAction(separator_, a);
  }

  additional_->clear();
  const TStringArray records = ReadRegList(std::string(kRegRoot) + "\\Available Libraries");
  for (const std::string& name : AdditionalLibraries(records, folders)) {
    QAction* a = additional_->addAction(MenuCaption(name));
    a->setData(kOnlineItem);
  }
  const bool any = !additional_->isEmpty();
  additional_->setEnabled(any);
  additional_->setTitle(any ? Translate("Additional Libraries Available")
                            : Translate("No Additional Libraries"));

  // Set on every opening, so the text follows a change of language.
  englishOnly_->setText(Translate("English-only Interface"));
  englishOnly_->setVisible(!EqualIgnoringCase(current, "english") &&
                           !EqualIgnoringCase(current, "source"));
  // setChecked does not emit triggered, so this does not send EnglishOnlyToggled.
  englishOnly_->setChecked(englishOnlyOn_);
}

void TLanguageMenu::UpdateVisibility() {
  menu_->menuAction()->setVisible(LanguageMenuWanted());
}

void TLanguageMenu::Choose(QAction* action) {
  if (!action) return;
  const int kind = action->data().toInt();
  if (kind != kLibraryItem && kind != kOnlineItem) return;
  // Read now and not in the timer, because Rebuild deletes items and the action may be gone 100 ms
  // later. With this as its context, the timer call is dropped if the menu object is destroyed.
  const QString name = LibraryNameFromCaption(action->text());
  // The menu closes and the window repaints before the library switch starts.
  QTimer::singleShot(100, this, [this, name, kind] {
    if (kind == kLibraryItem)
      emit LibraryChosen(name);
    else
      emit OnlineLibraryChosen(name);
  });
}
