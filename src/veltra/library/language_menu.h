#pragma once
// The "Language" menu: the libraries of the library root (each brings its interface
// language), the libraries offered online, and the "English-only Interface" switch.
#include <QObject>
#include <QString>
#include <memory>
#include <string>

#include "common/arrays.h"

class QAction;
class QMenu;
class QWidget;

// Library names in menu order, from the folder names in listing order: "English" first,
// then the others in reverse listing order.
TStringArray LibraryMenuOrder(const TStringArray& folderNames);
// The names of the "Available Libraries" records that are not installed (no folder of
// that name in the root) and carry no code, in record order.
TStringArray AdditionalLibraries(const TStringArray& records, const TStringArray& folderNames);
// The library name a menu caption stands for: trimmed, "&&" read as "&", other "&" dropped.
QString LibraryNameFromCaption(const QString& caption);

class TLanguageMenu : public QObject {
  Q_OBJECT

 public:
  explicit TLanguageMenu(QWidget* parent = nullptr);
  ~TLanguageMenu() override;

  QMenu* Menu() const { return menu_.get(); }
  QMenu* AdditionalMenu() const { return additional_; }
  QAction* EnglishOnlyAction() const { return englishOnly_; }
  // The option's state, shown as the check mark.
  void SetEnglishOnly(bool on) { englishOnlyOn_ = on; }
  // What opening the menu does: the library items, the online sub-menu, the switch.
  void Rebuild();
  // The menu is shown only when it has something to offer.
  void UpdateVisibility();
  // Chooses the library item of that caption (as a click would).
  void Choose(QAction* action);

 signals:
  // After a short pause that keeps the window alive; the window calls SetLibrary(name).
  void LibraryChosen(const QString& name);
  // A library that is offered online but not installed.
  void OnlineLibraryChosen(const QString& name);
  void EnglishOnlyToggled(bool on);

 private:
  std::unique_ptr<QMenu> menu_;
  QMenu* additional_ = nullptr;
  QAction* separator_ = nullptr;
  QAction* englishOnly_ = nullptr;
  bool englishOnlyOn_ = false;
};
