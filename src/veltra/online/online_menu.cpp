/*
 * Connects the window's callbacks to the online code and drives that code from one menu and one
 * timer. The constructor fills host_ and actions_, hands both to the duties, and wraps each duty
 * in a TBusy. That guard counts nested work in busy_: the update check, the list sign-up and the
 * library choice do not start while it is above zero, and an outermost command also pauses the
 * timer. Text crosses the border through Show and Text, which convert between QString and the
 * library code page.
 */
#include "veltra/online/online_menu.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include "common/files.h"
#include "common/qt_text.h"
#include "veltra/documents/viewer/html_scroll.h"
#include "veltra/localization/translations.h"
#include "veltra/online/library_update.h"
#include "veltra/online/online_tasks.h"
#include "veltra/online/rpc_codec.h"
#include "veltra/online/safe_paths.h"
#include "veltra/online/web_downloads.h"
#include "veltra/widgets/message_boxes.h"

namespace {

// The menu's items by their English captions; they are translated as the menu opens.
constexpr const char* kCheck = "Check Online for Updates";
constexpr const char* kJoin = "Join [veltra]-Library Announcement List";
constexpr const char* kErrors = "View all Reported Errors";
constexpr const char* kTypo = "Report Typo or Error";
constexpr const char* kSearchBook = "Search for this Book Online";
constexpr const char* kContact = "Contact the Author";

// Fills unset callbacks so that they can be called without a test. refreshResults,
// librariesChanged, saveState and closeOtherInstances stay unset and are tested where they are
// called.
TOnlineWindow WithDefaults(TOnlineWindow w) {
  if (!w.titleLine) w.titleLine = [] { return QString(); };
  if (!w.libraryRoot) w.libraryRoot = [] { return std::string(); };
  if (!w.libraryName) w.libraryName = [] { return std::string("English"); };
  if (!w.setLibrary) w.setLibrary = [](const std::string&) {};
  if (!w.searchRunning) w.searchRunning = [] { return false; };
  w.boxes = WithPlainBoxes(std::move(w.boxes));
  if (!w.openUrl)
    w.openUrl = [](const std::string& url) {
      // The address is taken as already percent-encoded, so its escapes are kept as they are.
      return QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(url)));
    };
  if (!w.screenWidth)
    w.screenWidth = [] {
      const QScreen* screen = QGuiApplication::primaryScreen();
      // primaryScreen is null when no screen is attached; 1024 then stands in for the width.
      return screen ? screen->geometry().width() : 1024;
    };
  if (!w.startProgram)
    w.startProgram = [](const std::string& program) {
      return QProcess::startDetached(PathToQString(program), {});
    };
  if (!w.quit) w.quit = [] { QCoreApplication::quit(); };
  return w;
}

// A library name from the server becomes a folder of the library root: one plain element.
bool IsPlainFolderName(const std::string& name) {
  // Separators are refused on top of the relative-path test, since "a/b" is relative but names two
  // levels. A name that trimming would change is refused too.
  return IsSafeRelativePath(name) && name.find_first_of("/\\") == std::string::npos &&
         TrimBlanks(name) == name;
}

}  // namespace

// Scope guard for one piece of online work. The constructor gives it a stop source and raises
// busy_, the destructor lowers busy_ again. run_ is destroyed after the destructor's body, so the
// stop source still exists while librariesChanged runs.
class TOnlineMenu::TBusy {
 public:
  // command: a menu command, which stops the timer and gives it back its state at the end.
  TBusy(TOnlineMenu& menu, bool command)
      : menu_(menu), command_(command && menu.busy_ == 0), run_(menu.host_.StartWork()) {
    // command_ was worked out before busy_ is raised, so it is true just for a command that starts
    // with nothing else running. Nested work leaves the timer alone and cannot restart it early.
    if (command_) {
      wasRunning_ = menu_.tasks_->IsRunning();
      menu_.tasks_->SetRunning(false);
    }
    ++menu_.busy_;
    menu_.UpdateMenu();
  }
  ~TBusy() {
    --menu_.busy_;
    if (command_) menu_.tasks_->SetRunning(wasRunning_);
    menu_.UpdateMenu();
    // Nested work stays silent here; the window hears once, when the outermost guard ends, whether
    // or not the work did anything.
    if (menu_.busy_ == 0 && menu_.window_.librariesChanged) menu_.window_.librariesChanged();
  }
  // A copy would lower busy_ a second time.
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;

 private:
  TOnlineMenu& menu_;
  bool command_;
  bool wasRunning_ = false;
  TOnlineStops::TRun run_;  // the work's own stop source
};

// The order matters: the duties keep references to host_ and actions_, and the globe is connected
// to tasks_. window_.cancel is dereferenced here, so it must not be null. Callbacks that use
// tasks_ are set before it exists, which works because they read it when called.
TOnlineMenu::TOnlineMenu(TOnlineWindow window, QObject* parent)
    : QObject(parent), window_(WithDefaults(std::move(window))), menu_(std::make_unique<QMenu>()) {
  TCancelRequests* cancel = window_.cancel;
  host_.translate = [](const std::string& english) { return TranslateToAnsi(english); };
  host_.fromServer = [](const std::string& utf8) {
    return ServerWordsIn(utf8, Translations().LibraryCodePage());
  };
  host_.translateCounts = [](const std::string& english, const TCounts& counts) {
    return TranslateCountsToAnsi(english, counts);
  };
  host_.showStatus = [this](const std::string& text) { window_.boxes.showStatus(Show(text)); };
  host_.hideStatus = [this] { window_.boxes.hideStatus(); };
  host_.showWarning = [this](const std::string& text) { window_.boxes.showWarning(Show(text)); };
  host_.showInformation = [this](const std::string& text) {
    window_.boxes.showInformation(Show(text));
  };
  host_.askYesNo = [this](const std::string& text) { return window_.boxes.askYesNo(Show(text)); };
  host_.askText = [this](const std::string& caption, const std::string& prompt,
                         std::string& value) {
    QString answer = Show(value);
    // value is both the proposed text and the answer; after a cancel it keeps what the caller
    // passed in.
    if (!window_.boxes.askText(Show(caption), Show(prompt), answer)) return false;
    value = Text(answer);
    return true;
  };
  host_.processMessages = [] { QCoreApplication::processEvents(); };
  // Work inside a command or a tick leaves the timer to them.
  host_.setTasksTimer = [this](bool run) {
    if (busy_ == 0) tasks_->SetRunning(run);
  };
  host_.refreshResults = [this] {
    if (window_.refreshResults) window_.refreshResults();
  };
  host_.searchRunning = [this] { return window_.searchRunning(); };
  host_.stops = &cancel->online;
  host_.closing = &cancel->closing;

  actions_.saveState = [this] {
    if (window_.saveState) window_.saveState();
  };
  actions_.stopEverything = [cancel] {
    cancel->CancelWork();
    // From here on host_.Stopped() is true, also for work that begins later with a fresh stop
    // source.
    cancel->closing = true;
  };
  actions_.startProgram = [this](const std::string& p) { return window_.startProgram(p); };
  actions_.quit = [this] { window_.quit(); };
  actions_.closeOtherInstances = [this] {
    if (window_.closeOtherInstances) window_.closeOtherInstances();
  };

  // Each duty counts as online work.
  std::vector<TOnlineDuty> duties =
      StandardOnlineDuties(host_, actions_, [this] { return CurrentPlace(); });
  for (std::size_t i = 0; i < duties.size(); ++i) {
    // The duty moves into the closure before its slot is overwritten. TBusy gets false because the
    // tick stops and restarts the timer itself.
    duties[i] = [this, duty = std::move(duties[i])] {
      TBusy busy(*this, false);
      return duty();
    };
  }
  tasks_ = new TOnlineTasks(std::move(duties), this);
  if (QLabel* globe = window_.globe) {
    // The logo panel keeps the globe's place whether or not it shows.
    QSizePolicy policy = globe->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    globe->setSizePolicy(policy);
    // Shows the last known state at once; the signal brings later changes.
    globe->setVisible(LastServerReachable());
    connect(tasks_, &TOnlineTasks::serverReachableChanged, globe, &QLabel::setVisible);
  }
  if (window_.viewer)
    window_.viewer->SetImageFetcher([this](const std::string& path) { return FetchPicture(path); });

  auto add = [this](const char* caption, void (TOnlineMenu::*command)()) {
    QAction* a = menu_->addAction(QString(), this, command);
    // The English caption stays with the action as its translation key, so UpdateMenu can
    // translate it again after a language change.
    a->setData(QString::fromLatin1(caption));
    return a;
  };
  check_ = add(kCheck, &TOnlineMenu::CheckForUpdates);
  join_ = add(kJoin, &TOnlineMenu::JoinAnnouncementList);
  menu_->addSeparator();
  errors_ = add(kErrors, &TOnlineMenu::ViewReportedErrors);
  // ReportTypo returns a bool and so does not fit the void command pointer that add takes.
  typo_ = menu_->addAction(QString(), this, [this] { ReportTypo(); });
  typo_->setData(QString::fromLatin1(kTypo));
  typo_->setShortcut(QKeySequence("Ctrl+T"));
  menu_->addSeparator();
  searchBook_ = add(kSearchBook, &TOnlineMenu::SearchBookOnline);
  contact_ = add(kContact, &TOnlineMenu::ContactAuthor);
  connect(menu_.get(), &QMenu::aboutToShow, this, &TOnlineMenu::UpdateMenu);
  // Without this call the actions would have no text until the menu first opens, though other
  // menus may show them too.
  UpdateMenu();
}

// Defined here because the header only declares QMenu, and unique_ptr needs the full type to
// delete it.
TOnlineMenu::~TOnlineMenu() = default;

void TOnlineMenu::UpdateMenu() {
  for (QAction* a : {check_, join_, errors_, typo_, searchBook_, contact_})
    if (a) a->setText(Translate(a->data().toString().toStdString()));
  if (check_) check_->setEnabled(busy_ == 0);
  if (window_.globe) window_.globe->setToolTip(Translate("Internet Connection Found"));
}

void TOnlineMenu::AddTextPopupItems(QMenu* popup) {
  // Opening the pop-up does not send this menu's aboutToShow, so the captions are brought up to
  // date first.
  UpdateMenu();
  popup->addAction(typo_);
  popup->addAction(searchBook_);
}

void TOnlineMenu::Start() {
  tasks_->Start();
}

void TOnlineMenu::Stop() {
  tasks_->Timer().stop();
}

bool TOnlineMenu::HandOver() {
  return UpdateHandOver(actions_);
}

// Qt marks paragraph and line breaks in a selection with U+2029 and U+2028. Both become CR LF
// before the conversion, so a selection over two paragraphs reads "one\r\ntwo".
std::string TOnlineMenu::Text(const QString& text) const {
  QString plain = text;
  plain.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
  plain.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
  return FromQString(plain, Translations().LibraryCodePage());
}

QString TOnlineMenu::Show(const std::string& text) const {
  return ToQString(text, Translations().LibraryCodePage());
}

std::string TOnlineMenu::CurrentBookPath() const {
  return window_.viewer ? window_.viewer->filename() : std::string();
}

// Asks the window anew at each call, so a duty sees the library chosen most recently.
TLibraryPlace TOnlineMenu::CurrentPlace() const {
  return LibraryPlace(window_.libraryRoot(), window_.libraryName());
}

void TOnlineMenu::CheckForUpdates() {
  if (busy_ > 0) return;
  TBusy busy(*this, true);
  check_->setEnabled(false);
  ::CheckForUpdates(host_, actions_, CurrentPlace());
  window_.boxes.hideStatus();
}

TTypoSelection TOnlineMenu::TypoSelection() const {
  TTypoSelection selection;
  selection.libraryName = window_.libraryName();
  selection.caption = Text(window_.titleLine());
  const std::string path = CurrentBookPath();
  selection.libraryDocument = !path.empty() && IsLibraryDocument(path);
  // Without a view the report carries just the library name and the caption.
  if (!window_.viewer) return selection;
  const QTextCursor cursor = window_.viewer->textCursor();
  const int start = cursor.selectionStart();
  selection.selectionLength = cursor.selectionEnd() - start;
  selection.selected = Text(cursor.selectedText());
  // The 100 characters from the start of the selection; the reader's selection stays.
  QTextCursor context(window_.viewer->document());
  // characterCount includes the closing paragraph mark, so the last valid position is one less.
  // With a count of 51 and a selection from 20, the context runs from 20 to 50 instead of asking
  // for position 120.
  const int last = std::max(0, window_.viewer->document()->characterCount() - 1);
  context.setPosition(std::min(start, last));
  context.setPosition(std::min(start + 100, last), QTextCursor::KeepAnchor);
  selection.context = Text(context.selectedText());
  return selection;
}

bool TOnlineMenu::ReportTypo() {
  // A stop source but no TBusy: a report may start while other online work runs, and the menu and
  // timer stay as they are.
  const TOnlineStops::TRun run = host_.StartWork();
  return ::ReportTypo(host_, TypoSelection());
}

void TOnlineMenu::JoinAnnouncementList() {
  if (busy_ > 0) return;
  TBusy busy(*this, true);
  ::JoinAnnouncementList(host_);
}

void TOnlineMenu::ViewReportedErrors() {
  window_.openUrl(ReportedErrorsUrl());
}

void TOnlineMenu::SearchBookOnline() {
  const std::string path = CurrentBookPath();
  const std::string caption = Text(window_.titleLine());
  if (path.empty() || TrimBlanks(caption).empty()) return;
  // The author is taken from the folder name and the title from the file name: "Some Author/Vol.
  // 1.html" gives "Some Author" and "Vol. 1", since only the last dot ends the title. Trailing
  // slashes go first so that the folder's own name is found.
  std::string folder = FolderOf(path);
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  const std::string author = FileNameOf(folder);
  std::string title = FileNameOf(path);
  if (const std::size_t dot = title.rfind('.'); dot != std::string::npos) title.erase(dot);
  const std::string url = SearchBookUrl(caption, author, title, window_.libraryName());
  if (!url.empty()) window_.openUrl(url);
}

void TOnlineMenu::ContactAuthor() {
  window_.openUrl(ContactAuthorUrl(SystemProfile(window_.screenWidth())));
}

bool TOnlineMenu::ChooseOnlineLibrary(const std::string& name) {
  if (!IsPlainFolderName(name)) return false;
  if (busy_ > 0) {
    // Choosing another library stops what runs; the choice follows once it has ended.
    window_.cancel->online.RequestStop();
    // Tries again every 200 ms until busy_ is zero, asking for a stop each time. The caller gets
    // false although the library may still be switched later. With this as context, the retry is
    // dropped if the menu is destroyed.
    QTimer::singleShot(200, this, [this, name] { ChooseOnlineLibrary(name); });
    return false;
  }
  TBusy busy(*this, true);
  // The token belongs to the run that busy has just begun, so this call must come after it.
  if (!IsServerReachable(false, host_.StopToken())) {
    ShowCommunicationFailure(host_);
    return false;
  }
  const TLibraryPlace place = LibraryPlace(window_.libraryRoot(), name);
  // The folder comes before setLibrary, so the window never switches to a library whose folder
  // could not be made.
  if (!MakeFolders(place.folder)) return false;
  window_.setLibrary(name);
  const TLibraryUpdateResult result = LibraryUpdate(host_, place);
  // After a stopped update this is false, yet the new library stays selected.
  return result.completed;
}

bool TOnlineMenu::FetchPicture(const std::string& path) {
  if (window_.libraryRoot().empty()) return false;
  // Override cursors form a stack, so each set needs its restore; a return added in between would
  // leave the wait cursor on.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const TOnlineStops::TRun run = host_.StartWork();
  const bool fetched = FetchLibraryPicture(path, window_.libraryRoot(), host_);
  QApplication::restoreOverrideCursor();
  return fetched;
}
