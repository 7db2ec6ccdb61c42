/*
 * Builds the document side of the window around one viewer and keeps the button bar, hit counter,
 * title line and purchase link in step with it. Folder and start pages hide the title line, while
 * hits and books bring it back through UpdateTitleLine, which also runs on each scroll signal. The
 * viewer's filename is the shared state that decides whether a title and the purchase link are
 * shown. The bar has no layout object: its children are placed by hand, so a change of their text,
 * visibility or room has to be followed by LayOutButtonBar.
 */
#include "veltra/documents/document_pane.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QTemporaryFile>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "common/files.h"
#include "common/qt_text.h"
#include "veltra/documents/document_files.h"
#include "veltra/documents/render.h"
#include "veltra/documents/viewer/html_scroll.h"
#include "veltra/widgets/hover_link.h"
#include "veltra/widgets/layout.h"
#include "veltra/widgets/pictures.h"
#include "veltra/widgets/processes.h"

namespace {

constexpr int kButtonBarHeight = 32;

}  // namespace

TDocumentPane::TDocumentPane(QWidget* parent) : QWidget(parent) {
  PaintWhite(this);
  auto* doc = WithoutGaps(new QVBoxLayout(this));

  buttonBar_ = new QWidget(this);
  buttonBar_->setObjectName("buttonBar");
  buttonBar_->setFixedHeight(kButtonBarHeight);
  buttonBar_->installEventFilter(this);
  showSearchPanel_ = new THoverLink("panel_show", true, buttonBar_);
  connect(showSearchPanel_, &THoverLink::clicked, this, &TDocumentPane::SearchPanelRequested);
  previousHit_ = MakeImageButton("arrow_left", buttonBar_);
  nextHit_ = MakeImageButton("arrow_right", buttonBar_);
  // The pane doesn't move between hits itself: the arrows only pass on a direction, and the
  // receiver of the signal picks the sentence and calls back with ShowHit.
  connect(previousHit_, &QToolButton::clicked, this, [this] { emit HitStepRequested(-1); });
  connect(nextHit_, &QToolButton::clicked, this, [this] { emit HitStepRequested(1); });
  hitCounter_ = new QLabel(buttonBar_);
  purchase_ = new THoverLink("purchase", true, buttonBar_);
  purchase_->SetLabelFirst(true);
  doc->addWidget(buttonBar_);

  titlePanel_ = new QWidget(this);
  auto* titleRow = new QHBoxLayout(titlePanel_);
  titleRow->setContentsMargins(10, 2, 10, 4);
  bookTitle_ = new QLabel(titlePanel_);
  bookTitle_->setTextFormat(Qt::RichText);
  titleRow->addWidget(bookTitle_, 1);
  doc->addWidget(titlePanel_);

  textPanel_ = new QWidget(this);
  auto* textLayout = new QVBoxLayout(textPanel_);
  textLayout->setContentsMargins(0, 0, 0, 0);
  viewer_ = new TlxHTMLScroll(textPanel_);
  viewer_->setObjectName("viewer");
  viewer_->setContextMenuPolicy(Qt::DefaultContextMenu);
  textLayout->addWidget(viewer_);
  doc->addWidget(textPanel_, 1);
  connect(viewer_, &QTextBrowser::anchorClicked, this, &TDocumentPane::OnAnchorClicked);
  // The title line carries the label of the page in view, so scrolling alone can make it out of
  // date.
  connect(viewer_, &TlxHTMLScroll::OnVScroll, this, &TDocumentPane::UpdateTitleLine);
  connect(viewer_, &TlxHTMLScroll::OnAfterVScroll, this, &TDocumentPane::UpdateTitleLine);
  connect(viewer_, &QTextBrowser::copyAvailable, this, &TDocumentPane::ViewChanged);

  // Nothing to count yet; the arrows start in their disabled look.
  ShowHitCount(QString());
  SetHitButtonsEnabled(false, false);
  titlePanel_->hide();
  // Reads the viewer's filename, so it can only run once viewer_ has been created.
  UpdatePurchaseVisibility();
}

void TDocumentPane::ApplyCaptions(const TMainCaptions& c) {
  showSearchPanel_->SetText(c.searchPanelLabel);
  purchase_->SetText(c.purchaseLabel);
  showSearchPanel_->SetHint(c.hintShowSearchPanel);
  purchase_->SetHint(c.hintPurchase);
  bookTitle_->setToolTip(c.hintPurchase);
  previousHit_->setToolTip(c.hintPreviousHit);
  nextHit_->setToolTip(c.hintNextHit);
  NameForScreenReaders(previousHit_, c.hintPreviousHit);
  NameForScreenReaders(nextHit_, c.hintNextHit);
  NameForScreenReaders(viewer_, Translate("Document"));
  hitCounterName_ = Translate("Found Sentence");
  // Sets the same text again so that the accessible name is rebuilt with the translated counter
  // name just stored.
  ShowHitCount(hitCounter_->text());
  // Captions in another language have other widths, so everything on the bar is placed anew.
  LayOutButtonBar();
}

void TDocumentPane::SetSearchPanelShown(bool shown) {
  // Remembered beyond this call because LoadPage hides the bar only while the search panel is
  // shown.
  searchPanelShown_ = shown;
  showSearchPanel_->setVisible(!shown);
  // The way back to the panel must stay in sight, even over a page that hides the bar.
  if (!shown) buttonBar_->show();
  LayOutButtonBar();
}

void TDocumentPane::SetHitCounter(const QString& text) {
  ShowHitCount(text);
  LayOutButtonBar();
}

// With the name "Found Sentence" and the text " 3 /  12 ", a screen reader gets "Found Sentence: 3
// / 12"; with empty text it gets the name alone, without a colon.
void TDocumentPane::ShowHitCount(const QString& text) {
  hitCounter_->setText(text);
  // A name set by hand hides the label's text from screen readers: it carries the count.
  hitCounter_->setAccessibleName(text.isEmpty() ? hitCounterName_
                                                : hitCounterName_ + ": " + text.simplified());
}

void TDocumentPane::SetHitButtonsEnabled(bool previous, bool next) {
  previousHit_->setEnabled(previous);
  nextHit_->setEnabled(next);
}

bool TDocumentPane::eventFilter(QObject* watched, QEvent* event) {
  if (watched == buttonBar_ && event->type() == QEvent::Resize) LayOutButtonBar();
  // The resize is only observed: the event goes on to the base class, so the bar still handles it
  // itself.
  return QWidget::eventFilter(watched, event);
}

void TDocumentPane::LayOutButtonBar() {
  TButtonBarInput in;
  in.barWidth = buttonBar_->width();
  in.barHeight = buttonBar_->height();
  // isHidden reports only an explicit hide, so the answer is right even before the window is on
  // screen, when isVisible would still be false.
  in.showButtonVisible = !showSearchPanel_->isHidden();
  in.showButton = showSearchPanel_->ButtonSize();
  in.showLabel = showSearchPanel_->LabelSize();
  in.previousButton = previousHit_->size();
  in.nextButton = nextHit_->size();
  hitCounter_->adjustSize();
  in.hitCounter = hitCounter_->sizeHint();
  in.purchaseButton = purchase_->ButtonSize();
  in.purchaseLabel = purchase_->LabelSize();
  // The leading :: picks the free function that computes the rectangles; without it the name would
  // find this method, which takes no arguments.
  const TButtonBarLayout l = ::LayOutButtonBar(in);
  showSearchPanel_->Place(l.showButton, l.showLabel);
  previousHit_->setGeometry(l.previousButton);
  nextHit_->setGeometry(l.nextButton);
  hitCounter_->setGeometry(l.hitCounter);
  purchase_->Place(l.purchaseButton, l.purchaseLabel);
}

void TDocumentPane::UpdatePurchaseVisibility() {
  purchase_->setVisible(!viewer_->filename().empty());
}

void TDocumentPane::ShowFolderPage(const std::string& path) {
  const QString hovered = viewer_->HoveredLink();
  if (!hovered.isEmpty()) {
    const QUrl url(hovered);
    // Hovered links may come as file URLs, so they are turned into local paths before being
    // compared with a path.
    const QString target = url.isLocalFile() ? url.toLocalFile() : hovered;
    if (QString::compare(target.trimmed(), PathToQString(TrimBlanks(path)), Qt::CaseInsensitive) ==
        0)
      return;
  }
  LoadPage(path);
}

void TDocumentPane::LoadPage(const std::string& path) {
  // Tested before anything is touched, so a missing page leaves the title, the counter and the
  // view as they were.
  if (!FileExists(path)) {
    emit MissingPage();
    return;
  }
  titlePanel_->hide();
  bookTitle_->clear();
  ShowHitCount(QString());
  // Western pages get the house typography and the name spellings.
  TlxHTMLScroll::TTextFilter polish;
  // Code page 0 is the value before SetCodePage is called and is treated as Western; for any other
  // page the filter stays empty.
  if (codePage_ == 1252 || codePage_ == 0)
    polish = [](std::string_view s) {
      return PolishText(std::string(s), BuiltInTransliteration());
    };
  viewer_->LoadFolderPage(
      path, [](std::string_view p) { return ReadDocumentText(std::string(p)); }, polish, codePage_);
  // With the panel hidden the bar stays, since it holds the only link back to it.
  if (searchPanelShown_) buttonBar_->hide();
  UpdatePurchaseVisibility();
  emit ViewChanged();
}

void TDocumentPane::OnAnchorClicked(const QUrl& url) {
  if (url.scheme() == "file" || url.isRelative()) {
    const QUrl resolved = viewer_->document()->baseUrl().resolved(url);
    const std::string path = UrlToPath(resolved);
    // A bare fragment such as "#note5" has no path and means a place in the current page, so it
    // scrolls without loading.
    if (!url.fragment().isEmpty() && url.path().isEmpty()) {
      viewer_->scrollToAnchor(url.fragment());
      return;
    }
    const std::string ext = FileExtension(path);
    if (ext == ".htm" || ext == ".html") {
      LoadPage(path);
      // Has to follow LoadPage, because the anchor is looked up in the page now in the view.
      if (!url.fragment().isEmpty()) viewer_->scrollToAnchor(url.fragment());
    } else if (FileExists(path) || FolderExists(path)) {
      ShellOpen(path);
    }
    return;
  }
  ShellOpen(QStringToPath(url.toString()));
}

void TDocumentPane::ShowStartPage(const QString& html) {
  titlePanel_->hide();
  viewer_->LoadStartPage(html);
  buttonBar_->show();
  UpdatePurchaseVisibility();
  emit ViewChanged();
}

void TDocumentPane::ShowHit(const std::string& path, int hitOffset, int hitLength,
                            const TStringArray& hitWords) {
  // The viewer goes first: UpdateTitleLine takes the filename and page label from it.
  viewer_->ShowDocumentWithHits(path, hitOffset, hitWords, hitLength);
  UpdateTitleLine();
}

void TDocumentPane::ShowBook(const std::string& path) {
  viewer_->ShowDocument(path);
  UpdateTitleLine();
}

void TDocumentPane::UpdateTitleLine() {
  const std::string& file = viewer_->filename();
  // Without a document, a scroll signal must not bring the title line back.
  if (file.empty()) return;
  buttonBar_->show();
  titlePanel_->show();
  textPanel_->show();
  std::string caption = BookCaption(file, true, codePage_);
  // A page label of "12" adds ", p. 12"; a blank label adds nothing.
  if (!TrimBlanks(viewer_->PageLabel()).empty()) caption += ", p. " + viewer_->PageLabel();
  caption += " ";
  bookTitle_->setText(ToQString(caption, codePage_));
  UpdatePurchaseVisibility();
  emit ViewChanged();
}

void TDocumentPane::ShowSource() {
  // A name of its own in a folder only this user may enter, so nobody can plant a link.
  auto* file = new QTemporaryFile(QDir::tempPath() + "/veltrasource-XXXXXX.htm", this);
  if (!file->open()) {
    delete file;
    return;
  }
  file->write(viewer_->toHtml().toUtf8());
  // The editor reads from disk, so buffered bytes must be written out before it starts.
  file->flush();
  OpenInTextEditor(QStringToPath(file->fileName()));
  // The editor has read the file by then; the copy is not kept.
  QTimer::singleShot(2000, file, [file] { file->deleteLater(); });
}
