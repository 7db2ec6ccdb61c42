#include "veltra/shell/main_form.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QThread>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "common/code_pages.h"
#include "common/files.h"
#include "common/program_folder.h"
#include "common/qt_text.h"
#include "veltra/documents/viewer/html_scroll.h"
#include "veltra/library/library_paths.h"
#include "veltra/settings/settings_store.h"
#include "veltra/shell/dialogs.h"
#include "veltra/shell/gradient_panel.h"
#include "veltra/shell/hover_link.h"
#include "veltra/shell/instances.h"
#include "veltra/shell/keyboard.h"
#include "veltra/shell/layout.h"
#include "veltra/shell/pictures.h"
#include "veltra/shell/processes.h"
#include "veltra/shell/seams.h"
#include "veltra/shell/startup.h"

namespace {

Tmainform* mainForm = nullptr;

constexpr int kHeaderHeight = 25;
constexpr int kButtonBarHeight = 32;
const QColor kLightBlue(176, 176, 240);
const QColor kNavy(0, 0, 128);

std::string ToPath(const QString& s) {
  return QStringToPath(s);
}

QToolButton* MakeImageButton(const QString& picture, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setAutoRaise(true);
  b->setIcon(ShellIcon(picture, 22));
  b->setIconSize(QSize(22, 22));
  b->setFixedSize(26, 26);
  b->setStyleSheet("QToolButton { border: none; background: transparent; }");
  return b;
}

}  // namespace

Tmainform* MainForm() {
  return mainForm;
}

Tmainform::Tmainform(const QStringList& arguments, QWidget* parent) : QMainWindow(parent) {
  setObjectName("mainform");
  mainForm = this;
  setupTimer_.setSingleShot(true);
  setupTimer_.setInterval(1);
  connect(&setupTimer_, &QTimer::timeout, this, &Tmainform::RunStartupTasks);
  internetTasksTimer_.setInterval(30000);
  hideStatusTimer_.setSingleShot(true);
  hideStatusTimer_.setInterval(7000);
  connect(&hideStatusTimer_, &QTimer::timeout, this, [this] { statusBar()->hide(); });
  killShortPanTimer_.setSingleShot(true);
  killShortPanTimer_.setInterval(500);
  connect(&killShortPanTimer_, &QTimer::timeout, this, &Tmainform::KillShortPan);

  // 1. Removal asked for: nothing else happens in this run.
  if (!arguments.isEmpty() && IsUninstallArgument(ToPath(arguments.first()))) {
    uninstallMode_ = true;
    RunUninstall(DefaultUninstallTargets());
    return;
  }

  // 2-3. The document view inside the text panel, and the translation table.
  BuildWidgets();
  LoadTranslationTable();

  // 4. Options.
  options_ = ReadUserOptions();
  options_.searchMask = SearchMaskFor(UserFileTypesOf(options_.searchMask));
  viewer_->SetShowPageMarkers(options_.showPageMarkers);
  // The line beside the panel was drawn before the contrast option was known.
  SetSearchPanelVisible(options_.searchPanelVisible);

  // 5. Paths of the current work, display size and font.
  currentOutputFile_ = ReadRegString(kRegRoot, "Current Output File", "");
  currentReport_ = ReadRegString(kRegRoot, "Current Report", "");
  displaySize_ = static_cast<int>(ReadRegInteger(kRegRoot, "Display Size", 2));
  displayFont_ = "Times New Roman";
  currentLibrary_.clear();
  SetDialogOwner(this, displaySize_);

  // 6. Search panel width.
  const int width = static_cast<int>(ReadRegInteger(kRegRoot, "Search Panel Width", 250));
  splitter_->setSizes({width, 800});

  BuildMenus();

  // 8. The program's own logo until a library brings its own.
  const QImage logo = InitialLogo();
  logoImage_->setPixmap(QPixmap::fromImage(logo));
  logoImage_->setFixedSize(logo.size());
  logoPanel_->setFixedHeight(logo.height());

  // 9. Count this start, then restore the placement.
  launchCount_ = IncrementLaunchCount();
  RestorePlacement();

  instances_ = new TInstanceChannel(this);
  connect(instances_, &TInstanceChannel::MessageReceived, this, &Tmainform::OnInstanceMessage);
  instances_->Listen();

  qApp->installEventFilter(this);
}

Tmainform::~Tmainform() {
  qApp->removeEventFilter(this);
  if (mainForm == this) mainForm = nullptr;
}

void Tmainform::BuildWidgets() {
  auto* central = new QWidget(this);
  central->setObjectName("central");
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Logo panel: the library logo at the left, the connection globe at the right.
  logoPanel_ = new QWidget(central);
  logoPanel_->setObjectName("logoPanel");
  logoPanel_->setAutoFillBackground(true);
  QPalette white = logoPanel_->palette();
  white.setColor(QPalette::Window, Qt::white);
  logoPanel_->setPalette(white);
  auto* logoRow = new QHBoxLayout(logoPanel_);
  logoRow->setContentsMargins(0, 0, 0, 0);
  logoImage_ = new QLabel(logoPanel_);
  logoImage_->setCursor(Qt::PointingHandCursor);
  logoImage_->installEventFilter(this);
  globe_ = new QLabel(logoPanel_);
  globe_->setPixmap(ShellPixmap("globe", TPictureLook::Disabled, 20));
  globe_->setFixedSize(32, 32);  // the picture with a margin, in the panel's top right corner
  globe_->setAlignment(Qt::AlignCenter);
  logoRow->addWidget(logoImage_, 0, Qt::AlignLeft | Qt::AlignTop);
  logoRow->addStretch(1);
  logoRow->addWidget(globe_, 0, Qt::AlignRight | Qt::AlignTop);
  outer->addWidget(logoPanel_);
  auto* rule = new QFrame(central);
  rule->setFixedHeight(1);
  rule->setAutoFillBackground(true);
  QPalette rulePalette = rule->palette();
  rulePalette.setColor(QPalette::Window, kLightBlue);
  rule->setPalette(rulePalette);
  outer->addWidget(rule);

  auto* body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  outer->addLayout(body, 1);
  bookStack_ = new TBookStack(central);
  body->addWidget(bookStack_);

  splitter_ = new QSplitter(Qt::Horizontal, central);
  splitter_->setHandleWidth(6);
  splitter_->setChildrenCollapsible(false);
  body->addWidget(splitter_, 1);

  // Search panel.
  searchPanel_ = new QWidget(splitter_);
  searchPanel_->setObjectName("searchPanel");
  searchPanel_->setAutoFillBackground(true);
  searchPanel_->setPalette(white);
  auto* panel = new QVBoxLayout(searchPanel_);
  panel->setContentsMargins(0, 0, 0, 0);
  panel->setSpacing(0);

  header_ = new TlxGradientPanel(searchPanel_);
  header_->setObjectName("searchHeader");
  header_->SetGradientStartColor(QColor(192, 192, 240));
  header_->SetGradientEndColor(Qt::white);
  header_->SetGradientMiddle(20);
  header_->SetGradient(gtHorizontal);
  header_->SetBorderSides(bsTop | bsRight);
  header_->SetBorderColor(QColor(192, 192, 240));
  header_->setFixedHeight(kHeaderHeight);
  header_->installEventFilter(this);
  libraryLabel_ = new QLabel(header_);
  QFont bold = libraryLabel_->font();
  bold.setBold(true);
  libraryLabel_->setFont(bold);
  closeSearchPanel_ = MakeImageButton("close", header_);
  closeSearchPanel_->setIconSize(QSize(16, 16));
  connect(closeSearchPanel_, &QToolButton::clicked, this, [this] { SetSearchPanelVisible(false); });
  panel->addWidget(header_);

  searchRow_ = new QWidget(searchPanel_);
  searchRow_->installEventFilter(this);
  searchBox_ = new QComboBox(searchRow_);
  searchBox_->setObjectName("searchBox");
  searchBox_->setEditable(true);
  searchBox_->setInsertPolicy(QComboBox::NoInsert);
  searchBox_->installEventFilter(this);
  searchButton_ = MakeImageButton("search", searchRow_);
  connect(searchBox_, &QComboBox::editTextChanged, this, [this] { UpdateSearchButton(); });
  connect(searchBox_->lineEdit(), &QLineEdit::returnPressed, this,
          [this] { emit SearchRequested(searchBox_->currentText()); });
  connect(searchButton_, &QToolButton::clicked, this,
          [this] { emit SearchRequested(searchBox_->currentText()); });
  searchRow_->setFixedHeight(searchBox_->sizeHint().height() + 2 + 8);
  panel->addSpacing(6);
  panel->addWidget(searchRow_);

  bookshelvesBar_ = new QWidget(searchPanel_);
  auto* shelfRow = new QHBoxLayout(bookshelvesBar_);
  shelfRow->setContentsMargins(4, 2, 4, 4);
  bookshelves_ = new THoverLink("bookshelves", false, bookshelvesBar_);
  shelfRow->addWidget(bookshelves_);
  shelfRow->addStretch(1);
  bookshelvesBar_->setFixedHeight(34);
  panel->addWidget(bookshelvesBar_);

  hits_ = new QTreeWidget(searchPanel_);
  hits_->setObjectName("hits");
  hits_->setHeaderHidden(true);
  hits_->setRootIsDecorated(true);
  hits_->setFrameShape(QFrame::NoFrame);
  hits_->setContentsMargins(2, 2, 2, 2);
  hits_->installEventFilter(this);
  panel->addWidget(hits_, 1);
  shortPan_ = new QLabel(hits_);
  shortPan_->setObjectName("shortpan");
  shortPan_->setTextFormat(Qt::RichText);
  shortPan_->setWordWrap(true);
  shortPan_->setMargin(4);
  shortPan_->setAutoFillBackground(true);
  shortPan_->setFrameShape(QFrame::Box);
  QPalette panPalette = shortPan_->palette();
  panPalette.setColor(QPalette::Window, QColor(255, 255, 225));
  panPalette.setColor(QPalette::WindowText, Qt::black);
  shortPan_->setPalette(panPalette);
  shortPan_->installEventFilter(this);
  shortPan_->hide();

  bottomStrip_ = new TlxGradientPanel(searchPanel_);
  bottomStrip_->SetGradient(gtNone);
  bottomStrip_->SetBorderSides(bsTop);
  bottomStrip_->SetBorderColor(QColor(206, 204, 255));
  bottomStrip_->SetPanelColor(Qt::white);
  bottomStrip_->setFixedHeight(20);
  auto* bottomRow = new QHBoxLayout(bottomStrip_);
  bottomRow->setContentsMargins(6, 1, 6, 0);
  bottomLabel_ = new QLabel(bottomStrip_);
  QFont small = bottomLabel_->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  bottomLabel_->setFont(small);
  bottomRow->addWidget(bottomLabel_);
  panel->addWidget(bottomStrip_);

  // Document area.
  documentArea_ = new QWidget(splitter_);
  documentArea_->setAutoFillBackground(true);
  documentArea_->setPalette(white);
  auto* doc = new QVBoxLayout(documentArea_);
  doc->setContentsMargins(0, 0, 0, 0);
  doc->setSpacing(0);
  buttonBar_ = new QWidget(documentArea_);
  buttonBar_->setObjectName("buttonBar");
  buttonBar_->setFixedHeight(kButtonBarHeight);
  buttonBar_->installEventFilter(this);
  showSearchPanel_ = new THoverLink("panel_show", true, buttonBar_);
  connect(showSearchPanel_, &THoverLink::clicked, this, [this] { SetSearchPanelVisible(true); });
  previousHit_ = MakeImageButton("arrow_left", buttonBar_);
  nextHit_ = MakeImageButton("arrow_right", buttonBar_);
  connect(previousHit_, &QToolButton::clicked, this, [this] { emit HitStepRequested(-1); });
  connect(nextHit_, &QToolButton::clicked, this, [this] { emit HitStepRequested(1); });
  hitCounter_ = new QLabel(buttonBar_);
  purchase_ = new THoverLink("purchase", true, buttonBar_);
  purchase_->SetLabelFirst(true);
  doc->addWidget(buttonBar_);

  titlePanel_ = new QWidget(documentArea_);
  auto* titleRow = new QHBoxLayout(titlePanel_);
  titleRow->setContentsMargins(10, 2, 10, 4);
  bookTitle_ = new QLabel(titlePanel_);
  bookTitle_->setTextFormat(Qt::RichText);
  titleRow->addWidget(bookTitle_, 1);
  doc->addWidget(titlePanel_);

  textPanel_ = new QWidget(documentArea_);
  auto* textLayout = new QVBoxLayout(textPanel_);
  textLayout->setContentsMargins(0, 0, 0, 0);
  viewer_ = new TlxHTMLScroll(textPanel_);
  viewer_->setObjectName("viewer");
  viewer_->setContextMenuPolicy(Qt::DefaultContextMenu);
  viewer_->installEventFilter(this);
  textLayout->addWidget(viewer_);
  doc->addWidget(textPanel_, 1);
  connect(viewer_, &QTextBrowser::anchorClicked, this, &Tmainform::OnAnchorClicked);
  connect(viewer_, &TlxHTMLScroll::OnVScroll, this, &Tmainform::UpdateTitleLine);
  connect(viewer_, &TlxHTMLScroll::OnAfterVScroll, this, &Tmainform::UpdateTitleLine);
  // The File menu's shortcuts act without the menu being opened, so its items follow the view.
  connect(viewer_, &QTextBrowser::copyAvailable, this, [this] {
    if (fileMenu_) UpdateFileMenuStates();
  });

  splitter_->addWidget(searchPanel_);
  splitter_->addWidget(documentArea_);
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  connect(splitter_, &QSplitter::splitterMoved, this, [this] { OnSplitterMoved(); });

  setCentralWidget(central);

  statusLabel_ = new QLabel(this);
  statusLabel_->setTextFormat(Qt::RichText);
  statusBar()->addWidget(statusLabel_, 1);
  statusBar()->hide();

  // 7. Nothing to count yet; the arrows start in their disabled look.
  hitCounter_->clear();
  bottomLabel_->clear();
  previousHit_->setEnabled(false);
  nextHit_->setEnabled(false);
  titlePanel_->hide();
  UpdatePurchaseVisibility();
  SetSearchPanelVisible(true);
}

void Tmainform::BuildMenus() {
  QMenuBar* bar = menuBar();

  fileMenu_ = bar->addMenu(QString());
  openDocumentItem_ = fileMenu_->addAction(QString(), this, [this] {
    if (!viewer_->filename().empty()) ShellOpen(viewer_->filename());
  });
  openDocumentItem_->setShortcut(QKeySequence("Ctrl+O"));
  copySelectionItem_ = fileMenu_->addAction(QString(), this, [this] { viewer_->copy(); });
  copySelectionItem_->setShortcut(QKeySequence("Ctrl+C"));
  copySelectionItem_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  textPanel_->addAction(copySelectionItem_);
  printSelectionItem_ = fileMenu_->addAction(QString());
  printSelectionItem_->setShortcut(QKeySequence("Ctrl+P"));
  fileMenu_->addSeparator();
  newWindowItem_ = fileMenu_->addAction(QString(), this, &Tmainform::NewVeltraWindow);
  newWindowItem_->setShortcut(QKeySequence("Ctrl+N"));
  fileMenu_->addSeparator();
  closeItem_ = fileMenu_->addAction(QString(), this, &Tmainform::CloseWindow);
  connect(fileMenu_, &QMenu::aboutToShow, this, &Tmainform::UpdateFileMenu);

  optionsMenu_ = bar->addMenu(QString());
  struct TToggle {
    int tag;
    bool hidden;
  };
  for (TToggle t :
       {TToggle{1, false}, TToggle{2, false}, TToggle{4, true}, TToggle{5, true}, TToggle{6, true},
        TToggle{7, false}, TToggle{8, true}, TToggle{9, true}, TToggle{11, false}}) {
    QAction* a = optionsMenu_->addAction(QString(), this, [this, t] { ToggleOption(t.tag); });
    a->setCheckable(true);
    a->setData(t.tag);
    a->setVisible(!t.hidden);
  }
  optionsMenu_->addSeparator();
  // Display settings and the book list arrive with their own parts of the program.
  for (const char* item :
       {"Text Size", "Change Display Font", "Generate List of all Books in Library"}) {
    QAction* a = optionsMenu_->addAction(QString());
    a->setData(QString::fromLatin1(item));
    a->setEnabled(false);
  }
  optionsMenu_->addSeparator();
  QAction* clear = optionsMenu_->addAction(QString());
  clear->setData(QStringLiteral("Clear all Previous Searches"));
  clear->setShortcut(QKeySequence("Ctrl+Del"));
  clear->setEnabled(false);  // the search history brings it
  optionsMenu_->addSeparator();
  filesToSearchItem_ = optionsMenu_->addAction(QString(), this, &Tmainform::AskFilesToSearch);
  connect(optionsMenu_, &QMenu::aboutToShow, this, &Tmainform::UpdateOptionsMenu);

  languageMenu_ = bar->addMenu(QString());
  QAction* englishOnly = languageMenu_->addAction(QString(), this, [this] { ToggleOption(10); });
  englishOnly->setCheckable(true);
  englishOnly->setData(10);
  connect(languageMenu_, &QMenu::aboutToShow, this, [this, englishOnly] {
    englishOnly->setText(Tr("English-only Interface"));
    englishOnly->setChecked(options_.englishOnlyUi);
  });

  // The commands of these menus arrive with the reports, compilations and online parts.
  reportsMenu_ = bar->addMenu(QString());
  for (const char* item : {"Save this Search as a Report", "Print this Search as a Report"}) {
    QAction* a = reportsMenu_->addAction(QString());
    a->setData(QString::fromLatin1(item));
    a->setEnabled(false);
  }
  compilationsMenu_ = bar->addMenu(QString());
  for (const char* item : {"Active Compilation", "Create New Compilation", "Extract to"}) {
    QAction* a = compilationsMenu_->addAction(QString());
    a->setData(QString::fromLatin1(item));
    a->setEnabled(false);
    if (QString::fromLatin1(item) == "Extract to") a->setShortcut(QKeySequence("F5"));
  }
  resourcesMenu_ = bar->addMenu(QString());
  for (const char* item :
       {"Check Online for Updates", "Join [veltra]-Library Announcement List",
        "View all Reported Errors", "Report Typo or Error", "Search for this Book Online"}) {
    QAction* a = resourcesMenu_->addAction(QString());
    a->setData(QString::fromLatin1(item));
    a->setEnabled(false);
  }
  for (QMenu* m : {reportsMenu_, compilationsMenu_, resourcesMenu_})
    connect(m, &QMenu::aboutToShow, this, [m] {
      for (QAction* a : m->actions())
        if (a->data().typeId() == QMetaType::QString)
          a->setText(Tr(a->data().toString().toStdString()));
    });

  helpMenu_ = bar->addMenu(QString());
  helpMenu_->addSeparator();
  contactItem_ = helpMenu_->addAction(QString());
  contactItem_->setEnabled(false);  // the online part brings the mail link
  aboutItem_ = helpMenu_->addAction(QString(), this, &Tmainform::ShowAbout);
  connect(helpMenu_, &QMenu::aboutToShow, this, &Tmainform::UpdateHelpMenu);

  // Shortcuts without a visible item.
  auto hidden = [this](const char* keys, auto slot) {
    auto* a = new QAction(this);
    a->setShortcut(QKeySequence(QString::fromLatin1(keys)));
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, slot);
    addAction(a);
    return a;
  };
  hidden("Ctrl+S", [this] { SetSearchPanelVisible(!options_.searchPanelVisible); });
  hidden("F1", [this] { OpenFirstHelpPage(); });
  hidden("F12", [this] { ShowSource(); });
}

void Tmainform::RestorePlacement() {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  // A first start gets the computed default size (a share of the screen, capped).
  const TFormPlacement p = LoadFormPlacement(kRegRoot, "mainform", area.width(), area.height());
  move(p.left, p.top);
  resize(p.width, p.height);
  if (p.maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

void Tmainform::FinishUninstall() {
  hide();
  CloseOtherInstances(kInstanceCloseRequest);
}

void Tmainform::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (firstShow_ && !uninstallMode_ && !RunFlags().closing) FirstShow();
}

void Tmainform::FirstShow() {
  firstShow_ = false;
  previousHit_->setEnabled(false);
  nextHit_->setEnabled(false);
  showSearchPanel_->hide();
  UpdateSearchButton();
  // A start is for searching: typing goes to the search box, not to the first button.
  searchBox_->setFocus();
  viewer_->SetDisplayFontName(displayFont_);
  SetLibrary(DefaultLibraryFolder());
  ExtractHelp();
  if (StartShowsHelpPage(launchCount_))
    OpenFirstHelpPage();
  else
    ShowStartPage();
  setupTimer_.start(1000);
}

void Tmainform::RunStartupTasks() {
  setupTimer_.stop();
  internetTasksTimer_.stop();
  TInstallerHooks hooks;
  hooks.hideWindow = [this] { hide(); };
  hooks.showWindow = [this] { show(); };
  hooks.run = [](const std::string& path) { return RunAndWait(path); };
  hooks.closing = [] { return RunFlags().closing.load(); };
  hooks.processEvents = [] { QCoreApplication::processEvents(); };
  if (!PendingInstallers(LibraryRoot()).empty()) {
    if (!FolderExists(LibraryRoot())) {
      MakeFolders(LibraryRoot());
    } else {
      RunLibraryInstallers(LibraryRoot(), hooks);
      // The library tree is rebuilt by the library view once it exists.
    }
  }
  ClearDownloadList();
  RunVltCheck(LibraryRoot() + "English/", {IsScrambledKindFile, ScrambleDocumentInPlace});
  internetTasksTimer_.start();
}

void Tmainform::SetLibrary(const std::string& libraryFolder) {
  currentLibrary_ = WithTrailingSlash(libraryFolder);
  SelectInterfaceLanguage(CurrentLibraryName(), options_.englishOnlyUi);
  ApplyCaptions();
}

std::string Tmainform::CurrentLibraryName() const {
  std::string folder = currentLibrary_;
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return FileNameOf(folder);
}

void Tmainform::ApplyCaptions() {
  SelectInterfaceLanguage(CurrentLibraryName(), options_.englishOnlyUi);
  const TShellCaptions c = CaptionsFor(CurrentLibraryName());
  setWindowTitle(c.windowTitle);
  libraryLabel_->setText(c.libraryLabel);
  libraryLabel_->adjustSize();
  bookshelves_->SetText(c.bookshelvesLabel);
  showSearchPanel_->SetText(c.searchPanelLabel);
  purchase_->SetText(c.purchaseLabel);
  // Alt and a letter opens each menu, whatever the language.
  const QList<QMenu*> menus = {fileMenu_,         optionsMenu_,   languageMenu_, reportsMenu_,
                               compilationsMenu_, resourcesMenu_, helpMenu_};
  const QStringList titles =
      WithMnemonics({c.menuFile, c.menuOptions, c.menuLanguage, c.menuReports, c.menuCompilations,
                     c.menuResources, c.menuHelp});
  for (qsizetype i = 0; i < menus.size(); ++i) menus[i]->setTitle(titles[i]);
  bookshelves_->SetHint(c.hintBookshelves);
  showSearchPanel_->SetHint(c.hintShowSearchPanel);
  purchase_->SetHint(c.hintPurchase);
  bookTitle_->setToolTip(c.hintPurchase);
  closeSearchPanel_->setToolTip(c.hintHideSearchPanel);
  searchButton_->setToolTip(c.hintSearch);
  previousHit_->setToolTip(c.hintPreviousHit);
  nextHit_->setToolTip(c.hintNextHit);
  // Menus re-translate their items whenever they open; the window's own items now.
  UpdateFileMenu();
  UpdateOptionsMenu();
  UpdateHelpMenu();
  for (QMenu* m : {reportsMenu_, compilationsMenu_, resourcesMenu_}) emit m->aboutToShow();
  SetLibraryLogo();
  LayOutHeader();
  searchPanel_->setMinimumWidth(SearchPanelMinimumWidth());
  LayOutButtonBar();
}

void Tmainform::SetLibraryLogo() {
  const QImage logo = LogoFor(CurrentLibraryName(), currentLibrary_);
  logoImage_->setPixmap(QPixmap::fromImage(logo));
  logoImage_->setFixedSize(logo.size());
  logoPanel_->setFixedHeight(logo.height());
  bookStack_->SetRaise(logo.height());
}

int Tmainform::SearchPanelMinimumWidth() const {
  return SearchPanelMinimum(libraryLabel_->x(), libraryLabel_->sizeHint().width(),
                            closeSearchPanel_->width(), 0);
}

void Tmainform::LayOutHeader() {
  const THeaderLayout l = ::LayOutHeader(header_->width(), header_->height());
  closeSearchPanel_->setGeometry(l.closeButton);
  libraryLabel_->adjustSize();
  libraryLabel_->move(l.libraryLabelLeft, (header_->height() - libraryLabel_->height()) / 2);
}

void Tmainform::LayOutSearchRow() {
  const int boxHeight = searchBox_->sizeHint().height();
  const TSearchRowLayout l =
      ::LayOutSearchRow(searchRow_->width() - 6, QSize(0, boxHeight), searchButton_->size());
  const int top = (searchRow_->height() - l.rowHeight) / 2;
  searchBox_->setGeometry(l.searchBox.translated(6, top));
  searchButton_->setGeometry(l.searchButton.translated(6, top));
}

void Tmainform::LayOutButtonBar() {
  TButtonBarInput in;
  in.barWidth = buttonBar_->width();
  in.barHeight = buttonBar_->height();
  in.showButtonVisible = !showSearchPanel_->isHidden();
  in.showButton = showSearchPanel_->ButtonSize();
  in.showLabel = showSearchPanel_->LabelSize();
  in.previousButton = previousHit_->size();
  in.nextButton = nextHit_->size();
  hitCounter_->adjustSize();
  in.hitCounter = hitCounter_->sizeHint();
  in.purchaseButton = purchase_->ButtonSize();
  in.purchaseLabel = purchase_->LabelSize();
  const TButtonBarLayout l = ::LayOutButtonBar(in);
  showSearchPanel_->Place(l.showButton, l.showLabel);
  previousHit_->setGeometry(l.previousButton);
  nextHit_->setGeometry(l.nextButton);
  hitCounter_->setGeometry(l.hitCounter);
  purchase_->Place(l.purchaseButton, l.purchaseLabel);
}

void Tmainform::SetSearchPanelVisible(bool visible) {
  if (visible) {
    const QColor line = options_.highContrast ? kNavy : kLightBlue;
    splitter_->setStyleSheet(
        QString("QSplitter::handle { background: white; border-left: 2px solid %1; }")
            .arg(line.name()));
    splitter_->handle(1)->show();
    searchPanel_->show();
    showSearchPanel_->hide();
  } else {
    splitter_->setStyleSheet("QSplitter::handle { background: white; }");
    searchPanel_->hide();
    splitter_->handle(1)->hide();
    showSearchPanel_->show();
    // The way back to the panel must stay in sight, even over a page that hides the bar.
    buttonBar_->show();
  }
  options_.searchPanelVisible = visible;
  LayOutButtonBar();
}

void Tmainform::OnSplitterMoved() {
  if (firstShow_) return;
  const int minimum = SearchPanelMinimumWidth();
  QList<int> sizes = splitter_->sizes();
  if (!sizes.isEmpty() && sizes[0] < minimum) {
    const int total = sizes[0] + sizes[1];
    splitter_->setSizes({minimum, total - minimum});
  }
  WriteRegInteger(kRegRoot, "Search Panel Width", searchPanel_->width());
  LayOutButtonBar();
}

void Tmainform::UpdateSearchButton() {
  searchButton_->setEnabled(!searchBox_->currentText().trimmed().isEmpty());
  searchButton_->setCursor(searchButton_->isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void Tmainform::UpdatePurchaseVisibility() {
  purchase_->setVisible(!viewer_->filename().empty());
}

void Tmainform::ShowStatus(const QString& text) {
  QString t = text;
  // Trim blanks and control characters at both ends.
  while (!t.isEmpty() && t.front().unicode() <= 32) t.remove(0, 1);
  while (!t.isEmpty() && t.back().unicode() <= 32) t.chop(1);
  statusLabel_->setText(" " + t);
  statusBar()->show();
  hideStatusTimer_.start();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void Tmainform::StopSearch() {
  RunFlags().searchCancel = true;
  QElapsedTimer waited;
  waited.start();
  while (searchRunning_ && waited.elapsed() < 500) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(10);
  }
}

void Tmainform::SaveState() {
  if (!activeBookshelves_.empty())
    WriteRegList(std::string(kRegRoot) + "\\ActiveBookshelves\\" + CurrentLibraryName(),
                 activeBookshelves_);
  WriteRegString(kRegRoot, "Current Output File", currentOutputFile_);
  WriteRegString(kRegRoot, "Current Report", currentReport_);
  WriteRegString(kRegRoot, "Current Library", currentLibrary_);
  WriteRegString(kRegRoot, "App_Path", ProgramFilePath());
  WriteRegString(kRegRoot, "Base_Lib", LibraryRoot());
  WriteRegInteger(kRegRoot, "Search Panel Width", searchPanel_->width());
  TFormPlacement p;
  p.maximized = isMaximized();
  const QRect normal = p.maximized ? normalGeometry() : QRect(pos(), size());
  p.left = normal.x();
  p.top = normal.y();
  p.width = normal.width();
  p.height = normal.height();
  SaveFormPlacement(kRegRoot, "mainform", p);
}

void Tmainform::NewVeltraWindow() {
  SaveState();
  const std::string key = std::string(kRegRoot) + "\\Forms\\mainform";
  WriteRegInteger(key, "Top", pos().y() + 30);
  WriteRegInteger(key, "Left", pos().x() + 30);
  if (!StartNewInstance()) ShowWarning(Tr("New [veltra] Window"));
}

void Tmainform::CloseWindow() {
  StopSearch();
  QCoreApplication::processEvents();
  close();
}

void Tmainform::closeEvent(QCloseEvent* event) {
  RunFlags().searchCancel = true;
  RunFlags().onlineCancel = true;
  RunFlags().closing = true;
  setupTimer_.stop();
  internetTasksTimer_.stop();
  if (!closedByInstance_ && !uninstallMode_) SaveState();
  event->accept();
}

void Tmainform::OnInstanceMessage(int code) {
  if (code != kInstanceCloseRequest) return;
  RunFlags().closing = true;
  RunFlags().searchCancel = true;
  RunFlags().onlineCancel = true;
  QCoreApplication::processEvents();
  closedByInstance_ = true;
  close();
  QCoreApplication::quit();
}

void Tmainform::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && buttonBar_)
    LayOutButtonBar();
}

bool Tmainform::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      auto* w = qobject_cast<QWidget*>(watched);
      if (!w || w->window() != this || !isVisible()) break;
      auto* key = static_cast<QKeyEvent*>(event);
      QWidget* focus = QApplication::focusWidget();
      // A key the focused control ignores travels on to its parents; act on it once.
      if (focus && w != focus && w->isAncestorOf(focus)) break;
      const bool viewerOrTree = focus && (focus == viewer_ || viewer_->isAncestorOf(focus) ||
                                          focus == hits_ || hits_->isAncestorOf(focus));
      const TKeyAction action = MainFormKeyAction(key->key(), key->modifiers(), viewerOrTree);
      switch (action.command) {
        case TKeyCommand::PreviousHit:
          emit HitStepRequested(-1);
          break;
        case TKeyCommand::NextHit:
          emit HitStepRequested(1);
          break;
        case TKeyCommand::Cancel:
          RunFlags().searchCancel = true;
          RunFlags().onlineCancel = true;
          break;
        case TKeyCommand::PrintSelection:
          break;  // printing arrives with the reports
        case TKeyCommand::NewWindow:
          NewVeltraWindow();
          break;
        case TKeyCommand::Help:
          OpenFirstHelpPage();
          break;
        case TKeyCommand::None:
          break;
      }
      if (action.consumed) return true;
      break;
    }
    case QEvent::Wheel:
      if (watched == searchBox_ && !viewer_->filename().empty()) {
        viewer_->setFocus();
        return true;
      }
      break;
    case QEvent::Resize:
      if (watched == header_) LayOutHeader();
      if (watched == searchRow_) LayOutSearchRow();
      if (watched == buttonBar_) LayOutButtonBar();
      break;
    case QEvent::MouseButtonRelease:
      if (watched == logoImage_) ShellOpen(PublisherSite());
      if (watched == shortPan_) {
        ShortPanClicked();
        return true;
      }
      break;
    default:
      break;
  }
  return QMainWindow::eventFilter(watched, event);
}

void Tmainform::ToggleOption(int tag) {
  switch (tag) {
    case 1:
      options_.flyOverPopups = !options_.flyOverPopups;
      break;
    case 2:
      options_.convertTexts = !options_.convertTexts;
      break;
    case 5:
      options_.autoCloseHits = !options_.autoCloseHits;
      break;
    case 7:
      options_.highContrast = !options_.highContrast;
      if (options_.searchPanelVisible) SetSearchPanelVisible(true);
      break;
    case 8:
      options_.showBrowseLines = !options_.showBrowseLines;
      hits_->setRootIsDecorated(true);
      break;
    case 9:
      options_.showParentFolder = !options_.showParentFolder;
      break;
    case 10:
      options_.englishOnlyUi = !options_.englishOnlyUi;
      ApplyCaptions();
      break;
    case 11:
      options_.showPageMarkers = !options_.showPageMarkers;
      viewer_->SetShowPageMarkers(options_.showPageMarkers);
      break;
    default:
      return;  // 4 and 6 toggle nothing
  }
  WriteUserOptions(options_);
  UpdateOptionsMenu();
}

void Tmainform::UpdateOptionsMenu() {
  for (QAction* a : optionsMenu_->actions()) {
    if (a->data().typeId() == QMetaType::QString) {
      a->setText(Tr(a->data().toString().toStdString()));
      continue;
    }
    switch (a->data().toInt()) {
      case 1:
        a->setText(Tr("Show Fly-over Popups"));
        a->setChecked(options_.flyOverPopups);
        break;
      case 2:
        a->setText(Tr("Search HTML and MSWord Documents"));
        a->setChecked(options_.convertTexts);
        break;
      case 4:
        a->setText(Tr("Sort Previous-Search List"));
        a->setChecked(options_.sortSearchList);
        break;
      case 5:
        a->setText(Tr("Close other Hits Automatically"));
        a->setChecked(options_.autoCloseHits);
        break;
      case 6:
        a->setText(Tr("Add Citation to Copied Text"));
        break;
      case 7:
        a->setText(Tr("High Contrast Display"));
        a->setChecked(options_.highContrast);
        break;
      case 8:
        a->setText(Tr("Show Lines between Books"));
        a->setChecked(options_.showBrowseLines);
        break;
      case 9:
        a->setText(Tr("Show Folders in Hit List"));
        a->setChecked(options_.showParentFolder);
        break;
      case 11:
        a->setText(Tr("Show Page Markers"));
        a->setChecked(options_.showPageMarkers);
        break;
      default:
        break;
    }
  }
  filesToSearchItem_->setText(Tr("Files to Search:") + "   " +
                              PathToQString(UserFileTypesOf(options_.searchMask)) + " ...");
}

void Tmainform::AskFilesToSearch() {
  QString value = PathToQString(UserFileTypesOf(options_.searchMask));
  if (!AskText(Tr("Files to search..."), Tr("Types of files to search (ex: .txt .htm)"), value))
    return;
  options_.searchMask = SearchMaskFor(QStringToPath(value));
  WriteRegString(kRegOptions, "Search Mask", options_.searchMask);
}

void Tmainform::UpdateFileMenuStates() {
  openDocumentItem_->setEnabled(!viewer_->filename().empty());
  printSelectionItem_->setEnabled(false);  // printing arrives with the reports
  copySelectionItem_->setEnabled(viewer_->textCursor().hasSelection());
}

void Tmainform::UpdateFileMenu() {
  UpdateFileMenuStates();
  openDocumentItem_->setText(Tr("Open Current Document"));
  copySelectionItem_->setText(Tr("Copy Selection"));
  printSelectionItem_->setText(Tr("Print Selection"));
  newWindowItem_->setText(Tr("New [veltra] Window"));
  closeItem_->setText(Tr("Close"));
}

void Tmainform::UpdateHelpMenu() {
  if (sender() == helpMenu_) ExtractHelp();
  for (QAction* a : helpPageItems_) {
    helpMenu_->removeAction(a);
    a->deleteLater();
  }
  helpPageItems_.clear();
  QAction* before = helpMenu_->actions().isEmpty() ? nullptr : helpMenu_->actions().first();
  const QIcon icon = ShellIcon("help", 16);
  for (const std::string& page : HelpPageList()) {
    auto* a = new QAction(icon, HelpCaption(page), helpMenu_);
    connect(a, &QAction::triggered, this, [this, a] { ShowFolderPage(HelpPageFor(a->text())); });
    if (helpPageItems_.isEmpty()) a->setShortcut(QKeySequence("F1"));
    a->setShortcutContext(Qt::WidgetShortcut);  // F1 is the window's own shortcut
    helpMenu_->insertAction(before, a);
    helpPageItems_.push_back(a);
  }
  aboutItem_->setText(Tr("About [veltra]"));
  contactItem_->setText(Tr("Contact the Author"));
}

void Tmainform::ShowAbout() {
  ShowInformation(AboutBoxText());
}

void Tmainform::OpenFirstHelpPage() {
  const TStringArray pages = HelpPageList();
  if (!pages.empty()) ShowFolderPage(pages.front());
}

void Tmainform::ShowFolderPage(const std::string& path) {
  const QString hovered = viewer_->HoveredLink();
  if (!hovered.isEmpty()) {
    const QUrl url(hovered);
    const QString target = url.isLocalFile() ? url.toLocalFile() : hovered;
    if (QString::compare(target.trimmed(), PathToQString(TrimBlanks(path)), Qt::CaseInsensitive) ==
        0)
      return;
  }
  LoadPage(path);
}

void Tmainform::LoadPage(const std::string& path) {
  if (!FileExists(path)) {
    ShowStartPage();
    return;
  }
  titlePanel_->hide();
  bookTitle_->clear();
  hitCounter_->clear();
  const int codePage = EncodingForLibrary(CurrentLibraryName()).codePage;
  const auto polish = (codePage == 1252 || codePage == 0) ? PolishFilter() : nullptr;
  viewer_->LoadFolderPage(
      path, [](std::string_view p) { return ReadDocument(std::string(p)); }, polish, codePage);
  if (options_.searchPanelVisible) buttonBar_->hide();
  UpdatePurchaseVisibility();
  UpdateFileMenuStates();
}

void Tmainform::OnAnchorClicked(const QUrl& url) {
  if (url.scheme() == "file" || url.isRelative()) {
    const QUrl resolved = viewer_->document()->baseUrl().resolved(url);
    const std::string path = QStringToPath(resolved.toLocalFile());
    if (!url.fragment().isEmpty() && url.path().isEmpty()) {
      viewer_->scrollToAnchor(url.fragment());
      return;
    }
    const std::string ext = FileExtension(path);
    if (ext == ".htm" || ext == ".html") {
      LoadPage(path);
      if (!url.fragment().isEmpty()) viewer_->scrollToAnchor(url.fragment());
    } else if (FileExists(path) || FolderExists(path)) {
      ShellOpen(path);
    }
    return;
  }
  ShellOpen(QStringToPath(url.toString()));
}

void Tmainform::ShowStartPage() {
  const int codePage = EncodingForLibrary(CurrentLibraryName()).codePage;
  const std::string html = StartPageFor(currentLibrary_, CurrentLibraryName());
  titlePanel_->hide();
  viewer_->LoadStartPage(ToQString(html, codePage));
  buttonBar_->show();
  UpdatePurchaseVisibility();
  UpdateFileMenuStates();
}

void Tmainform::UpdateTitleLine() {
  const std::string& file = viewer_->filename();
  if (file.empty()) return;
  buttonBar_->show();
  titlePanel_->show();
  textPanel_->show();
  std::string caption = DocumentCaption(file);
  if (!TrimBlanks(viewer_->PageLabel()).empty()) caption += ", p. " + viewer_->PageLabel();
  caption += " ";
  bookTitle_->setText(ToQString(caption, EncodingForLibrary(CurrentLibraryName()).codePage));
  UpdatePurchaseVisibility();
  UpdateFileMenuStates();
}

void Tmainform::ShowShortPan(const QString& html, const QRect& rect) {
  shortPan_->setText(html);
  shortPan_->setGeometry(rect);
  shortPan_->raise();
  shortPan_->show();
  killShortPanTimer_.start();
}

void Tmainform::KillShortPan() {
  if (!shortPan_->isVisible()) return;
  // The mouse may stray 5 pixels above or below before the panel goes.
  const QRect keep = shortPan_->rect().adjusted(0, -5, 0, 5);
  if (keep.contains(shortPan_->mapFromGlobal(QCursor::pos())))
    killShortPanTimer_.start();
  else
    shortPan_->hide();
}

void Tmainform::ShortPanClicked() {
  const QPoint corner = hits_->viewport()->mapFrom(hits_, shortPan_->pos() + QPoint(5, 5));
  if (QTreeWidgetItem* item = hits_->itemAt(corner)) hits_->setCurrentItem(item);
  hits_->setFocus();
  shortPan_->hide();
  killShortPanTimer_.stop();
}

void Tmainform::ShowSource() {
  const std::string folder = WithTrailingSlash(QDir::tempPath().toStdString());
  std::string path = folder + "veltrasource.htm";
  for (int n = 2; FileExists(path); ++n)
    path = folder + "veltrasource " + std::to_string(n) + ".htm";
  const QByteArray source = viewer_->toHtml().toUtf8();
  if (!WriteWholeFile(path, std::string_view(source.constData(), source.size()))) return;
  OpenInTextEditor(path);
  // The editor has read the file by then; the copy is not kept.
  QTimer::singleShot(2000, this, [path] { QFile::remove(PathToQString(path)); });
}

QWidget* Tmainform::ShowSearchPanelLink() const {
  return showSearchPanel_;
}
QWidget* Tmainform::BookshelvesLink() const {
  return bookshelves_;
}
QWidget* Tmainform::PurchaseLink() const {
  return purchase_;
}
