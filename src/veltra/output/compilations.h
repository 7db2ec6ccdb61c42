#pragma once
// The Compilations menu, copy with citation and the compilation part of the text pop-up
// menu. Owns its menu and actions; reaches the window only through the host callbacks.
#include <QObject>
#include <memory>
#include <string>

#include "common/arrays.h"
#include "veltra/output/output_host.h"

class QAction;
class QMenu;

class TCompilations : public QObject {
  Q_OBJECT

 public:
  // Reads the active compilation ("Current Output File").
  explicit TCompilations(TOutputHost host, QObject* parent = nullptr);
  ~TCompilations() override;

  // The Compilations menu, to be added to the menu bar: "Active Compilation",
  // "Create New Compilation", "Extract to" (F5), "Edit Compilation".
  QMenu* Menu() const { return menu_.get(); }
  // "Copy Selection" (Ctrl+C) for the File menu.
  QAction* CopyAction() const { return copy_; }
  // Appends "Copy Selection", "Extract to", "Active Compilation", "Create New Compilation"
  // and "Edit Compilation" to the text pop-up menu; they are updated as it opens.
  void AddTextPopupItems(QMenu* popup);

  const std::string& ActiveCompilation() const { return active_; }
  void SetActiveCompilation(const std::string& path) { active_ = path; }
  // Writes "Current Output File" (at shutdown).
  void SaveState() const;

  // The commands.
  void CopyWithCitation();
  // Appends the selection with its citation; false when nothing was written.
  bool AppendToCompilation(const std::string& path);
  void ExtractTo();
  void CreateCompilation();
  void ChooseActiveCompilation(int index);
  void EditCompilation(int index);

  // States and captions, as the menus get them when they open.
  void UpdateMenu();
  void UpdateTextPopup();
  // The compilation list the menus were last built from.
  const TStringArray& Entries() const { return entries_; }

 private:
  struct TItems {
    QAction* copy = nullptr;
    QAction* extract = nullptr;
    QMenu* active = nullptr;
    QAction* create = nullptr;
    QMenu* edit = nullptr;
  };
  void BuildSubMenus(const TItems& items);
  bool HasSelection() const;

  TOutputHost host_;
  std::unique_ptr<QMenu> menu_;
  QAction* copy_ = nullptr;
  TItems menuItems_;
  TItems popupItems_;
  std::string active_;
  TStringArray entries_;
};
