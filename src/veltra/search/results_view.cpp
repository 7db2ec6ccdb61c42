#include "veltra/search/results_view.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <algorithm>
#include <climits>

#include "common/files.h"
#include "common/qt_text.h"
#include "veltra/documents/document_files.h"
#include "veltra/documents/viewer/html_item_delegate.h"
#include "veltra/engine/folding.h"
#include "veltra/engine/sentences.h"
#include "veltra/engine/sherlock.h"
#include "veltra/engine/words.h"
#include "veltra/localization/translations.h"
#include "veltra/search/search_run.h"

namespace {

// Gives -1 for no row and for a row without a kind, so callers may pass the current item or a
// parent unchecked.
int KindOf(const QTreeWidgetItem* item) {
  if (!item) return -1;
  bool ok = false;
  const int kind = item->data(0, TResultsView::kKindRole).toInt(&ok);
  return ok ? kind : -1;
}

// The document's index on a book row, the hit's index on a sentence row. A row that stores nothing
// gives 0, which is also a valid index, so the kind has to be checked too.
int DataOf(const QTreeWidgetItem* item) {
  return item->data(0, TResultsView::kDataRole).toInt();
}

// The next row in tree order, whether its parent is open or not.
QTreeWidgetItem* NextInOrder(QTreeWidgetItem* item) {
  if (item->childCount() > 0) return item->child(0);
  // Climbs until some ancestor, or the row itself, has a sibling below it; past the last top-level
  // row there is none and the result is null.
  for (QTreeWidgetItem* at = item; at;) {
    QTreeWidgetItem* parent = at->parent();
    QTreeWidget* tree = at->treeWidget();
    const int index = parent ? parent->indexOfChild(at) : tree->indexOfTopLevelItem(at);
    const int count = parent ? parent->childCount() : tree->topLevelItemCount();
    if (index + 1 < count) return parent ? parent->child(index + 1) : tree->topLevelItem(index + 1);
    at = parent;
  }
  return nullptr;
}

QTreeWidgetItem* PreviousInOrder(QTreeWidgetItem* item) {
  QTreeWidgetItem* parent = item->parent();
  QTreeWidget* tree = item->treeWidget();
  const int index = parent ? parent->indexOfChild(item) : tree->indexOfTopLevelItem(item);
  // The row above a first child is its parent; for the first top-level row that is null.
  if (index == 0) return parent;
  // Otherwise it is the deepest last row under the sibling above, even when that sibling is
  // closed.
  QTreeWidgetItem* above = parent ? parent->child(index - 1) : tree->topLevelItem(index - 1);
  while (above->childCount() > 0) above = above->child(above->childCount() - 1);
  return above;
}

// The book row before a book row, in this folder or the one before.
QTreeWidgetItem* PreviousBook(QTreeWidgetItem* book) {
  QTreeWidgetItem* folder = book->parent();
  if (!folder) return nullptr;
  const int index = folder->indexOfChild(book);
  if (index > 0) return folder->child(index - 1);
  QTreeWidget* tree = folder->treeWidget();
  const int f = tree->indexOfTopLevelItem(folder);
  if (f <= 0) return nullptr;
  QTreeWidgetItem* previous = tree->topLevelItem(f - 1);
  // Looks one folder back only; a folder without books ends the search with null.
  return previous->childCount() ? previous->child(previous->childCount() - 1) : nullptr;
}

int Depth(const QTreeWidgetItem* item) {
  int depth = 0;
  for (const QTreeWidgetItem* p = item->parent(); p; p = p->parent()) ++depth;
  return depth;
}

// The text of an HTML caption, for keyboard search and screen readers.
QString PlainCaption(const QString& html) {
  QString text;
  text.reserve(html.size());
  bool inTag = false;
  for (const QChar c : html) {
    if (c == '<')
      inTag = true;
    else if (c == '>')
      inTag = false;
    else if (!inTag)
      text += c;
  }
  text.replace("&nbsp;", " ").replace("&lt;", "<").replace("&gt;", ">");
  // The ampersand comes last: done earlier, an escaped "&amp;lt;" would first become "&lt;" and
  // then a bracket that the caption never showed.
  text.replace("&quot;", "\"").replace("&amp;", "&");
  return text.simplified();
}

// The name of the folder that holds a file.
std::string FolderNameOf(const std::string& path) {
  // Slashes at the end are dropped first, so that the last name is the folder's; the size check
  // keeps a lone "/".
  std::string folder = FolderOf(path);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return FileNameOf(folder);
}

// Sentence rows make their caption, and its bold form, only when they are drawn: a book with
// thousands of hits opens without reading a single sentence, and a row costs only itself.
class TSentenceRow : public QTreeWidgetItem {
 public:
  TSentenceRow(const TResultsView* view, int documentIndex, int hitIndex, const QIcon& icon)
      : QTreeWidgetItem(UserType),
        view_(view),
        documentIndex_(documentIndex),
        hitIndex_(hitIndex),
        icon_(icon) {}
  // These roles are answered from the members and never looked up in the base item, so setting
  // them on a sentence row has no visible effect. Any other role or column goes to the base item.
  QVariant data(int column, int role) const override {
    if (column == 0) {
      switch (role) {
        case Qt::DisplayRole:
          return Caption();
        case THtmlItemDelegate::kHtmlRole:
          return view_->SentenceCaptionHtml(Caption());
        case TResultsView::kKindRole:
          return TResultsView::kSentenceRow;
        case TResultsView::kDataRole:
          return hitIndex_;
        case Qt::DecorationRole:
          return icon_;
        default:
          break;
      }
    }
    return QTreeWidgetItem::data(column, role);
  }

 private:
  const QString& Caption() const {
    // A flag rather than a test for empty text, so that an empty caption is not made again at
    // every paint. Once made, the caption stays as it is for the life of the row.
    if (!made_) {
      caption_ = view_->SentenceCaption(documentIndex_, hitIndex_);
      made_ = true;
    }
    return caption_;
  }

  const TResultsView* view_;
  // By index: the documents move as the search appends more.
  int documentIndex_;
  int hitIndex_;
  // Only a reference: the icon must outlive the row, as the static ones of RowIcon do.
  const QIcon& icon_;
  mutable QString caption_;
  mutable bool made_ = false;
};

// The style reads its pictures from files each time it is asked; rows share one copy.
const QIcon& RowIcon(int kind) {
  // Made at the first call, which needs a running QApplication.
  static const QIcon folder = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
  static const QIcon book = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
  static const QIcon sentence = QApplication::style()->standardIcon(QStyle::SP_ArrowRight);
  switch (kind) {
    case TResultsView::kFolderRow:
      return folder;
    case TResultsView::kBookRow:
      return book;
    default:
      return sentence;
  }
}

// A book's row. Its caption comes from the book's head, which costs opening the file: it is
// read when the row is first shown or asked for, so that a search listing thousands of books
// does not open each of them again on the window's thread.
class TBookRow : public QTreeWidgetItem {
 public:
  TBookRow(std::string shownName, int hitCount, int codePage)
      : shownName_(std::move(shownName)), hitCount_(hitCount), codePage_(codePage) {}

  QVariant data(int column, int role) const override {
    const bool caption =
        role == Qt::DisplayRole || role == Qt::EditRole || role == THtmlItemDelegate::kHtmlRole;
    if (column != 0 || !caption) return QTreeWidgetItem::data(column, role);
    if (html_.isNull()) {
      // A converted copy is named by its source, like the documents it stands for.
      html_ = ToQString(BookCaption(shownName_, false, codePage_) +
                            " &nbsp;  &nbsp; <font color=gray>(" + std::to_string(hitCount_) +
                            ")</font>",
                        codePage_);
      text_ = PlainCaption(html_);
    }
    return role == THtmlItemDelegate::kHtmlRole ? html_ : text_;
  }

 private:
  std::string shownName_;
  int hitCount_;
  int codePage_;
  mutable QString html_, text_;
};

}  // namespace

TResultsView::TResultsView(QTreeWidget* tree, TSearchResult* result, QObject* parent)
    : QObject(parent), tree_(tree), result_(result) {
  if (!qobject_cast<THtmlItemDelegate*>(tree_->itemDelegate()))
    tree_->setItemDelegate(new THtmlItemDelegate(tree_));
  // One line a row: the tree need not measure thousands of captions to lay them out.
  tree_->setUniformRowHeights(true);
  // Made now rather than while the first hits come in.
  for (const int kind : {kFolderRow, kBookRow, kSentenceRow}) RowIcon(kind);
  tree_->viewport()->setMouseTracking(true);
  tree_->installEventFilter(this);
  viewport_ = tree_->viewport();
  viewport_->installEventFilter(this);
  connect(tree_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current) { OnCurrentChanged(current); });
  connect(tree_, &QTreeWidget::itemClicked, this,
          [this](QTreeWidgetItem* item) { OnClicked(item); });
  connect(tree_, &QTreeWidget::itemExpanded, this,
          [this](QTreeWidgetItem* item) { OnExpanded(item); });
  connect(tree_, &QTreeWidget::itemCollapsed, this,
          [this](QTreeWidgetItem* item) { OnCollapsed(item); });

  // The pop-up belongs to the window, so that a long caption may reach over the document.
  popup_ = new QFrame(tree_->window());
  popup_->setObjectName("shortpan");
  popup_->setFrameStyle(QFrame::Panel | QFrame::Raised);
  popup_->setLineWidth(1);
  popup_->setAutoFillBackground(true);
  QPalette palette = popup_->palette();
  palette.setColor(QPalette::Window, QColor(224, 224, 255));
  palette.setColor(QPalette::WindowText, Qt::black);
  popup_->setPalette(palette);
  popupLabel_ = new QLabel(popup_);
  popupLabel_->setTextFormat(Qt::RichText);
  popupLabel_->setPalette(palette);
  popup_->installEventFilter(this);
  popupObject_ = popup_;
  popupLabel_->installEventFilter(this);
  popup_->hide();
  hidePopup_.setSingleShot(true);
  hidePopup_.setInterval(500);
  connect(&hidePopup_, &QTimer::timeout, this, &TResultsView::HidePopupWhenLeft);
  listMore_.setSingleShot(true);
  listMore_.setInterval(0);
  connect(&listMore_, &QTimer::timeout, this, [this] {
    ListRows(TurnEnd());
    if (listed_ < waiting_) listMore_.start();
  });
  listDue_.setSingleShot(true);
  connect(&listDue_, &QTimer::timeout, this, [this] {
    if (listed_ < waiting_) ListDocuments(listed_, waiting_ - listed_);
  });
  fillMore_.setSingleShot(true);
  fillMore_.setInterval(0);
  connect(&fillMore_, &QTimer::timeout, this, &TResultsView::FillMore);
}

TResultsView::~TResultsView() {
  // The window may already have deleted the pop-up with itself. Its events while it goes
  // must not be taken for the pop-up's.
  popupObject_ = nullptr;
  popupLabel_ = nullptr;
  for (const TMadeFolder& made : madeFolders_) delete made.folder;
  if (popup_) popup_->removeEventFilter(this);
  delete popup_.data();
}

void TResultsView::SetHitPopup(std::function<bool()> on) {
  hitPopup_ = std::move(on);
  if (popup_ && !(hitPopup_ && hitPopup_())) popup_->hide();
}

// The pointer leads into the documents vector and holds only until a document is added or the
// result is reset. An index outside the result gives null.
const TFoundDocument* TResultsView::DocumentOf(const QTreeWidgetItem* book) const {
  if (!book) return nullptr;
  const int index = DataOf(book);
  if (index < 0 || index >= result_->hits.Count()) return nullptr;
  return &result_->hits.documents[static_cast<size_t>(index)];
}

std::string TResultsView::RowDocument(const QTreeWidgetItem* row) const {
  const int kind = KindOf(row);
  const TFoundDocument* document = kind == kBookRow       ? DocumentOf(row)
                                   : kind == kSentenceRow ? DocumentOf(row->parent())
                                                          : nullptr;
  // The reader opens the document he knows: a converted copy's source.
  return document ? document->ShownName() : std::string();
}

// Gives -1 when the book is unknown or the hit is out of range, so callers need to test only the
// result.
int TResultsView::HitOf(const QTreeWidgetItem* sentence) const {
  const TFoundDocument* document = DocumentOf(sentence->parent());
  if (!document) return -1;
  const int index = DataOf(sentence);
  return index >= 0 && index < document->HitCount() ? index : -1;
}

QString TResultsView::SentenceCaption(int documentIndex, int hit) const {
  if (documentIndex < 0 || documentIndex >= result_->hits.Count()) return {};
  const TFoundDocument& document = result_->hits.documents[static_cast<size_t>(documentIndex)];
  std::string caption;
  if (const std::string_view label = document.PageLabel(hit); !TrimBlanks(label).empty())
    caption = "p. " + std::string(label) + " ";
  caption += document.Preview(hit, kHitPreviewLength, CaseTableFor(codePage_).separators);
  // Most captions are plain ASCII, which needs no code page conversion.
  const bool ascii = std::all_of(caption.begin(), caption.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? QString::fromLatin1(caption.data(), static_cast<qsizetype>(caption.size()))
               : ToQString(caption, codePage_);
}

QTreeWidgetItem* TResultsView::MakeBookRow(const TFoundDocument& document) const {
  auto* row = new TBookRow(document.ShownName(), document.hitCount, codePage_);
  row->setData(0, kKindRole, kBookRow);
  row->setData(0, kDataRole, document.index);
  row->setIcon(0, RowIcon(kBookRow));
  // Closed books show that they can be opened, though their rows are made only then.
  row->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  return row;
}

void TResultsView::ListDocuments(int first, int count) {
  const int end = std::min(first + count, result_->hits.Count());
  if (first < 0 || first >= end) return;
  if (first == 0) {
    hidePopup_.stop();
    if (popup_) popup_->hide();
    clearing_ = true;
    tree_->clear();
    clearing_ = false;
    DropMadeRows();
    listed_ = waiting_ = 0;
    resultsMode_ = true;
    emit ResultsListed();
  }
  listDue_.stop();
  waiting_ = std::max(waiting_, end);
  ListRows(TurnEnd());
  if (listed_ < waiting_) listMore_.start();
  sinceListed_.start();
}

void TResultsView::DocumentsArrived(int first, int count) {
  const int end = std::min(first + count, result_->hits.Count());
  if (first <= 0 || listed_ == 0 || !sinceListed_.isValid() ||
      sinceListed_.elapsed() >= kListInterval) {
    ListDocuments(first, count);
    return;
  }
  if (first >= end) return;
  waiting_ = std::max(waiting_, end);
  MakeRows(waiting_);
  if (!listDue_.isActive() && !listMore_.isActive())
    listDue_.start(static_cast<int>(std::max<qint64>(0, kListInterval - sinceListed_.elapsed())));
}

int TResultsView::TurnEnd() const {
  // Rows made already cost the turn only their insertion.
  const int made = std::min(madeCount_, 10 * kBooksPerTurn);
  return std::min(waiting_, listed_ + std::max(kBooksPerTurn, made));
}

namespace {

QTreeWidgetItem* NewFolderRow(const QString& name) {
  auto* folder = new QTreeWidgetItem;
  folder->setText(0, name);
  folder->setData(0, TResultsView::kKindRole, TResultsView::kFolderRow);
  folder->setIcon(0, RowIcon(TResultsView::kFolderRow));
  return folder;
}

}  // namespace

void TResultsView::MakeRows(int end) {
  const auto& documents = result_->hits.documents;
  end = std::min(end, result_->hits.Count());
  // A folder that is left never gets more books: runs of one name share a row.
  QList<QTreeWidgetItem*> books;
  QString runName = madeFolders_.isEmpty() ? QString() : madeFolders_.back().name.trimmed();
  auto addBooks = [&] {
    if (!books.isEmpty()) madeFolders_.back().folder->addChildren(books);
    books.clear();
  };
  for (int i = listed_ + madeCount_; i < end; ++i) {
    const TFoundDocument& document = documents[static_cast<size_t>(i)];
    const QString name = PathToQString(FolderNameOf(document.ShownName()));
    if (madeFolders_.isEmpty() || runName.compare(name, Qt::CaseInsensitive) != 0) {
      addBooks();
      madeFolders_.append({NewFolderRow(name), name});
      runName = name.trimmed();
    }
    books << MakeBookRow(document);
    ++madeCount_;
  }
  addBooks();
}

void TResultsView::DropMadeRows() {
  for (const TMadeFolder& made : madeFolders_) delete made.folder;
  madeFolders_.clear();
  madeCount_ = 0;
  listDue_.stop();
}

void TResultsView::ListWaitingDocuments() {
  // Stopped first, as no turn is left to take once all waiting rows are made here.
  listMore_.stop();
  ListRows(waiting_);
}

void TResultsView::ListRows(int end) {
  end = std::min(end, result_->hits.Count());
  const int first = listed_;
  if (first >= end) return;
  MakeRows(end);
  listed_ = end;

  QTreeWidgetItem* last = nullptr;
  for (int i = tree_->topLevelItemCount() - 1; i >= 0 && !last; --i)
    if (KindOf(tree_->topLevelItem(i)) == kFolderRow) last = tree_->topLevelItem(i);
  QTreeWidgetItem* firstBook = first == 0 ? madeFolders_.front().folder->child(0) : nullptr;
  QList<QTreeWidgetItem*> folders, newFolders;
  tree_->setUpdatesEnabled(false);
  for (int left = end - first; left > 0;) {
    TMadeFolder made = madeFolders_.takeFirst();
    const int count = made.folder->childCount();
    if (count > left) {
      // The rest of this folder's books wait in a row of their own, which joins this one.
      QList<QTreeWidgetItem*> rest;
      rest.reserve(count - left);
      while (made.folder->childCount() > left)
        rest.prepend(made.folder->takeChild(made.folder->childCount() - 1));
      QTreeWidgetItem* restFolder = NewFolderRow(made.name);
      restFolder->addChildren(rest);
      madeFolders_.prepend({restFolder, made.name});
    }
    left -= made.folder->childCount();
    if (folders.isEmpty() && last &&
        last->text(0).trimmed().compare(made.name, Qt::CaseInsensitive) == 0) {
      last->addChildren(made.folder->takeChildren());
      delete made.folder;
      folders << last;
    } else {
      folders << made.folder;
      newFolders << made.folder;
    }
  }
  madeCount_ -= end - first;
  if (!newFolders.isEmpty()) tree_->addTopLevelItems(newFolders);
  ++quiet_;
  for (QTreeWidgetItem* f : folders) f->setExpanded(true);
  --quiet_;
  tree_->setUpdatesEnabled(true);

  // The first hit is shown while the search goes on.
  if (firstBook) OpenBook(firstBook, false);
  if (end > 1) emit HitButtonsChanged(backEnabled_, true);
}

// Adds sentence rows below those already there, at least up to hit number through and otherwise a
// turn's worth. Rows are made in hit order without gaps, so a row's place in the book equals its
// hit index.
void TResultsView::FillSentenceRows(QTreeWidgetItem* book, int through) {
  if (KindOf(book) != kBookRow) return;
  const TFoundDocument* document = DocumentOf(book);
  if (!document) return;
  const int made = book->childCount();
  // If kSentenceRowsPerTurn were 100, a new book asked for hit 0 would get rows up to max(0, 99) +
  // 1 = 100, and one asked for hit 250 would get 251, unless it has fewer hits. Callers that want
  // every row pass INT_MAX - 1, because the 1 added here would overflow INT_MAX.
  const int end =
      std::min(document->HitCount(), std::max(through, made + kSentenceRowsPerTurn - 1) + 1);
  if (made >= end) return;
  QList<QTreeWidgetItem*> rows;
  rows.reserve(end - made);
  const QIcon& icon = RowIcon(kSentenceRow);
  for (int hit = made; hit < end; ++hit) rows << new TSentenceRow(this, document->index, hit, icon);
  tree_->setUpdatesEnabled(false);
  book->addChildren(rows);
  tree_->setUpdatesEnabled(true);
  // Each book waits in the queue at most once, however often it is opened meanwhile.
  if (end < document->HitCount() && !filling_.contains(document->index)) {
    filling_ << document->index;
    fillMore_.start();
  }
}

// The queue keeps document indexes and not rows, because rows go when the tree is cleared; this
// finds the row again, or gives null when the book has none.
QTreeWidgetItem* TResultsView::BookRow(int documentIndex) const {
  for (int f = 0; f < tree_->topLevelItemCount(); ++f) {
    QTreeWidgetItem* folder = tree_->topLevelItem(f);
    if (KindOf(folder) != kFolderRow) continue;
    for (int b = 0; b < folder->childCount(); ++b)
      if (DataOf(folder->child(b)) == documentIndex && KindOf(folder->child(b)) == kBookRow)
        return folder->child(b);
  }
  return nullptr;
}

void TResultsView::FillMore() {
  // One book's rows a turn; FillSentenceRows puts it back in line while rows are left.
  while (!filling_.isEmpty()) {
    QTreeWidgetItem* book = resultsMode_ ? BookRow(filling_.takeFirst()) : nullptr;
    const TFoundDocument* document = book ? DocumentOf(book) : nullptr;
    if (document && book->childCount() < document->HitCount()) {
      // The index was taken off the front, so a book with rows still to make goes to the end and
      // the open books take turns. A book completed in the meantime is passed over without using
      // up the turn.
      FillSentenceRows(book);
      break;
    }
  }
  if (!filling_.isEmpty()) fillMore_.start();
}

// Makes a row current without showing it: quiet_ holds back OnCurrentChanged, and callers that
// want the hit shown call ShowRow themselves. Null leaves the tree without a current row.
void TResultsView::Focus(QTreeWidgetItem* item) {
  ++quiet_;
  for (QTreeWidgetItem* p = item ? item->parent() : nullptr; p; p = p->parent())
    p->setExpanded(true);
  tree_->setCurrentItem(item);
  --quiet_;
  // Inside the tree's own key handling (an arrow onto a closed book), the tree selects the
  // row it moved to after this returns: the selection follows the focused row again then.
  QMetaObject::invokeMethod(
      this,
      [this] {
        QTreeWidgetItem* current = tree_->currentItem();
        // By the time this runs the results may be gone or another row may be current, so it works
        // on the row that is current now.
        if (!resultsMode_ || !current || current->isSelected()) return;
        ++quiet_;
        tree_->setCurrentItem(current);
        --quiet_;
      },
      Qt::QueuedConnection);
}

void TResultsView::OpenBook(QTreeWidgetItem* book, bool lastHit) {
  // For the last hit all rows are needed, or the last child would only be the last one made so
  // far.
  FillSentenceRows(book, lastHit ? INT_MAX - 1 : 0);
  if (book->childCount() == 0) return;
  // Opening the row would otherwise call OnExpanded, which calls this method again.
  ++quiet_;
  book->setExpanded(true);
  --quiet_;
  QTreeWidgetItem* row = book->child(lastHit ? book->childCount() - 1 : 0);
  Focus(row);
  ShowRow(row);
}

// With 8 hits in all, hit 1 has the back button off and the forward button on, and hit 8 the
// reverse. backEnabled_ is kept for ListRows, which has to repeat it.
void TResultsView::UpdateHitButtons(const TFoundDocument& document, int hit) {
  const int ordinal = result_->hits.HitOrdinal(document.index, hit);
  backEnabled_ = ordinal >= 2;
  emit HitButtonsChanged(backEnabled_, ordinal < result_->hits.total);
}

QString TResultsView::HitCounterText(const TFoundDocument& document, int hit) const {
  return QString::number(result_->hits.HitOrdinal(document.index, hit)) + "  " + Translate("of") +
         "  " + QString::number(result_->hits.total);
}

void TResultsView::ShowRow(QTreeWidgetItem* item) {
  switch (KindOf(item)) {
    case kSentenceRow: {
      const TFoundDocument* document = DocumentOf(item->parent());
      const int hit = HitOf(item);
      if (!document || hit < 0) return;
      UpdateHitButtons(*document, hit);
      emit HitCounterChanged(HitCounterText(*document, hit));
      // The viewer opens the file searched: a converted copy holds the offsets.
      currentDocument_ = document->fileName;
      const int length = document->SentenceLength(hit);
      // Copies: showing a book may pump messages, and a batch of the running search then
      // grows the list the document lives in.
      const std::string path = document->fileName;
      emit ShowHitRequested(path, static_cast<int>(document->TextOffset(hit)), length,
                            result_->HitWords());
      break;
    }
    case kBookRow: {
      const TFoundDocument* document = DocumentOf(item);
      if (!document) return;
      if (!item->isExpanded()) {
        OpenBook(item, false);
        return;
      }
      emit HitCounterChanged(QString());
      currentDocument_ = document->fileName;
      const std::string path = document->fileName;
      const bool hasHits = document->HitCount() > 0;
      emit ShowBookRequested(path);
      if (hasHits && (document = DocumentOf(item))) UpdateHitButtons(*document, 0);
      break;
    }
    default:
      break;  // folder rows show nothing; library rows are the library view's
  }
}

void TResultsView::ShowFocusedRow() {
  if (clearing_) return;
  if (QTreeWidgetItem* item = tree_->currentItem()) ShowRow(item);
}

void TResultsView::NextHit() {
  QTreeWidgetItem* row = tree_->currentItem();
  if (!row) return;
  // Goes on until a hit is shown or the rows end. After a book's last sentence the next row is a
  // book or a folder; the loop goes round with it, steps from a folder to its first book, and
  // opens a book at its first hit.
  for (;;) {
    switch (KindOf(row)) {
      case kFolderRow:
        row = NextInOrder(row);
        if (!row) return;
        continue;
      case kBookRow:
        OpenBook(row, false);
        return;
      case kSentenceRow: {
        // A book whose rows are still being made gets the next one now.
        if (QTreeWidgetItem* book = row->parent();
            book && book->indexOfChild(row) + 1 == book->childCount())
          FillSentenceRows(book, book->childCount());
        QTreeWidgetItem* next = NextInOrder(row);
        if (!next) return;
        if (KindOf(next) == kSentenceRow) {
          Focus(next);
          ShowRow(next);
          return;
        }
        row = next;
        continue;
      }
      default:
        return;
    }
  }
}

void TResultsView::PreviousHit() {
  QTreeWidgetItem* row = tree_->currentItem();
  // The topmost row has nothing above it, and without a current row there is no place to step
  // from.
  if (!row || row == tree_->topLevelItem(0)) return;
  // Stepping back into the book before: it ends with its last hit once all its rows are made.
  QTreeWidgetItem* book = KindOf(row) == kBookRow ? row
                          : KindOf(row) == kSentenceRow && row->parent()->indexOfChild(row) == 0
                              ? row->parent()
                              : nullptr;
  if (QTreeWidgetItem* before = book ? PreviousBook(book) : nullptr; before && before->childCount())
    FillSentenceRows(before, INT_MAX - 1);
  // From a sentence that is not its book's first, this is the hit before it. From a first sentence
  // it is the book's own row, and the search goes one row further up below.
  QTreeWidgetItem* above = PreviousInOrder(row);
  // Above the first book of a folder stands the folder row; the row before that is the last one of
  // the previous folder, or null in the first folder.
  if (KindOf(above) == kFolderRow) above = PreviousInOrder(above);
  if (!above) return;
  if (KindOf(above) == kSentenceRow) {
    Focus(above);
    ShowRow(above);
    return;
  }
  if (KindOf(above) != kBookRow) return;
  // On the first hit of book B, above is B's row and before is the last hit of book A if A has
  // rows, otherwise A's own row, which is then opened at its last hit.
  QTreeWidgetItem* before = PreviousInOrder(above);
  if (before && KindOf(before) == kFolderRow) before = PreviousInOrder(before);
  if (!before) return;
  if (KindOf(before) == kSentenceRow) {
    Focus(before);
    ShowRow(before);
  } else if (KindOf(before) == kBookRow) {
    OpenBook(before, true);
  }
}

void TResultsView::ClearResultsDisplay() {
  emit HitCounterChanged(QString());
  currentDocument_.clear();
  backEnabled_ = false;
  hidePopup_.stop();
  if (popup_) popup_->hide();
  emit ResultsCleared();
  clearing_ = true;
  tree_->setUpdatesEnabled(false);
  tree_->clear();
  tree_->setUpdatesEnabled(true);
  clearing_ = false;
  listMore_.stop();
  fillMore_.stop();
  filling_.clear();
  DropMadeRows();
  listed_ = waiting_ = 0;
  result_->Reset();
}

void TResultsView::SearchStarting() {
  if (resultsMode_) {
    ClearResultsDisplay();
  } else {
    listMore_.stop();
    DropMadeRows();
    listed_ = waiting_ = 0;
    result_->Reset();
  }
}

// Makes the rows still waiting, then renews counter and buttons for the current hit: they were set
// when it was shown, and the total may have grown since, say from 40 to 200.
void TResultsView::SearchFinished() {
  ListWaitingDocuments();
  if (result_->hits.total <= 0) return;
  QTreeWidgetItem* row = tree_->currentItem();
  if (KindOf(row) != kSentenceRow) return;
  const TFoundDocument* document = DocumentOf(row->parent());
  const int hit = HitOf(row);
  if (!document || hit < 0) return;
  UpdateHitButtons(*document, hit);
  emit HitCounterChanged(HitCounterText(*document, hit));
}

void TResultsView::OnCurrentChanged(QTreeWidgetItem* current) {
  // Moves made by Focus come with quiet_ raised, and their callers show the row themselves;
  // without this test the hit would be shown twice.
  if (quiet_ || clearing_ || !current) return;
  ShowRow(current);
}

void TResultsView::OnClicked(QTreeWidgetItem* item) {
  // A click that made a row current has shown it already; only a click on the row that was
  // current toggles a book.
  if (KindOf(item) != kBookRow || item != tree_->currentItem()) return;
  if (item->isExpanded()) {
    ++quiet_;
    item->setExpanded(false);
    --quiet_;
  } else {
    OpenBook(item, false);
  }
}

// Reached when the user opens a book by its arrow or the keyboard; its sentence rows are made only
// now, and its first hit becomes the current row.
void TResultsView::OnExpanded(QTreeWidgetItem* item) {
  if (quiet_ || clearing_ || KindOf(item) != kBookRow) return;
  OpenBook(item, false);
}

// Folder rows are kept open: one that gets closed is opened again at once.
void TResultsView::OnCollapsed(QTreeWidgetItem* item) {
  if (clearing_ || KindOf(item) != kFolderRow) return;
  ++quiet_;
  item->setExpanded(true);
  --quiet_;
}

const QStringList& TResultsView::FoundTerms() const {
  // Rows ask at every paint; the words change only as the search finds new ones.
  std::string key;
  // The line break after each term keeps lists apart that would otherwise join to the same text,
  // such as "ab", "c" and "a", "bc".
  for (const std::string& term : result_->HitWords()) key += term + '\n';
  // The code page counts too, since the same bytes stand for other letters in another one.
  if (key != termsKey_ || termsCodePage_ != codePage_) {
    termsKey_ = std::move(key);
    termsCodePage_ = codePage_;
    terms_.clear();
    for (const std::string& term : result_->HitWords())
      terms_ << ToQString(term, codePage_).toLower();
  }
  return terms_;
}

QString TResultsView::SentenceCaptionHtml(const QString& caption) const {
  const QString lower = caption.toLower();
  // Positions found in the lower-cased text are used in the caption itself. Where lowering changes
  // the length they would not match, and the caption is given without bold.
  if (lower.size() != caption.size()) return caption.toHtmlEscaped();
  std::vector<bool> bold(static_cast<size_t>(caption.size()), false);
  auto isWordChar = [&](qsizetype i) {
    return i >= 0 && i < lower.size() && lower[i].isLetterOrNumber();
  };
  for (const QString& t : FoundTerms()) {
    if (t.isEmpty()) continue;
    // Going on one character after each find also catches occurrences that overlap.
    for (qsizetype at = lower.indexOf(t); at >= 0; at = lower.indexOf(t, at + 1)) {
      // Only whole words are marked: "cat" is not made bold inside "cats". The ends of the caption
      // count as word limits, as isWordChar is false outside it.
      if (isWordChar(at - 1) || isWordChar(at + t.size())) continue;
      std::fill(bold.begin() + at, bold.begin() + at + t.size(), true);
    }
  }
  QString html;
  html.reserve(caption.size() + 32);
  qsizetype i = 0;
  // Cuts the caption into runs of equal boldness: "a cat" with the term "cat" gives a plain "a "
  // and a bold "cat". Each run is escaped after cutting, because escaping first would shift the
  // positions.
  while (i < caption.size()) {
    qsizetype j = i;
    while (j < caption.size() && bold[static_cast<size_t>(j)] == bold[static_cast<size_t>(i)]) ++j;
    const QString part = caption.mid(i, j - i).toHtmlEscaped();
    html += bold[static_cast<size_t>(i)] ? "<b>" + part + "</b>" : part;
    i = j;
  }
  return html;
}

void TResultsView::MouseMovedOverTree(const QPoint& position) {
  if (!popup_) return;  // gone with the window
  QTreeWidgetItem* item = tree_->itemAt(position);
  const int kind = KindOf(item);
  if (!(hitPopup_ && hitPopup_())) {  // switched off meanwhile: one shown goes at once
    hidePopup_.stop();
    popup_->hide();
    return;
  }
  if (kind != kSentenceRow && kind != kBookRow) {
    hidePopup_.start();
    return;
  }
  const int indent = (Depth(item) + (tree_->rootIsDecorated() ? 1 : 0)) * tree_->indentation();
  QRect textArea = tree_->visualItemRect(item);
  textArea.setLeft(indent + 23);
  popup_->hide();
  if (!textArea.contains(position)) {
    hidePopup_.start();
    return;
  }
  hidePopup_.stop();
  QWidget* window = tree_->window();
  popupLabel_->setFont(tree_->font());
  popupLabel_->setWordWrap(false);
  const QVariant html = item->data(0, THtmlItemDelegate::kHtmlRole);
  popupLabel_->setText(html.isValid() ? html.toString() : item->text(0).toHtmlEscaped());
  const QPoint at = tree_->viewport()->mapTo(window, QPoint(indent + 22, textArea.top()));
  QSize label = popupLabel_->sizeHint();
  // A label that would come closer than 40 pixels to the window's right edge wraps there.
  const int room = window->width() - 40 - (at.x() + 3);
  if (label.width() > room) {
    const int width = std::max(room, 40);
    popupLabel_->setWordWrap(true);
    label = QSize(width, popupLabel_->heightForWidth(width));
  }
  popupLabel_->setGeometry(3, 1, label.width(), label.height());
  popup_->setGeometry(at.x(), at.y(), label.width() + 6, label.height() + 3);
  if (item == tree_->currentItem()) return;
  if (tree_->viewport()->width() - 30 < popup_->width() + textArea.left()) {
    popup_->raise();
    popup_->show();
    hidePopup_.start();
  }
}

void TResultsView::HidePopupWhenLeft() {
  if (!popup_ || !popup_->isVisible()) return;
  // The mouse may stray 5 pixels above or below before the pop-up goes.
  const QRect keep = popup_->rect().adjusted(0, -5, 0, 5);
  // The timer starts itself again while the mouse stays, so the place is checked every half second
  // until it has left.
  if (keep.contains(popup_->mapFromGlobal(QCursor::pos())))
    hidePopup_.start();
  else
    popup_->hide();
}

void TResultsView::PopupClicked() {
  if (!popup_) return;  // gone with the window
  // The pop-up's place is in the window's coordinates and itemAt wants the viewport's. The point 5
  // pixels inside the corner lies on the row the pop-up was laid over.
  const QPoint corner = tree_->viewport()->mapFrom(tree_->window(), popup_->pos() + QPoint(5, 5));
  popup_->hide();
  hidePopup_.stop();
  // Not held back by quiet_, so OnCurrentChanged shows the row as if it had been clicked itself.
  if (QTreeWidgetItem* item = tree_->itemAt(corner)) tree_->setCurrentItem(item);
  tree_->setFocus();
}

bool TResultsView::eventFilter(QObject* watched, QEvent* event) {
  // A tree being destroyed still sends events (focus out, children removed) after its
  // QTreeWidget part is gone: none of its members may be called then.
  if ((watched == tree_ || watched == viewport_) && !qobject_cast<QTreeWidget*>(tree_))
    return QObject::eventFilter(watched, event);
  if (watched == viewport_) {
    if (event->type() == QEvent::MouseMove)
      MouseMovedOverTree(static_cast<QMouseEvent*>(event)->position().toPoint());
    else if (event->type() == QEvent::Leave)
      hidePopup_.start();
  } else if (watched == tree_ && event->type() == QEvent::FocusOut && resultsMode_) {
    // Only hits and books stay chosen when the tree loses the keyboard.
    QTreeWidgetItem* current = tree_->currentItem();
    const int kind = KindOf(current);
    if (current && kind != kSentenceRow && kind != kBookRow) Focus(nullptr);
  } else if (watched != nullptr && (watched == popupObject_ || watched == popupLabel_) &&
             event->type() == QEvent::MouseButtonRelease) {
    PopupClicked();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void ConnectResults(TSearchRun& run, TResultsView& view) {
  QObject::connect(&run, &TSearchRun::Started, &view, [&view] { view.SearchStarting(); });
  QObject::connect(&run, &TSearchRun::DocumentsFound, &view,
                   [&view](int first, int count) { view.DocumentsArrived(first, count); });
  QObject::connect(&run, &TSearchRun::Finished, &view, [&view] { view.SearchFinished(); });
}
