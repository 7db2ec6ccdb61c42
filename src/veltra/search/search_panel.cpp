/*
 * Builds the panel's widgets and ties the search run, the results view and the search history
 * together by signals. A start collects the query and the scope into a request and hands it to the
 * run, whose signals then save the history, list the hits and update the progress line. While the
 * worker has the conversion store, captions read the sources of copies from a separate table
 * guarded by a mutex; when the run finishes they go back to the store. The header and the search
 * row have no Qt layout, so the event filter places their children on each resize.
 */
#include "veltra/search/search_panel.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <map>
#include <mutex>

#include "veltra/documents/conversion.h"
#include "veltra/documents/document_files.h"
#include "veltra/search/results_view.h"
#include "veltra/search/search_history.h"
#include "veltra/search/search_run.h"
#include "veltra/widgets/gradient_panel.h"
#include "veltra/widgets/hover_link.h"
#include "veltra/widgets/layout.h"
#include "veltra/widgets/pictures.h"

namespace {

constexpr int kHeaderHeight = 25;

}  // namespace

// Order matters here: the box must be editable before its line edit is used, and the run must
// exist before the results view, which is given a pointer to the run's result.
TSearchPanel::TSearchPanel(QWidget* parent) : QWidget(parent) {
  setObjectName("searchPanel");
  PaintWhite(this);
  auto* panel = WithoutGaps(new QVBoxLayout(this));

  header_ = new TlxGradientPanel(this);
  header_->setObjectName("searchHeader");
  header_->SetGradientStartColor(QColor(192, 192, 240));
  header_->SetGradientEndColor(Qt::white);
  header_->SetGradientMiddle(20);
  header_->SetGradient(gtHorizontal);
  header_->SetBorderSides(bsTop | bsRight);
  header_->SetBorderColor(QColor(192, 192, 240));
  header_->setFixedHeight(kHeaderHeight);
  // The label and the close button are positioned by hand, so the panel has to see the header's
  // resize events; the search row is watched for the same reason.
  header_->installEventFilter(this);
  libraryLabel_ = new QLabel(header_);
  QFont bold = libraryLabel_->font();
  bold.setBold(true);
  libraryLabel_->setFont(bold);
  close_ = MakeImageButton("close", header_);
  close_->setIconSize(QSize(16, 16));
  connect(close_, &QToolButton::clicked, this, &TSearchPanel::CloseRequested);
  panel->addWidget(header_);

  searchRow_ = new QWidget(this);
  searchRow_->installEventFilter(this);
  searchBox_ = new QComboBox(searchRow_);
  searchBox_->setObjectName("searchBox");
  searchBox_->setEditable(true);
  // Qt would otherwise add the typed text to the list on Enter. The items are left to the history,
  // which saves them in its own order and without duplicates.
  searchBox_->setInsertPolicy(QComboBox::NoInsert);
  searchButton_ = MakeImageButton("search", searchRow_);
  searchButton_->setObjectName("searchButton");
  connect(searchBox_, &QComboBox::editTextChanged, this, &TSearchPanel::UpdateSearchButton);
  // Enter is taken here, from the box or its editor, whichever has it first, and goes no
  // further: the box hands a key its editor leaves to the editor again, which would make a
  // second start, and a second start stops the first.
  searchBox_->installEventFilter(this);
  searchBox_->lineEdit()->installEventFilter(this);
  connect(searchButton_, &QToolButton::clicked, this, &TSearchPanel::Start);
  searchRow_->setFixedHeight(searchBox_->sizeHint().height() + 2 + 8);
  panel->addSpacing(6);
  panel->addWidget(searchRow_);

  bookshelvesBar_ = new QWidget(this);
  auto* shelfRow = new QHBoxLayout(bookshelvesBar_);
  shelfRow->setContentsMargins(4, 2, 4, 4);
  bookshelves_ = new THoverLink("bookshelves", false, bookshelvesBar_);
  connect(bookshelves_, &THoverLink::clicked, this, &TSearchPanel::BookshelvesRequested);
  shelfRow->addWidget(bookshelves_);
  shelfRow->addStretch(1);
  bookshelvesBar_->setFixedHeight(34);
  panel->addWidget(bookshelvesBar_);

  tree_ = new QTreeWidget(this);
  tree_->setObjectName("hits");
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(true);
  tree_->setFrameShape(QFrame::NoFrame);
  tree_->setContentsMargins(2, 2, 2, 2);
  panel->addWidget(tree_, 1);

  bottomStrip_ = new TlxGradientPanel(this);
  bottomStrip_->SetGradient(gtNone);
  bottomStrip_->SetBorderSides(bsTop);
  bottomStrip_->SetBorderColor(QColor(206, 204, 255));
  bottomStrip_->SetPanelColor(Qt::white);
  // A minimum rather than a fixed height lets the strip grow when the progress line wraps.
  bottomStrip_->setMinimumHeight(20);
  auto* bottomRow = new QHBoxLayout(bottomStrip_);
  bottomRow->setContentsMargins(6, 1, 6, 0);
  progress_ = new QLabel(bottomStrip_);
  progress_->setObjectName("progressLine");
  // A long count in a narrow panel takes a second line rather than losing its end.
  progress_->setWordWrap(true);
  QFont small = progress_->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  progress_->setFont(small);
  bottomRow->addWidget(progress_);
  panel->addWidget(bottomStrip_);

  run_ = new TSearchRun(this);
  // The run owns the store from here on; the panel only borrows it through Store().
  run_->SetConversionStore(std::make_unique<TConversionStore>());
  UseStoreForCaptions(run_->Store());
  // Before the rows are made, so that the title line of the first hit names its source.
  connect(run_, &TSearchRun::DocumentsFound, this, [this](int first, int count) {
    // There is no table when the search began without a store, and none once it has finished.
    if (!copySources_) return;
    // Captions may be reading the table from another thread while this batch is added.
    std::lock_guard lock(copySources_->mutex);
    const TFoundHits& hits = run_->Result().hits;
    // The new documents are the last ones in the result: first 40 and count 3 mean indexes 40, 41
    // and 42.
    for (int i = first; i < first + count; ++i) {
      const TFoundDocument& d = hits.documents[static_cast<size_t>(i)];
      // Documents that are not converted copies are passed over, and an empty source never
      // overwrites a name already taken from the store's index.
      if (const int number = ConvertedCopyNumber(d.fileName); number > 0 && !d.sourceName.empty())
        copySources_->byNumber[number] = d.sourceName;
    }
  });
  results_ = new TResultsView(tree_, &run_->Result(), this);
  // Qt calls slots in the order they were connected, so the table of sources above is filled
  // before the view handles the same batch.
  ConnectResults(*run_, *results_);
  // The history installs its event filters on the box after the panel's own, and Qt asks the
  // latest filter first. It sees each key before the panel does and lets Enter through.
  history_ = new TSearchHistory(searchBox_, this);
  connect(history_, &TSearchHistory::Pasted, this, &TSearchPanel::UpdateSearchButton);

  // Started is emitted inside the run's Start, before the worker thread exists, so the box still
  // holds the query being searched when the history saves it.
  connect(run_, &TSearchRun::Started, this, [this](const QString& title) {
    emit StatusMessage(QString());  // a message of the last search is not about this one
    history_->SaveSearchHistory();
    emit SearchStarted(title);
  });
  connect(run_, &TSearchRun::ProgressChanged, progress_, &QLabel::setText);
  connect(run_, &TSearchRun::StatusMessage, this, &TSearchPanel::StatusMessage);
  connect(run_, &TSearchRun::Finished, this, [this] {
    // This drops only the panel's hold on the table. The lookup installed in Start shares
    // ownership, so a caption being read at this moment still has valid data.
    copySources_.reset();
    UseStoreForCaptions(run_->Store());
    UpdateSearchButton();
  });
  connect(results_, &TResultsView::ShowHitRequested, this, &TSearchPanel::HitChosen);
  connect(results_, &TResultsView::ShowBookRequested, this, &TSearchPanel::BookChosen);
  connect(results_, &TResultsView::HitCounterChanged, this, &TSearchPanel::HitCounterChanged);
  connect(results_, &TResultsView::HitButtonsChanged, this, &TSearchPanel::HitButtonsChanged);
  connect(results_, &TResultsView::ResultsCleared, this, [this] {
    progress_->clear();
    emit ResultsCleared();
  });
  progress_->clear();
  UpdateSearchButton();
}

TSearchPanel::~TSearchPanel() {
  // The worker may be making copies in the store or listing into the result.
  run_->StopAndJoin();
  // The store is destroyed together with the run, a child deleted after this body, so captions
  // must let go of it first.
  UseStoreForCaptions(nullptr);
}

void TSearchPanel::SetHitPopup(std::function<bool()> on) {
  results_->SetHitPopup(std::move(on));
}

// The results view takes the code page given here, while the history works out its own from the
// name, so both arguments must describe the same library.
void TSearchPanel::SetLibrary(const std::string& libraryName, int codePage) {
  codePage_ = codePage;
  results_->SetCodePage(codePage);
  history_->SetLibrary(libraryName);
  history_->LoadSearchHistory();
  UpdateSearchButton();
}

void TSearchPanel::ApplyCaptions(const TMainCaptions& c) {
  libraryLabel_->setText(c.libraryLabel);
  libraryLabel_->adjustSize();
  bookshelves_->SetText(c.bookshelvesLabel);
  bookshelves_->SetHint(c.hintBookshelves);
  close_->setToolTip(c.hintHideSearchPanel);
  searchButton_->setToolTip(c.hintSearch);
  NameForScreenReaders(close_, c.hintHideSearchPanel);
  NameForScreenReaders(searchButton_, c.hintSearch);
  NameForScreenReaders(searchBox_, c.hintSearch);
  NameForScreenReaders(searchBox_->lineEdit(), c.hintSearch);
  NameForScreenReaders(searchBox_->view(), Translate("Previous Searches"));
  NameForScreenReaders(tree_, c.bookshelvesLabel);
  // The header is laid out before the minimum is taken, because MinimumWidth reads the label's
  // current position.
  LayOutHeader();
  setMinimumWidth(MinimumWidth());
}

void TSearchPanel::Start() {
  if (run_->Running()) {  // a second click cancels, as Esc does
    run_->RequestStop();
    emit CancelRequested();
    return;
  }
  TSearchScope scope = scope_ ? scope_() : TSearchScope{};
  // With no bookshelf checked, the first one is searched.
  if (!results_->ResultsMode() && scope.folders.empty()) {
    if (tree_->topLevelItemCount() == 0) return;
    tree_->topLevelItem(0)->setCheckState(0, Qt::Checked);
    // The scope is asked for again because checking the shelf changed what it covers.
    if (scope_) scope = scope_();
  }
  TSearchRequest request;
  request.query = searchBox_->currentText();
  request.libraryName = scope.libraryName;
  request.folders = std::move(scope.folders);
  request.searchMask = std::move(scope.searchMask);
  request.convertTexts = scope.convertTexts;
  request.profile = std::move(scope.profile);
  // Captions name copies by their sources through the store, which is the worker's until
  // the end: meanwhile they read what it held when the search began, and the sources of the
  // copies the search lists as it finds them.
  if (TConversionStore* store = run_->Store()) {
    auto sources = std::make_shared<TCopySources>();
    // No lock is needed yet: the table is not visible to any other thread until the lookup is
    // installed.
    for (const TConversionEntry& e : store->Index()) sources->byNumber[e.number] = e.source;
    copySources_ = sources;
    SetConvertedSourceLookup([sources](int number) {
      std::lock_guard lock(sources->mutex);
      const auto it = sources->byNumber.find(number);
      return it != sources->byNumber.end() ? it->second : std::string();
    });
  }
  // The lookup must be in place before this call, since from then on the worker uses the store.
  run_->Start(request);
  UpdateSearchButton();
}

// Returns at once; the run ends later, when its queued last calls reach the event loop.
void TSearchPanel::Stop() {
  run_->RequestStop();
}

// The run delivers the worker's queued calls before this returns, so the panel's signals for the
// last hits and the end of the search can be emitted during the call.
void TSearchPanel::StopAndWait() {
  run_->StopAndWait();
}

// Only the sign counts, and zero steps back.
void TSearchPanel::StepHit(int direction) {
  if (direction > 0)
    results_->NextHit();
  else
    results_->PreviousHit();
}

void TSearchPanel::ClearResults() {
  results_->ClearResultsDisplay();
}

bool TSearchPanel::Running() const {
  return run_->Running();
}

bool TSearchPanel::HasResults() const {
  // Both tests are needed because the tree also lists the library: rows alone do not prove there
  // are results.
  return results_->ResultsMode() && tree_->topLevelItemCount() > 0;
}

TConversionStore* TSearchPanel::ConversionStore() {
  return run_->Store();
}

int TSearchPanel::MinimumWidth() const {
  return SearchPanelMinimum(libraryLabel_->x(), libraryLabel_->sizeHint().width(), close_->width(),
                            0);
}

void TSearchPanel::UpdateSearchButton() {
  // A box with nothing but white space counts as empty.
  searchButton_->setEnabled(!searchBox_->currentText().trimmed().isEmpty());
  searchButton_->setCursor(searchButton_->isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TSearchPanel::LayOutHeader() {
  // The leading :: picks the free function; the plain name would find this member, which takes no
  // arguments.
  const THeaderLayout l = ::LayOutHeader(header_->width(), header_->height());
  close_->setGeometry(l.closeButton);
  libraryLabel_->adjustSize();
  // The label is centred in the header: at a height of 25 a label 17 high starts at 4.
  libraryLabel_->move(l.libraryLabelLeft, (header_->height() - libraryLabel_->height()) / 2);
}

void TSearchPanel::LayOutSearchRow() {
  const int boxHeight = searchBox_->sizeHint().height();
  const TSearchRowLayout l =
      ::LayOutSearchRow(searchRow_->width() - 6, QSize(0, boxHeight), searchButton_->size());
  const int top = (searchRow_->height() - l.rowHeight) / 2;
  searchBox_->setGeometry(l.searchBox.translated(6, top));
  searchButton_->setGeometry(l.searchButton.translated(6, top));
}

bool TSearchPanel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress &&
      (watched == searchBox_ || watched == searchBox_->lineEdit())) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      Start();
      return true;
    }
  }
  // Resize events are acted on but not consumed, so the watched widgets still handle them.
  if (event->type() == QEvent::Resize) {
    if (watched == header_) LayOutHeader();
    if (watched == searchRow_) LayOutSearchRow();
  }
  return QWidget::eventFilter(watched, event);
}
