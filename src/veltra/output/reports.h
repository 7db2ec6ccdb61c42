#pragma once
// The Reports menu, the report part of the results pop-up menu and "Print Selection".
// Owns its menu and actions; reaches the window only through the host callbacks.
#include <QObject>
#include <memory>
#include <string>

#include "common/arrays.h"
#include "veltra/output/output_host.h"
#include "veltra/output/printing.h"

class QAction;
class QMenu;

class TReports : public QObject {
  Q_OBJECT

 public:
  // Reads the current report ("Current Report").
  explicit TReports(TOutputHost host, QObject* parent = nullptr);
  ~TReports() override;

  // The Reports menu, to be added to the menu bar: "Save this Search as a Report",
  // "Print this Search as a Report", "Previous Reports".
  QMenu* Menu() const { return menu_.get(); }
  // "Print Selection" (Ctrl+P) for the File menu; the window keeps its enabled state.
  QAction* PrintSelectionAction() const { return printSelection_; }
  // Appends "Print Selection" to the text pop-up menu.
  void AddTextPopupItems(QMenu* popup);
  // Appends the three report items to the results pop-up menu.
  void AddResultsPopupItems(QMenu* popup);

  const std::string& CurrentReport() const { return current_; }
  void SetCurrentReport(const std::string& path) { current_ = path; }
  // Writes "Current Report" (at shutdown).
  void SaveState() const;

  // The commands. The report's query is the search box text, trimmed.
  void SaveSearchReport();
  TPrintOutcome PrintSearchReport();
  TPrintOutcome PrintSelection();

  // States and captions, as the menus get them when they open.
  void UpdateMenu();
  const TStringArray& Entries() const { return entries_; }

 private:
  struct TItems {
    QAction* save = nullptr;
    QAction* print = nullptr;
    QMenu* previous = nullptr;
  };
  TItems AddItems(QMenu* menu);
  void UpdateItems(const TItems& items);
  TReportInput Input() const;
  TPrintHooks Hooks() const;

  TOutputHost host_;
  std::unique_ptr<QMenu> menu_;
  QAction* printSelection_ = nullptr;
  QAction* popupPrintSelection_ = nullptr;
  TItems menuItems_;
  TItems resultsItems_;
  std::string current_;
  TStringArray entries_;
};

// The hidden "Jump to Reference" command: asks for a reference and shows its normalised
// form on the status line.
class TReferenceCommand : public QObject {
  Q_OBJECT

 public:
  explicit TReferenceCommand(TOutputHost host, QObject* parent = nullptr);
  // Hidden; the window adds it to the File menu.
  QAction* Action() const { return action_; }
  void JumpToReference();
  // The normalised form of the last reference confirmed.
  const std::string& LastReference() const { return last_; }

 private:
  TOutputHost host_;
  QAction* action_ = nullptr;
  std::string last_;
};
