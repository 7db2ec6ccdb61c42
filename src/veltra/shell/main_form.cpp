/*
 * Builds the main window and joins the search panel, document pane, library tree, output commands
 * and online menu. The constructor makes the widgets first, then applies the options, then creates
 * the helpers, which reach the window through callbacks, and last the menus that show the helpers'
 * actions. The first show sets the library and a first page, and a timer runs the slower start-up
 * work afterwards. Signals carry a chosen hit from the search panel to the document pane, and
 * steps between hits go back the other way. Search, conversion, installers and online work share
 * cancel_, which closing sets before the state is saved.
 */
#include "veltra/shell/main_form.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "common/code_pages.h"
#include "common/files.h"
#include "common/program_folder.h"
#include "common/qt_text.h"
#include "common/version.h"
#include "veltra/documents/conversion.h"
#include "veltra/documents/convert_window.h"
#include "veltra/documents/display_options.h"
#include "veltra/documents/document_files.h"
#include "veltra/documents/document_pane.h"
#include "veltra/documents/render.h"
#include "veltra/documents/viewer/html_scroll.h"
#include "veltra/engine/folding.h"
#include "veltra/help/help_pages.h"
#include "veltra/library/book_list.h"
#include "veltra/library/language_menu.h"
#include "veltra/library/library_paths.h"
#include "veltra/library/library_view.h"
#include "veltra/library/shell_link.h"
#include "veltra/localization/qt_dialogs.h"
#include "veltra/localization/translations.h"
#include "veltra/online/build_date.h"
#include "veltra/online/endpoints.h"
#include "veltra/online/online_menu.h"
#include "veltra/output/compilations.h"
#include "veltra/output/reports.h"
#include "veltra/output/search_report.h"
#include "veltra/resources/resources.h"
#include "veltra/search/background_indexer.h"
#include "veltra/search/file_set.h"
#include "veltra/search/results_view.h"
#include "veltra/search/search_history.h"
#include "veltra/search/search_panel.h"
#include "veltra/search/search_run.h"
#include "veltra/settings/settings_store.h"
#include "veltra/shell/dialogs.h"
#include "veltra/shell/instances.h"
#include "veltra/shell/keyboard.h"
#include "veltra/shell/startup.h"
#include "veltra/shell/window_placement.h"
#include "veltra/widgets/focus_ring.h"
#include "veltra/widgets/gradient_panel.h"
#include "veltra/widgets/hover_link.h"
#include "veltra/widgets/layout.h"
#include "veltra/widgets/pictures.h"
#include "veltra/widgets/processes.h"

namespace {

// The search panel's usual 250 pixels, the splitter, and about 400 pixels of text.
const QSize kMinimumWindow(656, 420);
// Light blue draws the rule below the logo and the line beside the search panel; navy replaces it
// on that line in high contrast.
const QColor kLightBlue(176, 176, 240);
const QColor kNavy(0, 0, 128);

// The program's own logo, shown until a library brings its own.
QImage ProgramLogo() {
  // Missing bytes and bytes that are no readable picture both lead to the "logo" picture, so the
  // caller has something to show either way.
  const std::string bytes = ReadProgramResource("ID_15");
  QImage logo;
  if (!bytes.empty() && logo.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                                          static_cast<int>(bytes.size())))
    return logo;
  return PlainPixmap("logo").toImage();
}

// The library's logo (a "logo.bmp" in its folder wins).
QImage LogoOfLibrary(const std::string& libraryName, const std::string& libraryFolder) {
  // A null image means the library has no logo of its own; the "logo" picture is then used
  // directly, without a look at the resource that ProgramLogo tries first.
  const QImage logo = LibraryLogo(libraryName, libraryFolder);
  if (!logo.isNull()) return logo;
  return PlainPixmap("logo").toImage();
}

void ExtractHelp() {
  // Just the host of the site's address is passed on, without its scheme or path.
  ExtractHelpFiles(ProgramFolder(),
                   QUrl(QString::fromStdString(PublisherSiteUrl())).host().toStdString());
}

// The start page of a library, in its code page.
std::string StartPageFor(const std::string& libraryFolder, const std::string& libraryName) {
  // The page is made as bytes in the library's code page, not as a QString. ShowStartPage decodes
  // it with the code page from the same EncodingForLibrary call, and the two must stay in step or
  // accented letters come out wrong.
  TStartPageParams params;
  params.quotesFile = WithTrailingSlash(libraryFolder) + "random.quotes";
  params.libraryCodePage = EncodingForLibrary(libraryName).codePage;
  params.productName = TranslateToAnsi("Veltra");
  params.appVersion = AppVersion();
  params.stylesheetUrl = StartPageStylesheetUrl(PublisherSiteUrl());
  params.foldAccents = [](std::string_view s) { return FoldAccents(s); };
  return StartPageHtml(params);
}

}  // namespace

Tmainform::Tmainform(const QStringList& arguments, QWidget* parent) : QMainWindow(parent) {
  setObjectName("mainform");
  setupTimer_.setSingleShot(true);
  setupTimer_.setInterval(1);
  connect(&setupTimer_, &QTimer::timeout, this, &Tmainform::RunStartupTasks);
  hideStatusTimer_.setSingleShot(true);
  // Seven seconds after the last message the status bar goes away; ShowStatus restarts the count
  // with each new text.
  hideStatusTimer_.setInterval(7000);
  connect(&hideStatusTimer_, &QTimer::timeout, this, [this] { statusBar()->hide(); });

  // 1. Removal asked for: nothing else happens in this run.
  if (!arguments.isEmpty() && IsUninstallArgument(QStringToPath(arguments.first()))) {
    // Keeps showEvent from running FirstShow, which needs the widgets that this path returns
    // without building.
    uninstallMode_ = true;
    RunUninstall(DefaultUninstallTargets());
    return;
  }

  // 2-3. The document view inside the text panel, and the translation table.
  BuildWidgets();
  focusRing_ = new TFocusRing(this);
  Translations().SetAppVersion(AppVersion());
  Translations().LoadTranslations("strings");

  // 4. Options.
  options_ = ReadUserOptions();
  // The stored mask takes the same way through UserFileTypes and SetSearchMask as one edited in
  // AskFilesToSearch, so a start and an edit leave it in the same form.
  options_.searchMask = SetSearchMask(UserFileTypes(options_.searchMask));
  Viewer()->SetShowPageMarkers(options_.showPageMarkers);
  // The line beside the panel was drawn before the contrast option was known.
  SetSearchPanelVisible(options_.searchPanelVisible);

  // 5. Paths of the current work, display size and font.
  display_ = std::make_unique<TDisplayOptions>(*Viewer());
  // ApplyWindowLook sets fonts in the search panel, the status label and the document pane, so
  // BuildWidgets has to come before this callback can be called.
  display_->SetWindowLook(
      [this](int size, const TWindowFontSizes&, const TColourSet&) { ApplyWindowLook(size); });
  display_->Load();
  display_->ApplyAtStart();

  // The order of these four matters. BuildOutput makes reports_, whose items BuildLibraryAndSearch
  // adds to the tree's pop-up, and BuildMenus takes menus and actions from compilations_,
  // reports_, reference_ and online_.
  BuildOutput();
  BuildLibraryAndSearch();
  BuildOnline();
  BuildMenus();

  // 8. The program's own logo until a library brings its own.
  const QImage logo = ProgramLogo();
  logoImage_->setPixmap(QPixmap::fromImage(logo));
  logoImage_->setFixedSize(logo.size());
  logoPanel_->setFixedHeight(logo.height());

  // 9. Count this start, then restore the placement.
  launchCount_ = IncrementLaunchCount();
  RestorePlacement();

  instances_ = new TInstanceChannel(this);
  connect(instances_, &TInstanceChannel::MessageReceived, this, &Tmainform::OnInstanceMessage);
  instances_->Listen();

  // Installed on the application, the filter sees the events of all widgets, those of dialogs
  // included; eventFilter has to pick out the ones that concern this window.
  qApp->installEventFilter(this);
}

void Tmainform::ApplyWindowLook(int size) {
  SetDialogOwner(this, size);
  const TWindowFontSizes f = WindowFontSizesFor(DialogFontSize(size));
  auto sized = [](QWidget* w, int points) {
    QFont font = w->font();
    font.setPointSize(points);
    w->setFont(font);
  };
  sized(searchPanel_->Tree(), f.resultsTree);
  sized(SearchBox(), f.searchBox);
  sized(statusLabel_, f.statusBar);
  sized(searchPanel_->ProgressLabel(), f.secondStatusLabel);
  sized(documentPane_->HitCounter(), f.hitCounter);
  // The hit counter has just been given another font, so the bar that holds it is laid out after
  // that and not before.
  documentPane_->LayOutButtonBar();
}

Tmainform::~Tmainform() {
  // Taken off first, so that events sent during the rest of the destruction do not reach
  // eventFilter, which reads the window's parts. In a removal run no filter was installed, and Qt
  // ignores the call.
  qApp->removeEventFilter(this);
  // The search's worker may call back into the window's parts: it ends before they go.
  if (searchPanel_) searchPanel_->Run()->StopAndJoin();
}

// From top to bottom: the logo panel, a rule one pixel high, then the body with the book stack
// beside the splitter. In the splitter the search panel has index 0 and the document pane index 1;
// FirstShow and OnSplitterMoved rely on that order when they set sizes.
void Tmainform::BuildWidgets() {
  auto* central = new QWidget(this);
  central->setObjectName("central");
  auto* outer = WithoutGaps(new QVBoxLayout(central));

  // Logo panel: the library logo at the left, the connection globe at the right.
  logoPanel_ = new QWidget(central);
  logoPanel_->setObjectName("logoPanel");
  PaintWhite(logoPanel_);
  auto* logoRow = new QHBoxLayout(logoPanel_);
  logoRow->setContentsMargins(0, 0, 0, 0);
  logoImage_ = new QLabel(logoPanel_);
  logoImage_->setCursor(Qt::PointingHandCursor);
  logoImage_->installEventFilter(this);
  globe_ = new QLabel(logoPanel_);
  globe_->setPixmap(ShellPixmap("globe", TPictureLook::Normal, 20));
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

  auto* body = WithoutGaps(new QHBoxLayout);
  outer->addLayout(body, 1);
  bookStack_ = new TBookStack(central);
  body->addWidget(bookStack_);

  splitter_ = new QSplitter(Qt::Horizontal, central);
  splitter_->setHandleWidth(6);
  // Dragging cannot squeeze a pane down to nothing; hiding the search panel is left to
  // SetSearchPanelVisible, which also keeps the option and the document pane informed.
  splitter_->setChildrenCollapsible(false);
  body->addWidget(splitter_, 1);

  searchPanel_ = new TSearchPanel(splitter_);

  documentPane_ = new TDocumentPane(splitter_);
  documentPane_->Viewer()->installEventFilter(this);
  connect(documentPane_, &TDocumentPane::SearchPanelRequested, this,
          [this] { SetSearchPanelVisible(true); });
  connect(documentPane_, &TDocumentPane::MissingPage, this, &Tmainform::ShowStartPage);
  // The File menu's shortcuts act without the menu being opened, so its items follow the view.
  connect(documentPane_, &TDocumentPane::ViewChanged, this, [this] {
    // The connection is made before BuildMenus has created the items, hence the test.
    if (fileMenu_) UpdateFileMenuStates();
  });

  splitter_->addWidget(searchPanel_);
  splitter_->addWidget(documentPane_);
  // With factors 0 and 1, width gained by enlarging the window goes to the document and the search
  // panel keeps its size.
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  connect(splitter_, &QSplitter::splitterMoved, this, [this] { OnSplitterMoved(); });

  setCentralWidget(central);

  statusLabel_ = new QLabel(this);
  statusLabel_->setTextFormat(Qt::RichText);
  statusBar()->addWidget(statusLabel_, 1);
  statusBar()->hide();

  SetSearchPanelVisible(true);
}

// Used by both BuildOutput and BuildOnline, so that their messages look alike. The two status
// functions hold the window's pointer and must not be called once it is gone.
TWindowBoxes Tmainform::WindowBoxes() {
  TWindowBoxes b;
  b.showStatus = [this](const QString& t) { ShowStatus(t); };
  b.hideStatus = [this] { statusBar()->hide(); };
  b.showWarning = [](const QString& t) { ShowWarning(t); };
  b.showInformation = [](const QString& t) { ShowInformation(t); };
  b.askYesNo = [](const QString& t) { return AskYesNo(t); };
  b.askText = [](const QString& c, const QString& p, QString& v) { return AskText(c, p, v); };
  return b;
}

void Tmainform::BuildOutput() {
  // The host is a set of functions rather than values: each reads the window when it is called, so
  // a later change of library, document or search text needs no notice to the output commands.
  TlxHTMLScroll* viewer = Viewer();
  TOutputHost host;
  host.documentShown = [viewer] { return !viewer->filename().empty(); };
  // Qt puts U+2029 between paragraphs of a selection, not a newline, and the text is handed on
  // that way.
  host.selectedText = [viewer] { return viewer->textCursor().selectedText(); };
  host.clearSelection = [viewer] {
    // textCursor() returns a copy, so clearing its selection shows nothing until the copy is set
    // back.
    QTextCursor c = viewer->textCursor();
    c.clearSelection();
    viewer->setTextCursor(c);
  };
  host.titleLine = [this] { return documentPane_->TitleLine(); };
  host.codePage = [this] { return EncodingForLibrary(CurrentLibraryName()).codePage; };
  host.styleSheet = [this, viewer] {
    return ToQString(viewer->BuildStyleSheet(), EncodingForLibrary(CurrentLibraryName()).codePage);
  };
  host.searchText = [this] { return SearchBox()->currentText(); };
  host.hasResults = [this] { return searchPanel_->HasResults(); };
  host.reportInput = [this] {
    const TSearchResult& r = searchPanel_->Run()->Result();
    TReportInput input = ReportInputFrom(r.hits, "", r.foundWords, r.foundPhrases);
    // Each shelf is copied because its closing slashes are cut off: "/books/History//" becomes
    // "/books/History" before FileNameOf takes the name from it. The size test keeps a lone "/"
    // from becoming empty.
    for (std::string shelf : ActiveBookshelves()) {
      while (shelf.size() > 1 && shelf.back() == '/') shelf.pop_back();
      input.bookshelves.push_back(FileNameOf(shelf));
    }
    return input;
  };
  host.boxes = WindowBoxes();
  host.openFile = [](const std::string& p) { return ShellOpen(p); };
  compilations_ = new TCompilations(host, this);
  reports_ = new TReports(host, this);
  reference_ = new TReferenceCommand(host, this);

  viewer->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(viewer, &QWidget::customContextMenuRequested, this, &Tmainform::ShowTextPopup);
}

// The menu is made anew for each right click, so its captions and states fit the present language
// and document. Qt gives the position in the viewport's coordinates, which is why the viewport and
// not the viewer maps it to the screen.
void Tmainform::ShowTextPopup(const QPoint& at) {
  QMenu popup(this);
  QAction* open = popup.addAction(Translate("Open Current Document"), this, [this] {
    if (!Viewer()->filename().empty()) ShellOpen(ConvertedSource(Viewer()->filename()));
  });
  open->setEnabled(!Viewer()->filename().empty());
  popup.addSeparator();
  compilations_->AddTextPopupItems(&popup);
  reports_->AddTextPopupItems(&popup);
  popup.addSeparator();
  online_->AddTextPopupItems(&popup);
  popup.exec(Viewer()->viewport()->mapToGlobal(at));
}

// Menus and items of the window's own start with empty texts. ApplyCaptions and the Update methods
// fill them in, and do so again after a change of language, so a new item needs its text set there
// too.
void Tmainform::BuildMenus() {
  QMenuBar* bar = menuBar();

  fileMenu_ = bar->addMenu(QString());
  openDocumentItem_ = fileMenu_->addAction(QString(), this, [this] {
    if (!Viewer()->filename().empty()) ShellOpen(ConvertedSource(Viewer()->filename()));
  });
  openDocumentItem_->setShortcut(QKeySequence("Ctrl+O"));
  // Ctrl+C copies with the citation in the document only; the search box keeps its own.
  copySelectionItem_ = compilations_->CopyAction();
  copySelectionItem_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  documentPane_->TextPanel()->addAction(copySelectionItem_);
  fileMenu_->addAction(copySelectionItem_);
  printSelectionItem_ = reports_->PrintSelectionAction();
  fileMenu_->addAction(printSelectionItem_);
  reference_->Action()->setVisible(false);
  fileMenu_->addAction(reference_->Action());
  fileMenu_->addSeparator();
  newWindowItem_ = fileMenu_->addAction(QString(), this, &Tmainform::NewVeltraWindow);
  newWindowItem_->setShortcut(QKeySequence("Ctrl+N"));
  fileMenu_->addSeparator();
  closeItem_ = fileMenu_->addAction(QString(), this, &Tmainform::CloseWindow);
  connect(fileMenu_, &QMenu::aboutToShow, this, &Tmainform::UpdateFileMenu);

  optionsMenu_ = bar->addMenu(QString());
  for (const TOptionRow& row : OptionTable()) {
    if (!row.inOptionsMenu) continue;
    const int tag = row.tag;
    QAction* a = optionsMenu_->addAction(QString(), this, [this, tag] { ToggleOption(tag); });
    a->setCheckable(true);
    // A number marks the item as an option row. Items such as the book list below carry a caption
    // string instead, and UpdateOptionsMenu tells the two apart by the type of this data.
    a->setData(tag);
    a->setVisible(row.visible);
  }
  optionsMenu_->addSeparator();
  AddDisplayMenus();
  QAction* bookList = optionsMenu_->addAction(QString(), this, &Tmainform::GenerateListOfAllBooks);
  bookList->setData(QStringLiteral("Generate List of all Books in Library"));
  optionsMenu_->addSeparator();
  QAction* clear =
      optionsMenu_->addAction(QString(), this, [this] { searchPanel_->History()->ClearHistory(); });
  clear->setData(QStringLiteral("Clear all Previous Searches"));
  clear->setShortcut(QKeySequence("Ctrl+Del"));
  optionsMenu_->addSeparator();
  filesToSearchItem_ = optionsMenu_->addAction(QString(), this, &Tmainform::AskFilesToSearch);
  connect(optionsMenu_, &QMenu::aboutToShow, this, &Tmainform::UpdateOptionsMenu);

  languages_ = new TLanguageMenu(this);
  languages_->SetEnglishOnly(options_.englishOnlyUi);
  languageMenu_ = languages_->Menu();
  bar->addMenu(languageMenu_);
  connect(languages_, &TLanguageMenu::LibraryChosen, this, [this](const QString& name) {
    cancel_.online.RequestStop();  // changing library stops online work
    SetLibrary(QStringToPath(name));
  });
  connect(languages_, &TLanguageMenu::OnlineLibraryChosen, this,
          [this](const QString& name) { online_->ChooseOnlineLibrary(QStringToPath(name)); });
  // The state sent by the menu is ignored. ToggleOption(10) flips the flag in options_, applies
  // and stores it, and the menu is then set from options_, so the two cannot drift apart.
  connect(languages_, &TLanguageMenu::EnglishOnlyToggled, this, [this](bool) {
    ToggleOption(10);
    languages_->SetEnglishOnly(options_.englishOnlyUi);
  });

  reportsMenu_ = reports_->Menu();
  bar->addMenu(reportsMenu_);
  compilationsMenu_ = compilations_->Menu();
  bar->addMenu(compilationsMenu_);
  resourcesMenu_ = online_->Menu();
  bar->addMenu(resourcesMenu_);

  helpMenu_ = bar->addMenu(QString());
  helpMenu_->addSeparator();
  contactItem_ = online_->ContactAction();
  helpMenu_->addAction(contactItem_);
  aboutItem_ = helpMenu_->addAction(QString(), this, &Tmainform::ShowAbout);
  connect(helpMenu_, &QMenu::aboutToShow, this, &Tmainform::UpdateHelpMenu);

  // Shortcuts without a visible item.
  auto hidden = [this](const char* keys, auto slot) {
    auto* a = new QAction(this);
    a->setShortcut(QKeySequence(QString::fromLatin1(keys)));
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, slot);
    // A shortcut takes effect when its action has been added to a widget; being the window's child
    // is not enough.
    addAction(a);
    return a;
  };
  hidden("Ctrl+S", [this] { SetSearchPanelVisible(!options_.searchPanelVisible); });
  hidden("Ctrl+B", [this] { ShowBookshelves(); });
  hidden("Ctrl+L", [] { ShellOpen(LibraryRoot()); });
  hidden("F1", [this] { OpenFirstHelpPage(); });
  hidden("F12", [this] { documentPane_->ShowSource(); });
}

void Tmainform::RestorePlacement() {
  QList<QRect> screens;
  // The primary screen goes in first and the loop below skips it, so screens.front() is its area
  // and no screen is listed twice.
  if (QScreen* primary = QGuiApplication::primaryScreen()) screens << primary->availableGeometry();
  for (QScreen* screen : QGuiApplication::screens())
    if (screen != QGuiApplication::primaryScreen()) screens << screen->availableGeometry();
  const QRect area = screens.isEmpty() ? QRect(0, 0, 1280, 800) : screens.front();
  // The search panel and a readable column of text side by side: a share of a small
  // screen would leave a letter per line.
  const QSize minimum = kMinimumWindow.boundedTo(area.size());
  // boundedTo takes the smaller value in each direction: a free area of 640 x 480 gives a minimum
  // of 640 x 420, not a window wider than the screen.
  setMinimumSize(minimum);
  const std::string key = std::string(kRegRoot) + "\\Forms\\mainform";
  auto stored = [&](const char* name) {
    // The stored number has 64 bits and is limited before it is narrowed to int: 5000000000
    // becomes 1000000 instead of an arbitrary remainder. A missing value gives -1.
    return static_cast<int>(std::clamp<int64_t>(ReadRegInteger(key, name, -1), -1000000, 1000000));
  };
  std::optional<QRect> last;
  // Width and height alone decide whether a placement was stored. Left and top may rightly be
  // negative, for a screen to the left of or above the primary one.
  if (stored("Width") > 0 && stored("Height") > 0)
    last = QRect(stored("Left"), stored("Top"), stored("Width"), stored("Height"));
  const QRect window = FitWindowPlacement(last, screens, minimum);
  move(window.topLeft());
  resize(window.size());
  // Set after the bounds, which are then the ones the window returns to when it leaves the
  // maximised state.
  if (ReadRegBool(key, "Maximized", false)) setWindowState(windowState() | Qt::WindowMaximized);
}

void Tmainform::FinishUninstall() {
  hide();
  // The other windows receive this in OnInstanceMessage and close without SaveState, so they do
  // not write settings back after their removal.
  CloseOtherInstances(kInstanceCloseRequest);
}

void Tmainform::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Show events come again whenever a hidden window reappears; firstShow_ lets the start run once.
  if (firstShow_ && !uninstallMode_ && !cancel_.closing) FirstShow();
}

void Tmainform::FirstShow() {
  // The panel's width is the reader's once dragged; until then a third of the window.
  const int total = splitter_->width() - splitter_->handleWidth();
  const int stored = static_cast<int>(ReadRegInteger(kRegRoot, "Search Panel Width", -1));
  const int panel = stored > 0 ? stored : DefaultSearchPanelWidth(width());
  // With 806 pixels and the handle's 6, total is 800. A panel of 250 leaves 550 for the text; a
  // stored 700 is cut to 600, and the text keeps its 200.
  splitter_->setSizes({std::min(panel, total - 200), std::max(total - panel, 200)});
  // Cleared before the steps below, which may show boxes or handle events, so a further show event
  // cannot begin the start again. From here on OnSplitterMoved also takes moves as the reader's.
  firstShow_ = false;
  // When this is true the rest of the start is left out: no library is set here and the timer for
  // RunStartupTasks is not started.
  if (online_->HandOver()) return;
  documentPane_->SetHitButtonsEnabled(false, false);
  documentPane_->SetSearchPanelShown(true);
  searchPanel_->UpdateSearchButton();
  // A start is for searching: typing goes to the search box, not to the first button, and
  // replaces the previous search shown there.
  SearchBox()->setFocus();
  // The library switch works with the steps registered in BuildLibraryAndSearch, which set the
  // captions, load the search history and list the library. The text in the search box can
  // therefore be selected just after this call.
  SetLibrary("[previous]");
  SearchBox()->lineEdit()->selectAll();
  // Comes before the choice of page, because OpenFirstHelpPage shows nothing when the program
  // folder holds no help pages.
  ExtractHelp();
  // launchCount_ was raised in the constructor, so it already includes this start.
  if (StartShowsHelpPage(launchCount_))
    OpenFirstHelpPage();
  else
    ShowStartPage();
  // The value given here replaces the interval of 1 ms set in the constructor. Closing the window
  // within this second stops the timer and the tasks do not run.
  setupTimer_.start(1000);
}

void Tmainform::RunStartupTasks() {
  setupTimer_.stop();
  // Not from the first show itself: a batch there would keep the window from appearing.
  searchPanel_->Run()->SetConversionAllowed(true);
  // Paired with Start at the end: online work rests while installers unpack books and files are
  // rewritten in place. A return added in between would leave it stopped.
  online_->Stop();
  TInstallerHooks hooks;
  // Installers are read here, never run: the books they carry are unpacked in place.
  hooks.progress = [this](const std::string&, const std::string& file, int number, int count) {
    // The status label shows rich text, so the file name is escaped. It is also added after the
    // arg() calls; a name containing "%1" would otherwise be taken for a place to fill in.
    ShowStatus(Translate("Decompressing Books Collection") +
               QStringLiteral(",  %1 of %2  <i>").arg(number).arg(count) +
               QString::fromStdString(file).toHtmlEscaped() + QStringLiteral("</i>"));
  };
  hooks.tell = [](const std::string& english, const std::string& name) {
    // The text is translated while it still holds "[name]", as the translation table knows it, and
    // the name is put in afterwards.
    ShowWarning(Translate(english).replace(QStringLiteral("[name]"), QString::fromStdString(name)));
  };
  // Works together with the next hook: handling events lets a click on the close button through,
  // closeEvent sets cancel_.closing, and the installers see it at their next question.
  hooks.closing = [this] { return cancel_.closing.load(); };
  hooks.processEvents = [] { QCoreApplication::processEvents(); };
  // The sample library's shelves appear as soon as its books are in place.
  if (!PendingInstallers(LibraryRoot()).empty() &&
      !RunLibraryInstallers(LibraryRoot(), hooks).installed.empty())
    libraryView_->ShowLibraryTree();
  ClearDownloadList();
  // The folder name is appended directly, so LibraryRoot() has to end with a slash.
  RunVltCheck(LibraryRoot() + "English/",
              {[](const std::string& p) { return IsScrambledKind(p); },
               [](const std::string& p) { return ScrambleFileInPlace(p); }});
  online_->Start();
}

// The current library is kept outside the window, and these three methods pass on to free
// functions of the same names. The leading "::" is needed: without it each would call itself.
void Tmainform::SetLibrary(const std::string& libraryFolder) {
  ::SetLibrary(libraryFolder);
}

std::string Tmainform::CurrentLibrary() const {
  return ::CurrentLibrary();
}

std::string Tmainform::CurrentLibraryName() const {
  return ::CurrentLibraryName();
}

void Tmainform::BuildLibraryAndSearch() {
  QTreeWidget* tree = searchPanel_->Tree();
  libraryView_ = new TLibraryView(tree, this);
  libraryView_->SetSearchMask(options_.searchMask);
  libraryView_->SetWarning([](const QString& t) { ShowWarning(t); });
  libraryView_->SetProgramStarter(
      [](const std::string& p) { QProcess::startDetached(PathToQString(p), {}); });
  libraryView_->SetClearResults([this] { searchPanel_->ClearResults(); });
  connect(libraryView_, &TLibraryView::LibraryTreeShown, this,
          [this] { searchPanel_->Results()->LeaveResultsMode(); });
  // The search index catches up whenever the library tree is shown anew: at start-up and
  // after a change of library or bookshelves; and after copies were made (below).
  indexer_ = new TBackgroundIndexer(this);
  connect(indexer_, &TBackgroundIndexer::StatusMessage, this, &Tmainform::ShowStatus);
  connect(libraryView_, &TLibraryView::LibraryTreeShown, this, &Tmainform::UpdateSearchIndex);
  new TFileDrop(this, [this](const QStringList& paths) { libraryView_->DropPaths(paths); });
  // The tree's pop-up: the library's open and delete commands, then the reports part.
  libraryView_->SetOpener([](const std::string& path) { ShellOpen(path); });
  libraryView_->SetResultDocument(
      [this](const QTreeWidgetItem* row) { return searchPanel_->Results()->RowDocument(row); });
  libraryView_->ResultsPopup()->addSeparator();
  reports_->AddResultsPopupItems(libraryView_->ResultsPopup());

  // The progress window over this one for each batch; closing it stops the search as well.
  TConversionEvents events = ConversionWindowEvents(
      this, [this](const QString& text) { ShowStatus(text); }, [this] { searchPanel_->Stop(); });
  // The capture copies the progress window's own test before the assignment replaces it; reading
  // events.stopping at call time would make the function call itself. A batch ends when either the
  // main window is closing or that test says so.
  events.stopping = [this, window = events.stopping] { return cancel_.closing || window(); };
  searchPanel_->Run()->SetConversionEvents(std::move(events));
  searchPanel_->Run()->SetConversionAllowed(false);  // until the window has first been shown
  // The tree asks for the option as it lists a folder, so a change applies to the next one.
  // A search under way has the copies; the folder then lists without them.
  libraryView_->SetConvertTexts([this] { return options_.convertTexts; },
                                [this](const TStringArray& files) {
                                  TConversionStore* store = searchPanel_->ConversionStore();
                                  if (!store) return TStringArray{};
                                  // PrepareConvertedCopies changes the list it is given, while the
                                  // caller's is const, so it works on a copy and that copy is
                                  // returned.
                                  TStringArray list = files;
                                  store->PrepareConvertedCopies(list);
                                  // copiesMade_ is the count seen at the last index update. If it
                                  // is 12 and the store now reports 15, the index is started and
                                  // 15 is remembered; a folder listed next without new copies
                                  // starts nothing.
                                  if (store->Summary().converted != copiesMade_)
                                    UpdateSearchIndex();
                                  return list;
                                });
  // Copies a search made are indexed once it has ended: until then the store is its own.
  connect(searchPanel_->Run(), &TSearchRun::Finished, this, [this] {
    const TConversionStore* store = searchPanel_->ConversionStore();
    if (store && store->Summary().converted != copiesMade_) UpdateSearchIndex();
  });

  // These functions are handed to the library switch, which calls them itself; the order in which
  // they are assigned here sets no order of running.
  TLibrarySwitchSteps steps;
  steps.applyLanguage = [this](const std::string& name) {
    if (TConversionStore* store = searchPanel_->ConversionStore()) store->SetLibraryName(name);
    // The document pane, the viewer and the results must decode with one and the same code page,
    // or a title and its text would show different letters. The captions follow because they
    // depend on the library's language as well.
    const int codePage = EncodingForLibrary(name).codePage;
    documentPane_->SetCodePage(codePage);
    Viewer()->SetCodePage(codePage);
    searchPanel_->Results()->SetCodePage(codePage);
    ApplyCaptions();
  };
  steps.loadSearchHistory = [this](const std::string& name) {
    searchPanel_->SetLibrary(name, EncodingForLibrary(name).codePage);
  };
  steps.updateSearchButton = [this] { searchPanel_->UpdateSearchButton(); };
  // The switch needs the search to have ended, not merely to have been asked to, before the
  // results of the old library are cleared.
  steps.stopSearch = [this] { searchPanel_->StopAndWait(); };
  steps.clearResults = [this] { searchPanel_->ClearResults(); };
  steps.showLanguageMenu = [this](bool visible) {
    languageMenu_->menuAction()->setVisible(visible);
  };
  steps.showLibraryTree = [this] { libraryView_->ShowLibraryTree(); };
  SetLibrarySwitchSteps(std::move(steps));
  ConnectSearchAndDocument();
}

// Chosen hits and books, the counter and the button states go from the search panel to the
// document pane; requests for the next or previous hit come back to the panel, which keeps the
// position among the hits.
void Tmainform::ConnectSearchAndDocument() {
  TSearchPanel* search = searchPanel_;
  TDocumentPane* pane = documentPane_;
  // The scope is put together when the search asks for it, so a change of library, bookshelves,
  // mask or options applies to the next search without further calls.
  search->SetScope([this] {
    TSearchScope scope;
    scope.libraryName = CurrentLibraryName();
    scope.folders = ActiveBookshelves();
    scope.searchMask = options_.searchMask;
    scope.convertTexts = options_.convertTexts;
    scope.profile = CurrentLanguageProfile();
    return scope;
  });
  search->SetHitPopup([this] { return options_.flyOverPopups; });
  cancel_.stopSearch = [search] { search->Stop(); };
  connect(search, &TSearchPanel::HitChosen, pane, &TDocumentPane::ShowHit);
  connect(search, &TSearchPanel::BookChosen, pane, &TDocumentPane::ShowBook);
  connect(search, &TSearchPanel::HitCounterChanged, pane, &TDocumentPane::SetHitCounter);
  connect(search, &TSearchPanel::HitButtonsChanged, pane, &TDocumentPane::SetHitButtonsEnabled);
  connect(pane, &TDocumentPane::HitStepRequested, search, &TSearchPanel::StepHit);
  // The window sends this signal from eventFilter with -1 or 1, so the keys and the pane's buttons
  // end in the same StepHit.
  connect(this, &Tmainform::HitStepRequested, search, &TSearchPanel::StepHit);
  // When the results go, the document with its marked hits goes too: the viewer is emptied,
  // buttons and counter are reset, and then the start page takes its place.
  connect(search, &TSearchPanel::ResultsCleared, this, [this, pane] {
    Viewer()->ResetViewer();
    pane->SetHitButtonsEnabled(false, false);
    pane->SetHitCounter(QString());
    ShowStartPage();
  });
  // The signal carries the text for the title; ApplyCaptions puts the usual title back at its next
  // run.
  connect(search, &TSearchPanel::SearchStarted, this, &QWidget::setWindowTitle);
  connect(search, &TSearchPanel::StatusMessage, this, &Tmainform::ShowStatus);
  connect(search, &TSearchPanel::CloseRequested, this, [this] { SetSearchPanelVisible(false); });
  connect(search, &TSearchPanel::CancelRequested, this, [this] { cancel_.CancelWork(); });
  connect(search, &TSearchPanel::BookshelvesRequested, this, &Tmainform::ShowBookshelves);
}

void Tmainform::BuildOnline() {
  TOnlineWindow w;
  // Passed by address, so a cancel by key, by button or by closing the window is seen by the
  // online work as well.
  w.cancel = &cancel_;
  w.viewer = Viewer();
  w.titleLine = [this] { return documentPane_->TitleLine(); };
  w.globe = globe_;
  w.libraryRoot = [] { return LibraryRoot(); };
  w.libraryName = [this] { return CurrentLibraryName(); };
  w.setLibrary = [this](const std::string& name) { SetLibrary(name); };
  w.searchRunning = [this] { return searchPanel_->Running(); };
  // Documents that arrived show in the library tree.
  w.refreshResults = [this] {
    // In results mode the tree holds the hits of a search, and listing the library would replace
    // them. They are kept and merely repainted, and since no tree is shown anew, the index has to
    // be updated here.
    if (searchPanel_->Results()->ResultsMode()) {
      searchPanel_->Tree()->viewport()->update();
      UpdateSearchIndex();
    } else {
      libraryView_->ShowLibraryTree();  // which updates the index
    }
  };
  w.librariesChanged = [this] { languages_->UpdateVisibility(); };
  w.boxes = WindowBoxes();
  w.openUrl = [](const std::string& url) { return ShellOpen(url); };
  w.saveState = [this] { SaveState(); };
  w.closeOtherInstances = [] { CloseOtherInstances(kInstanceCloseRequest); };
  online_ = new TOnlineMenu(std::move(w), this);
  connect(documentPane_->PurchaseLink(), &THoverLink::clicked, online_,
          &TOnlineMenu::SearchBookOnline);
}

void Tmainform::UpdateSearchIndex() {
  if (!indexer_) return;
  // Remembers how many copies this update covers. During a search there is no store to ask, so the
  // old count stays and the check on the Finished signal notices the difference later.
  if (const TConversionStore* store = searchPanel_->ConversionStore())
    copiesMade_ = store->Summary().converted;
  const std::string library = WithTrailingSlash(CurrentLibrary());
  TStringArray folders = {library};
  // Bookshelves may be links to folders elsewhere. The library's folder always stands first, the
  // target of each link that leads to an existing folder follows, and a link whose target is gone
  // is passed over.
  for (const std::string& link : FilesByExtension(library, ".lnk")) {
    const std::string target = ResolveQuickLink(link);
    if (FolderExists(target)) folders.push_back(WithTrailingSlash(target));
  }
  indexer_->Start(
      {CurrentLibraryName(), std::move(folders), options_.searchMask, options_.convertTexts});
}

void Tmainform::ShowBookshelves() {
  // The running search is ended and waited for before the tree is filled again, so that late hits
  // do not arrive among the bookshelves.
  if (searchPanel_->Running()) {
    cancel_.CancelWork();
    searchPanel_->StopAndWait();
  }
  libraryView_->ShowLibraryTree();
}

void Tmainform::GenerateListOfAllBooks() {
  const std::string page =
      GenerateBookList({ProgramFolder(), CurrentLibrary(), "Times New Roman", PublisherSiteUrl()});
  // An empty name means that no page was made, and then nothing is opened.
  if (!page.empty()) ShellOpen(page);
}

void Tmainform::ApplyCaptions() {
  // The language and the English-only switch come first, because the calls to Translate and
  // MainCaptions below read both.
  Translations().SelectLanguage(CurrentLibraryName());
  Translations().SetEnglishOnlyUI(options_.englishOnlyUi);
  // Qt's own dialogs are set separately from the translation table and have to follow the same
  // switch, or their buttons would stay in the library's language.
  ApplyQtTranslations(options_.englishOnlyUi ? "English" : Translations().CurrentLanguageName());
  const TMainCaptions c = MainCaptions(CurrentLibraryName());
  setWindowTitle(c.windowTitle);
  searchPanel_->ApplyCaptions(c);
  // Alt and a letter opens each menu, whatever the language.
  const QList<QMenu*> menus = {fileMenu_,         optionsMenu_,   languageMenu_, reportsMenu_,
                               compilationsMenu_, resourcesMenu_, helpMenu_};
  // The titles stand in the same order as the menus above, since the loop pairs them by index.
  // With titles such as File, Options, Language, Reports, Compilations, Resources and Help,
  // Reports takes the R and Resources gets its E.
  const QStringList titles =
      WithMnemonics({c.menuFile, c.menuOptions, c.menuLanguage, c.menuReports, c.menuCompilations,
                     c.menuResources, c.menuHelp});
  for (qsizetype i = 0; i < menus.size(); ++i) menus[i]->setTitle(titles[i]);
  NameForScreenReaders(logoImage_, c.windowTitle);
  NameForScreenReaders(globe_, Translate("Library Server"));
  statusLabel_->setAccessibleName(Translate("Status"));
  documentPane_->ApplyCaptions(c);
  // Menus re-translate their items whenever they open; the window's own items now.
  UpdateFileMenu();
  UpdateOptionsMenu();
  UpdateHelpMenu();
  // These menus are refreshed by code of the objects that own them, which listens for this signal;
  // sending it updates their items without opening them.
  for (QMenu* m : {reportsMenu_, compilationsMenu_, resourcesMenu_}) emit m->aboutToShow();
  SetLibraryLogo();
}

void Tmainform::SetLibraryLogo() {
  const QImage logo = LogoOfLibrary(CurrentLibraryName(), CurrentLibrary());
  logoImage_->setPixmap(QPixmap::fromImage(logo));
  logoImage_->setFixedSize(logo.size());
  // The panel takes the picture's height, so a library with a taller logo moves the body of the
  // window down. The book stack is told the same height.
  logoPanel_->setFixedHeight(logo.height());
  bookStack_->SetRaise(logo.height());
}

int Tmainform::SearchPanelMinimumWidth() const {
  return searchPanel_->MinimumWidth();
}

// Also serves to redraw the line beside the panel: ApplyOption calls it with true after a change
// of contrast, though the panel is already visible. The option flag and the document pane are
// brought into line in both cases.
void Tmainform::SetSearchPanelVisible(bool visible) {
  if (visible) {
    const QColor line = options_.highContrast ? kNavy : kLightBlue;
    splitter_->setStyleSheet(
        QString("QSplitter::handle { background: white; border-left: 2px solid %1; }")
            .arg(line.name()));
    // Handle 1 is the one between the two panes; Qt keeps handle 0, before the first pane, hidden.
    splitter_->handle(1)->show();
    searchPanel_->show();
  } else {
    splitter_->setStyleSheet("QSplitter::handle { background: white; }");
    searchPanel_->hide();
    splitter_->handle(1)->hide();
  }
  options_.searchPanelVisible = visible;
  documentPane_->SetSearchPanelShown(visible);
}

void Tmainform::OnSplitterMoved() {
  // Moves before the first show come from laying out the window and must not replace the width the
  // reader chose.
  if (firstShow_) return;
  const int minimum = SearchPanelMinimumWidth();
  QList<int> sizes = splitter_->sizes();
  if (!sizes.isEmpty() && sizes[0] < minimum) {
    // The missing pixels are taken from the document pane. With a minimum of 220, sizes of 150 and
    // 650 become 220 and 580, and the total of 800 stays.
    const int total = sizes[0] + sizes[1];
    splitter_->setSizes({minimum, total - minimum});
  }
  // Written after the correction above, so a width below the minimum is not what the next start
  // reads.
  WriteRegInteger(kRegRoot, "Search Panel Width", searchPanel_->width());
  documentPane_->LayOutButtonBar();
}

void Tmainform::ShowStatus(const QString& text) {
  QString t = text;
  // Trim blanks and control characters at both ends.
  while (!t.isEmpty() && t.front().unicode() <= 32) t.remove(0, 1);
  while (!t.isEmpty() && t.back().unicode() <= 32) t.chop(1);
  // An empty text takes an old message away rather than leaving it beside new results.
  if (t.isEmpty()) {
    hideStatusTimer_.stop();
    statusLabel_->clear();
    statusBar()->hide();
    return;
  }
  statusLabel_->setText(" " + t);
  statusBar()->show();
  // Starting a running timer begins its time anew, so a quick series of messages keeps the bar
  // visible until seven seconds after the last one.
  hideStatusTimer_.start();
}

void Tmainform::SaveState() {
  // With no active bookshelves the stored choice is left as it is, instead of being replaced by an
  // empty one.
  if (!ActiveBookshelves().empty()) WriteActiveBookshelves();
  compilations_->SaveState();
  reports_->SaveState();
  WriteRegString(kRegRoot, "Current Library", CurrentLibrary());
  WriteRegString(kRegRoot, "App_Path", ProgramFilePath());
  WriteRegString(kRegRoot, "Base_Lib", LibraryRoot());
  WriteRegInteger(kRegRoot, "Search Panel Width", searchPanel_->width());
  TFormPlacement p;
  p.maximized = isMaximized();
  // pos() includes the window frame and so does move() in RestorePlacement, while size() and
  // resize() both leave it out. Mixing in geometry() would shift the window by the frame's width
  // at each start.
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
  // Written after SaveState, which would otherwise replace it. The new instance reads its
  // placement from the store, so for a window at left 100, top 80 it opens at 130, 110 if that
  // fits the screen. Closing this window stores its real position again.
  WriteRegInteger(key, "Top", pos().y() + 30);
  WriteRegInteger(key, "Left", pos().x() + 30);
  if (!StartNewInstance()) ShowWarning(Translate("New [veltra] Window"));
}

void Tmainform::CloseWindow() {
  // closeEvent cancels a search without waiting for it; on this path it has already ended by then.
  searchPanel_->StopAndWait();
  close();
}

void Tmainform::closeEvent(QCloseEvent* event) {
  cancel_.CancelWork();
  // Installers and conversion batches handle events while they work, so this may run in the middle
  // of one. They test the flag and stop at their next question.
  cancel_.closing = true;
  setupTimer_.stop();
  online_->Stop();
  // A window closed by another instance leaves the store alone, since that instance may have
  // removed or replaced the settings.
  if (!closedByInstance_ && !uninstallMode_) SaveState();
  event->accept();
}

void Tmainform::OnInstanceMessage(int code) {
  if (code != kInstanceCloseRequest) return;
  cancel_.closing = true;
  cancel_.CancelWork();
  // Has to be set before close(), because closeEvent runs inside that call and reads it.
  closedByInstance_ = true;
  close();
  QCoreApplication::quit();
}

void Tmainform::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // The window can be activated while it has no document pane, as in a removal run, hence the last
  // test.
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && documentPane_)
    documentPane_->LayOutButtonBar();
}

bool Tmainform::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      auto* w = qobject_cast<QWidget*>(watched);
      // Keys typed in a dialog or in another top-level window pass through here too and are left
      // to it.
      if (!w || w->window() != this || !isVisible()) break;
      auto* key = static_cast<QKeyEvent*>(event);
      QWidget* focus = QApplication::focusWidget();
      // A key the focused control ignores travels on to its parents; act on it once.
      if (focus && w != focus && w->isAncestorOf(focus)) break;
      // The focus may lie on a child of the viewer or of the tree, so the test covers what is
      // inside them as well as the two themselves.
      const bool viewerOrTree =
          focus && (focus == Viewer() || Viewer()->isAncestorOf(focus) ||
                    focus == searchPanel_->Tree() || searchPanel_->Tree()->isAncestorOf(focus));
      const TKeyAction action = MainFormKeyAction(key->key(), key->modifiers(), viewerOrTree);
      switch (action.command) {
        case TKeyCommand::PreviousHit:
          emit HitStepRequested(-1);
          break;
        case TKeyCommand::NextHit:
          emit HitStepRequested(1);
          break;
        case TKeyCommand::Cancel:
          cancel_.CancelWork();
          break;
        case TKeyCommand::PrintSelection:
          reports_->PrintSelection();
          break;
        case TKeyCommand::NewWindow:
          NewVeltraWindow();
          break;
        case TKeyCommand::Help:
          OpenFirstHelpPage();
          break;
        case TKeyCommand::None:
          break;
      }
      // The command has been carried out by now; this decides whether the focused control gets the
      // key too. Returning true ends its way here, otherwise it goes on as usual.
      if (action.consumed) return true;
      break;
    }
    case QEvent::Wheel:
      // A combo box changes its entry when the wheel turns over it. With a document open the turn
      // is swallowed and the viewer takes the focus, so further turns can scroll the text and the
      // search words stay.
      if (watched == SearchBox() && !Viewer()->filename().empty()) {
        Viewer()->setFocus();
        return true;
      }
      break;
    case QEvent::MouseButtonRelease:
      if (watched == logoImage_) ShellOpen(PublisherSiteUrl());
      break;
    default:
      break;
  }
  return QMainWindow::eventFilter(watched, event);
}

void Tmainform::ToggleOption(int tag) {
  // The flag is flipped first, because ApplyOption compares the new value with what is on display;
  // storing and the check marks follow. A tag that toggles nothing ends here, with nothing
  // written.
  if (!ToggleUserOption(options_, tag)) return;
  ApplyOption(tag);
  WriteUserOptions(options_);
  UpdateOptionsMenu();
}

// Just the options that change something already on the screen have a case. Others are read when
// they are needed: the hit pop-ups through SetHitPopup, for instance, and text conversion when a
// folder is listed or a search starts.
void Tmainform::ApplyOption(int tag) {
  switch (tag) {
    case 7:
      // The display offers a toggle and no way to set a value, so it is called just when the two
      // differ; toggling while they agree would turn the contrast the wrong way. Case 11 works
      // likewise.
      if (display_->HighContrast() != options_.highContrast) display_->ToggleHighContrast();
      if (options_.searchPanelVisible) SetSearchPanelVisible(true);
      break;
    case 8:
      searchPanel_->Tree()->setRootIsDecorated(true);
      break;
    case 10:
      ApplyCaptions();
      break;
    case 11:
      if (display_->PageMarkersShown() != options_.showPageMarkers) display_->TogglePageMarkers();
      break;
    default:
      break;
  }
}

void Tmainform::UpdateOptionsMenu() {
  for (QAction* a : optionsMenu_->actions()) {
    if (a->data().typeId() == QMetaType::QString) {
      a->setText(Translate(a->data().toString().toStdString()));
      continue;
    }
    const TOptionRow* row = OptionRow(a->data().toInt());
    // Data without a matching row leaves the item untouched. An item with no data at all counts as
    // tag 0.
    if (!row) continue;
    a->setText(Translate(row->caption));
    // The row names the flag through a pointer to member, so this one line serves all rows; a row
    // without a flag gets no check mark.
    if (row->member) a->setChecked(options_.*row->member);
  }
  filesToSearchItem_->setText(Translate("Files to Search:") + "   " +
                              PathToQString(UserFileTypes(options_.searchMask)) + " ...");
}

void Tmainform::AddDisplayMenus() {
  QMenu* styles = optionsMenu_->addMenu(QString());
  styles->menuAction()->setData(QStringLiteral("Sentence Highlight Style"));
  // The loop ends at the first number without a style, so the styles must be numbered from 1
  // without a gap; one after a gap would not appear in the menu.
  for (int style = 1; HighlightStyleFor(style); ++style) {
    QAction* a = styles->addAction(QString(), this, [this, style] { display_->ApplyStyle(style); });
    a->setCheckable(true);
    a->setData(QString::fromLatin1(HighlightStyleFor(style)->caption));
  }
  QMenu* sizes = optionsMenu_->addMenu(QString());
  sizes->menuAction()->setData(QStringLiteral("Text Size"));
  // Largest number first: the items stand for 5, 4, 3, 2, 1, and the handler below counts down in
  // the same order.
  for (int size = 5; size >= 1; --size) {
    QAction* a = sizes->addAction(QString(), this, [this, size] { display_->ApplyTextSize(size); });
    a->setCheckable(true);
    a->setData(QString::fromLatin1(TextSizeCaption(size)));
  }
  QAction* font = optionsMenu_->addAction(QString(), this, [this] {
    display_->ChangeDisplayFont(
        [this](const std::string& current) { return ChooseScalableFont(this, current); });
  });
  font->setData(QStringLiteral("Change Display Font..."));
  // Captions and check marks when a sub-menu opens.
  connect(styles, &QMenu::aboutToShow, this, [this, styles] {
    // The style's number comes from the item's place in the menu, not from its data, so a
    // separator or other item added among them would shift the check marks. The sizes below depend
    // on their places in the same way.
    int style = 1;
    for (QAction* a : styles->actions()) {
      a->setText(Translate(a->data().toString().toStdString()));
      a->setChecked(display_->StyleChecked(style++));
    }
  });
  connect(sizes, &QMenu::aboutToShow, this, [this, sizes] {
    int size = 5;
    for (QAction* a : sizes->actions()) {
      a->setText(Translate(a->data().toString().toStdString()));
      a->setChecked(display_->TextSizeChecked(size--));
    }
  });
}

void Tmainform::AskFilesToSearch() {
  QString value = PathToQString(UserFileTypes(options_.searchMask));
  if (!AskText(Translate("Files to search..."),
               Translate("Types of files to search (ex: .txt .htm)"), value))
    return;
  // What SetSearchMask returns is kept and stored, not the text as typed. Cancelling the box has
  // returned before this and leaves the old mask.
  options_.searchMask = SetSearchMask(QStringToPath(value));
  WriteRegString(kRegOptions, "Search Mask", options_.searchMask);
}

void Tmainform::UpdateFileMenuStates() {
  openDocumentItem_->setEnabled(!Viewer()->filename().empty());
  const bool selection = Viewer()->textCursor().hasSelection();
  // A page without a file name, such as the start page, can be copied from but not printed as a
  // selection.
  printSelectionItem_->setEnabled(!Viewer()->filename().empty() && selection);
  copySelectionItem_->setEnabled(selection);
}

void Tmainform::UpdateFileMenu() {
  UpdateFileMenuStates();
  openDocumentItem_->setText(Translate("Open Current Document"));
  copySelectionItem_->setText(Translate("Copy Selection"));
  printSelectionItem_->setText(Translate("Print Selection"));
  newWindowItem_->setText(Translate("New [veltra] Window"));
  closeItem_->setText(Translate("Close"));
  reference_->Action()->setText(Translate("Jump to Reference"));
}

void Tmainform::UpdateHelpMenu() {
  // sender() is the menu when it is being opened; ApplyCaptions calls this method directly, and
  // then no help files are written.
  if (sender() == helpMenu_) ExtractHelp();
  for (QAction* a : helpPageItems_) {
    helpMenu_->removeAction(a);
    // Deleted later and not at once, since an action may still be in the middle of its own signal.
    a->deleteLater();
  }
  helpPageItems_.clear();
  // With the old pages removed, the first item is the separator made in BuildMenus. Each page is
  // inserted before it, so the pages keep their order above the fixed items.
  QAction* before = helpMenu_->actions().isEmpty() ? nullptr : helpMenu_->actions().first();
  const QIcon icon = ShellIcon("help", 16);
  for (const std::string& page : HelpPages(ProgramFolder())) {
    auto* a = new QAction(icon, HelpMenuCaption(page), helpMenu_);
    connect(a, &QAction::triggered, this,
            [this, a] { ShowFolderPage(HelpPageForCaption(a->text(), ProgramFolder())); });
    // The list is empty just for the first page, which is also the one OpenFirstHelpPage shows;
    // the key displayed beside it is therefore the right one.
    if (helpPageItems_.isEmpty()) a->setShortcut(QKeySequence("F1"));
    a->setShortcutContext(Qt::WidgetShortcut);  // F1 is the window's own shortcut
    helpMenu_->insertAction(before, a);
    helpPageItems_.push_back(a);
  }
  aboutItem_->setText(Translate("About [veltra]"));
  contactItem_->setText(Translate("Contact the Author"));
}

void Tmainform::ShowAbout() {
  const TBuildDate built = BuildDate();
  ShowInformation(AboutText(AppVersion(), QDate(built.year, built.month, built.day)));
}

void Tmainform::OpenFirstHelpPage() {
  const TStringArray pages = HelpPages(ProgramFolder());
  if (!pages.empty()) ShowFolderPage(pages.front());
}

void Tmainform::ShowFolderPage(const std::string& path) {
  documentPane_->ShowFolderPage(path);
}

void Tmainform::ShowStartPage() {
  // The bytes from StartPageFor are in this code page and are turned into text with it before they
  // go to the pane.
  const int codePage = EncodingForLibrary(CurrentLibraryName()).codePage;
  const std::string html = StartPageFor(CurrentLibrary(), CurrentLibraryName());
  documentPane_->ShowStartPage(ToQString(html, codePage));
}

// The pane and the search panel own the widgets returned by these last methods; they can be asked
// for once BuildWidgets has run.
TlxHTMLScroll* Tmainform::Viewer() const {
  return documentPane_->Viewer();
}

QWidget* Tmainform::BookshelvesLink() const {
  return searchPanel_->BookshelvesLink();
}

QComboBox* Tmainform::SearchBox() const {
  return searchPanel_->SearchBox();
}

QLabel* Tmainform::LibraryLabel() const {
  return searchPanel_->LibraryLabel();
}
