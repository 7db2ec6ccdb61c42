#pragma once
// The main window: search panel, document area, menus, start-up and shutdown.
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <string>

#include "common/arrays.h"
#include "common/cancel.h"
#include "veltra/shell/app_state.h"
#include "veltra/widgets/message_boxes.h"

class QComboBox;
class QMenu;
class QAction;
class QSplitter;
class TlxHTMLScroll;
class TInstanceChannel;
class TBookStack;
class TDocumentPane;
class TDisplayOptions;
class TCompilations;
class TReports;
class TReferenceCommand;
class TSearchPanel;
class TFocusRing;
class TLibraryView;
class TLanguageMenu;
class TOnlineMenu;
class TBackgroundIndexer;

class Tmainform : public QMainWindow {
  Q_OBJECT

 public:
  // arguments: the command line without the program name.
  explicit Tmainform(const QStringList& arguments = {}, QWidget* parent = nullptr);
  ~Tmainform() override;

  bool UninstallMode() const { return uninstallMode_; }
  // What a start with "/u" does once the window exists: other instances are asked to close.
  void FinishUninstall();

  // Shared operations.
  void ShowStatus(const QString& text);
  // The cancel requests that the window hands to the work it starts.
  TCancelRequests& CancelRequests() { return cancel_; }
  void SaveState();
  void ShowStartPage();
  // Shows a whole HTML page (a folder's page or a help page) in the document view.
  void ShowFolderPage(const std::string& path);
  void OpenFirstHelpPage();
  // Makes a library current: interface language, captions and logo follow it.
  void SetLibrary(const std::string& libraryFolder);
  std::string CurrentLibrary() const;
  std::string CurrentLibraryName() const;
  void ApplyCaptions();
  void SetSearchPanelVisible(bool visible);
  bool SearchPanelVisible() const { return options_.searchPanelVisible; }
  int SearchPanelMinimumWidth() const;
  void NewVeltraWindow();
  // Closes as the File menu's Close does (the state is saved).
  void CloseWindow();

  // The start-up tasks that the one-shot "setup" timer runs.
  void RunStartupTasks();

  int LaunchCount() const { return launchCount_; }
  bool FirstShowDone() const { return !firstShow_; }

  // Controls, for the parts of the program that fill them.
  TDocumentPane* DocumentPane() const { return documentPane_; }
  TlxHTMLScroll* Viewer() const;
  QComboBox* SearchBox() const;
  TSearchPanel* SearchPanel() const { return searchPanel_; }
  QSplitter* Splitter() const { return splitter_; }
  QLabel* LibraryLabel() const;
  QLabel* LogoImage() const { return logoImage_; }
  QLabel* Globe() const { return globe_; }
  QWidget* BookshelvesLink() const;
  QLabel* StatusLabel() const { return statusLabel_; }
  QMenu* OptionsMenu() const { return optionsMenu_; }
  QMenu* HelpMenu() const { return helpMenu_; }
  QTimer* SetupTimer() { return &setupTimer_; }
  QTimer* HideStatusTimer() { return &hideStatusTimer_; }
  TFocusRing* FocusRing() const { return focusRing_; }

 signals:
  // Step to the previous (-1) or next (+1) found sentence; the results tree answers it.
  void HitStepRequested(int direction);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void BuildWidgets();
  // The status line and the shared boxes, as the features get them.
  TWindowBoxes WindowBoxes();
  void BuildOutput();
  void BuildMenus();
  void ShowTextPopup(const QPoint& at);
  void FirstShow();
  void RestorePlacement();
  void SetLibraryLogo();
  void OnSplitterMoved();
  void OnInstanceMessage(int code);
  void ToggleOption(int tag);
  // What the window itself changes when an option flips.
  void ApplyOption(int tag);
  void UpdateOptionsMenu();
  void AddDisplayMenus();
  // The window's own fonts after a text size change.
  void ApplyWindowLook(int size);
  void UpdateFileMenu();
  void UpdateFileMenuStates();
  void UpdateHelpMenu();
  void AskFilesToSearch();
  void ShowAbout();
  void BuildLibraryAndSearch();
  void BuildOnline();
  // The one place where the search panel and the document pane meet.
  void ConnectSearchAndDocument();
  void ShowBookshelves();
  void GenerateListOfAllBooks();
  // Brings the search index up to date in the background: all of the library's books, those
  // of its shortcut bookshelves too, and the copies made so far.
  void UpdateSearchIndex();

  // State.
  bool uninstallMode_ = false;
  bool firstShow_ = true;
  bool closedByInstance_ = false;
  int launchCount_ = 0;
  TCancelRequests cancel_;
  TUserOptions options_;
  std::unique_ptr<TDisplayOptions> display_;

  // Timers.
  QTimer setupTimer_;
  QTimer hideStatusTimer_;

  // Areas.
  QWidget* logoPanel_ = nullptr;
  QLabel* logoImage_ = nullptr;
  QLabel* globe_ = nullptr;
  TBookStack* bookStack_ = nullptr;
  QSplitter* splitter_ = nullptr;
  TSearchPanel* searchPanel_ = nullptr;
  TDocumentPane* documentPane_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  TFocusRing* focusRing_ = nullptr;

  // Menus.
  QMenu* fileMenu_ = nullptr;
  QMenu* optionsMenu_ = nullptr;
  QMenu* languageMenu_ = nullptr;
  QMenu* reportsMenu_ = nullptr;
  QMenu* compilationsMenu_ = nullptr;
  QMenu* resourcesMenu_ = nullptr;
  QMenu* helpMenu_ = nullptr;
  QList<QAction*> helpPageItems_;
  QAction* aboutItem_ = nullptr;
  QAction* contactItem_ = nullptr;
  QAction* openDocumentItem_ = nullptr;
  QAction* copySelectionItem_ = nullptr;
  QAction* printSelectionItem_ = nullptr;
  QAction* newWindowItem_ = nullptr;
  QAction* closeItem_ = nullptr;
  QAction* filesToSearchItem_ = nullptr;

  TInstanceChannel* instances_ = nullptr;
  TCompilations* compilations_ = nullptr;
  TReports* reports_ = nullptr;
  TReferenceCommand* reference_ = nullptr;
  TLibraryView* libraryView_ = nullptr;
  TLanguageMenu* languages_ = nullptr;
  // The Resources menu, the online-tasks timer and the globe.
  TOnlineMenu* online_ = nullptr;
  TBackgroundIndexer* indexer_ = nullptr;
  int copiesMade_ = 0;  // by the search's conversion store, when last indexed
};
