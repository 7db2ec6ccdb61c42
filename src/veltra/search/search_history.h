#pragma once
// The previous searches of a library in the drop-down list of the search box, newest first,
// stored per library in the settings store.
#include <QObject>
#include <string>

#include "common/arrays.h"

class QAction;
class QComboBox;
class QMenu;

class TSearchHistory : public QObject {
  Q_OBJECT

 public:
  static constexpr int kKept = 20;

  // The box stays the caller's; the history watches its keys and gives it a pop-up menu
  // with "Paste" and "Clear all Previous Searches".
  explicit TSearchHistory(QComboBox* box, QObject* parent = nullptr);

  // The library whose list is loaded and saved; its name picks the code page.
  void SetLibrary(const std::string& libraryName);
  static std::string KeyFor(const std::string& libraryName);

  // When a library becomes active: the stored list in the box, its newest search as the
  // text ("Justice" for a library without a list).
  void LoadSearchHistory();
  // At the start of every search: the box text goes to the front, once.
  void SaveSearchHistory();
  // Ctrl+Delete and "Clear all Previous Searches".
  void ClearHistory();
  // The clipboard's first line in place of the box's selection.
  void Paste();

  QMenu* PopupMenu() const { return menu_; }
  QAction* PasteItem() const { return pasteItem_; }
  QAction* ClearItem() const { return clearItem_; }

 signals:
  // After a paste, so that the window updates the search button.
  void Pasted();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TStringArray Items() const;
  void SetItems(const TStringArray& items);
  void ShowMenu(const QPoint& at);

  QComboBox* box_;
  std::string libraryName_;
  int codePage_ = 0;
  QMenu* menu_ = nullptr;
  QAction* pasteItem_ = nullptr;
  QAction* clearItem_ = nullptr;
};
