#pragma once
// The online part of the window: the Resources menu and its commands, the online-tasks
// timer with its duties, the globe picture, the view's picture fetches and the choice of a
// library offered online. Reaches the window only through TOnlineWindow, so that it is
// built and tested without it.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "common/cancel.h"
#include "veltra/online/app_update.h"
#include "veltra/online/online_host.h"
#include "veltra/online/typo_reports.h"
#include "veltra/widgets/message_boxes.h"

class QAction;
class QLabel;
class QMenu;
class TlxHTMLScroll;
class TOnlineTasks;

struct TOnlineWindow {
  // The window's cancel requests: Esc, closing and changing library stop online work
  // through them. Required; it must outlive the menu.
  TCancelRequests* cancel = nullptr;
  // The document view: selection, shown document and its picture requests (may be null).
  TlxHTMLScroll* viewer = nullptr;
  std::function<QString()> titleLine;  // the book caption above the view, markup included
  QLabel* globe = nullptr;             // shown exactly while the server answers (may be null)
  // The library.
  std::function<std::string()> libraryRoot;  // trailing "/"
  std::function<std::string()> libraryName;
  std::function<void(const std::string& name)> setLibrary;
  std::function<bool()> searchRunning;
  std::function<void()> refreshResults;
  // After online work: the server's list of libraries may have changed (the Language menu's
  // visibility follows it).
  std::function<void()> librariesChanged;
  TWindowBoxes boxes;  // the status line and the shared boxes
  // The desktop (default: the desktop's handler for the address).
  std::function<bool(const std::string& url)> openUrl;
  std::function<int()> screenWidth;  // default: the primary screen's
  // The application update's hand-over.
  std::function<void()> saveState;
  std::function<void()> closeOtherInstances;
  std::function<bool(const std::string& program)> startProgram;  // default: detached process
  std::function<void()> quit;                                    // default: qApp->quit()
};

class TOnlineMenu : public QObject {
  Q_OBJECT

 public:
  explicit TOnlineMenu(TOnlineWindow window, QObject* parent = nullptr);
  ~TOnlineMenu() override;

  // "Resources": "Check Online for Updates", "Join [veltra]-Library Announcement List",
  // "View all Reported Errors", "Report Typo or Error" (Ctrl+T), "Search for this Book
  // Online", "Contact the Author".
  QMenu* Menu() const { return menu_.get(); }
  QAction* CheckAction() const { return check_; }
  QAction* TypoAction() const { return typo_; }
  QAction* SearchBookAction() const { return searchBook_; }
  // Also in the Help menu.
  QAction* ContactAction() const { return contact_; }
  // "Report Typo or Error" and "Search for this Book Online" for the text pop-up menu.
  void AddTextPopupItems(QMenu* popup);
  // Captions in the interface language and states (the menu does it as it opens).
  void UpdateMenu();

  TOnlineTasks& Tasks() const { return *tasks_; }
  const TOnlineHost& Host() const { return host_; }
  const TAppUpdateActions& UpdateActions() const { return actions_; }

  // The start-up tasks start the timer; closing stops it.
  void Start();
  void Stop();
  // The first show: true when this program is the update's hand-over copy and has ended.
  bool HandOver();

  // The commands.
  void CheckForUpdates();
  // false when nothing was queued.
  bool ReportTypo();
  void JoinAnnouncementList();
  void ViewReportedErrors();
  void SearchBookOnline();
  void ContactAuthor();
  // A library offered online: its folder, SetLibrary and the library update; the
  // communication-failure notice when the server cannot be reached. True when it updated.
  bool ChooseOnlineLibrary(const std::string& name);
  // The view's request for a missing picture below the library root.
  bool FetchPicture(const std::string& path);

  // What a typo report takes from the view: the selection, its length, the 100 characters
  // from its start, the caption and the library.
  TTypoSelection TypoSelection() const;
  // Whether online work started by a command or a tick is running.
  bool Busy() const { return busy_ > 0; }

 private:
  // Around every command and every duty: the timer stays stopped (duties that restart it at
  // their end wait for the command's end) and a second online command waits its turn.
  class TBusy;
  std::string Text(const QString& text) const;
  QString Show(const std::string& text) const;
  std::string CurrentBookPath() const;
  TLibraryPlace CurrentPlace() const;

  TOnlineWindow window_;
  TOnlineHost host_;
  TAppUpdateActions actions_;
  std::unique_ptr<QMenu> menu_;
  QAction* check_ = nullptr;
  QAction* join_ = nullptr;
  QAction* errors_ = nullptr;
  QAction* typo_ = nullptr;
  QAction* searchBook_ = nullptr;
  QAction* contact_ = nullptr;
  TOnlineTasks* tasks_ = nullptr;
  int busy_ = 0;
  bool timerWanted_ = false;  // the timer's state to restore when the outermost work ends
};
