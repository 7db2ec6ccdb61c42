/*
 * Shows the current library in a tree widget, reading a folder from disk when its row is selected
 * or opened and dropping its rows again when it is closed. ShowLibraryTree empties the tree and
 * FillLibraryLevel builds the top level; OnExpanded, OnCurrentChanged and OnClicked call the same
 * method for deeper levels. Rows carry path, kind and picture number in item data, and the helpers
 * read them back from there. A check mark on a top row goes through OnItemChanged into the shared
 * list of active bookshelves, which is then stored. The counter building_ is raised around the
 * view's own tree edits so that the signals they cause are ignored.
 */
#include "veltra/library/library_view.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>
#include <set>

#include "common/code_pages.h"
#include "common/files.h"
#include "common/qt_text.h"
#include "veltra/documents/conversion.h"
#include "veltra/documents/document_files.h"
#include "veltra/documents/viewer/html_item_delegate.h"
#include "veltra/library/library_paths.h"
#include "veltra/library/library_pictures.h"
#include "veltra/library/shell_link.h"
#include "veltra/localization/translations.h"
#include "veltra/search/file_set.h"

namespace {

const QColor kActiveColor(85, 85, 119);
const QColor kInactiveColor(170, 170, 170);

// Every bookshelf holds at least one document of the built-in types somewhere below it, or,
// while conversion is on, a file that conversion reads.
std::string BookshelfTypes(bool convertTexts) {
  std::string types(kBuiltInTypes);
  if (convertTexts) types += " " + std::string(kConvertedTypes);
  return types;
}

// An active and an inactive number share one drawing; the grey look is made afterwards by
// WashedOut. Numbers outside the listed cases get the book.
QString PictureName(int image) {
  switch (image) {
    case kImageShelfActive:
    case kImageShelfInactive:
      return "bookshelf";
    case kImageLinkShelfActive:
    case kImageLinkShelfInactive:
      return "shortcut_bookshelf";
    case kImageFolderActive:
    case kImageFolderInactive:
      return "folder";
    default:
      return "book";
  }
}

bool IsActiveImage(int image) {
  return image == kImageShelfActive || image == kImageLinkShelfActive ||
         image == kImageFolderActive || image == kImageBookActive;
}

// Inactive pictures are the active drawing washed out to grey, so both sets match.
QImage WashedOut(QImage image) {
  // Plain ARGB32 holds 32-bit pixels whose colours are not multiplied by alpha, so they can be
  // read and written as QRgb without rescaling for transparency.
  image = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // Maps grey 0..255 onto 150..255: black becomes 150, a grey of 85 becomes 150 + 35 = 185,
      // and white stays 255. Alpha is kept, so the outline does not change.
      const int grey = 150 + qGray(line[x]) * 105 / 255;
      line[x] = qRgba(grey, grey, grey, qAlpha(line[x]));
    }
  }
  return image;
}

QPixmap RenderPicture(const QString& name, int side, bool active) {
  // The ":/" path below is found only once the resource table is registered, so this call has to
  // come first.
  RegisterLibraryPictures();
  QSvgRenderer renderer(":/veltra/library/pictures/" + name + ".svg");
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined pixels. Clearing it gives the drawing a clear background, and
  // leaves an empty picture when the SVG cannot be loaded.
  image.fill(Qt::transparent);
  if (renderer.isValid()) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
  }
  return QPixmap::fromImage(active ? image : WashedOut(image));
}

// Brings folder paths to the form used for bookshelves, without a closing "/". The size test keeps
// the root "/" from becoming an empty string.
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Files of a folder with one of the given extensions ("lnk" or ".txt .vlt ..."): the
// extension must be a whole one, so a file without one is never a book.
TStringArray FilesOfTypes(const std::string& folder, std::string_view types) {
  // FilesByExtension gives the candidates, and the filter below keeps those whose extension is a
  // complete word of the list.
  TStringArray files = FilesByExtension(folder, types);
  std::erase_if(files, [&](const std::string& f) {
    const std::string ext = FileExtension(f);
    if (ext.size() < 2) return true;
    // Spaces around both the list and the extension force whole-word matches: " .htm " is not
    // found in " .html .txt ". The second search drops the dot, so a list written as "lnk" works
    // too.
    const std::string spaced = " " + std::string(types) + " ";
    return spaced.find(" " + ext + " ") == std::string::npos &&
           spaced.find(" " + ext.substr(1) + " ") == std::string::npos;
  });
  return files;
}

// A name on disk as the reader should read it: UTF-8 as a rule, but a folder copied from
// an older system may carry its name in the library's code page.
QString NameForDisplay(const std::string& name, int codePage) {
  // Only a name that is valid UTF-8 to its last byte is read as UTF-8. If the valid prefix is
  // shorter than the name, the whole name is decoded with the library's code page.
  bool high = false, bad = false;
  const size_t valid =
      Utf8Prefix(reinterpret_cast<const unsigned char*>(name.data()), name.size(), high, bad);
  return valid == name.size() ? PathToQString(name) : ToQString(name, codePage);
}

QString FolderCaption(const std::string& path, int codePage) {
  return NameForDisplay(FileNameOf(WithoutTrailingSlashes(path)), codePage);
}

// The book's title for the tree: from its meta tags (library code page), else its file
// name (a path, so UTF-8, and escaped: a name may hold "&" or "<").
QString BookTitleHtml(const std::string& path, int codePage) {
  // The caption is bytes in the library's code page. A leading "<html>" (6 characters) is cut
  // because BookCaptionHtml later wraps the title in markup of its own.
  std::string caption = BookCaption(path, false, codePage);
  if (caption.rfind("<html>", 0) == 0) caption.erase(0, 6);
  std::string stem = FileNameOf(path);
  if (const size_t dot = stem.rfind('.'); dot != std::string::npos) stem.erase(dot);
  // Recognises the caption that is just the file name in bold italics. It is rebuilt from the
  // name's own bytes, because the trip through the code page can lose characters and the name
  // needs escaping. Only the last extension is cut: "a.b.txt" gives "a.b".
  if (caption == "<i><b>" + Utf8ToCodePage(stem, codePage) + "</b></i>")
    return "<i><b>" + NameForDisplay(stem, codePage).toHtmlEscaped() + "</b></i>";
  return ToQString(caption, codePage);
}

// The titles of a folder's books; books that would show the same title (notes.docx,
// notes.odt, notes.pdf) each add their type: "notes (docx)".
std::vector<QString> BookTitles(const TStringArray& books, int codePage) {
  // Works in two passes: first every title is counted under its case-folded form, then those
  // counted twice or more get a suffix. "Notes" and "notes" therefore count as the same title. The
  // keys are kept apart so that suffixes already added do not disturb the later look-ups.
  std::vector<QString> titles, keys;
  titles.reserve(books.size());
  keys.reserve(books.size());
  QHash<QString, int> shown;
  for (const std::string& b : books) {
    titles.push_back(BookTitleHtml(b, codePage));
    keys.push_back(titles.back().toCaseFolded());
    ++shown[keys.back()];
  }
  for (size_t i = 0; i < books.size(); ++i) {
    if (shown.value(keys[i]) < 2) continue;
    // The type comes from the reader's source file, since converted copies would otherwise show
    // the type of the copy. A file with no extension keeps its bare title.
    const std::string type = FileExtension(ConvertedSource(books[i]));
    if (type.size() > 1) titles[i] += " (" + PathToQString(type.substr(1)).toHtmlEscaped() + ")";
  }
  return titles;
}

QString PlainText(const QString& html) {
  // A page's title may carry entities ("Q&amp;A"); the rest need no HTML parser.
  if (html.contains('&')) return QTextDocumentFragment::fromHtml(html).toPlainText();
  static const QRegularExpression tags("<[^>]*>");
  QString text = html;
  text.remove(tags);
  return text;
}

// Compares byte for byte, so a path must be written exactly as it was when stored, including its
// case and the missing closing "/".
bool InList(const TStringArray& list, const std::string& path) {
  return std::find(list.begin(), list.end(), path) != list.end();
}

}  // namespace

// Icons are drawn on first use and kept for the life of the program under their picture number.
// Two sizes, 16 and 32 pixels, are rendered so that small rows and larger displays both have a
// sharp source.
QIcon LibraryIcon(int image) {
  static QHash<int, QIcon> icons;
  auto it = icons.find(image);
  if (it != icons.end()) return *it;
  QIcon icon;
  for (int side : {16, 32})
    icon.addPixmap(RenderPicture(PictureName(image), side, IsActiveImage(image)));
  icons.insert(image, icon);
  return icon;
}

// Finds the pair that holds the number and returns its active or inactive half, so it can be
// called on a picture in either state. A number in no pair, such as 0 for a row without a picture,
// comes back unchanged.
int RestyledImage(int image, bool active) {
  static const int kPairs[][2] = {{kImageShelfActive, kImageShelfInactive},
                                  {kImageLinkShelfActive, kImageLinkShelfInactive},
                                  {kImageFolderActive, kImageFolderInactive},
                                  {kImageBookActive, kImageBookInactive}};
  for (const auto& pair : kPairs)
    if (image == pair[0] || image == pair[1]) return active ? pair[0] : pair[1];
  return image;
}

TLibraryView::TLibraryView(QTreeWidget* tree, QObject* parent) : QObject(parent), tree_(tree) {
  // A tree that already has an HTML delegate keeps it. A new one gets the tree as its parent,
  // because setItemDelegate does not take ownership.
  if (!qobject_cast<THtmlItemDelegate*>(tree->itemDelegate()))
    tree->setItemDelegate(new THtmlItemDelegate(tree));
  connect(tree, &QTreeWidget::itemChanged, this, &TLibraryView::OnItemChanged);
  connect(tree, &QTreeWidget::itemExpanded, this, &TLibraryView::OnExpanded);
  connect(tree, &QTreeWidget::itemCollapsed, this, &TLibraryView::OnCollapsed);
  connect(tree, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current) { OnCurrentChanged(current); });
  connect(tree, &QTreeWidget::itemClicked, this,
          [this](QTreeWidgetItem* item) { OnClicked(item); });
  // Two filters are needed: key presses arrive at the tree itself, mouse presses at its viewport.
  tree->installEventFilter(this);
  tree->viewport()->installEventFilter(this);

  openAction_ = new QAction(this);
  // F6 works while the tree has the focus, without opening the menu.
  openAction_->setShortcut(QKeySequence(Qt::Key_F6));
  openAction_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  tree->addAction(openAction_);
  // The command is worked out afresh for the row that is current now, as F6 can come without the
  // menu having been opened for that row.
  connect(openAction_, &QAction::triggered, this, [this] {
    const TOpenCommand command = CurrentOpenCommand();
    if (command.visible && command.enabled && open_) open_(command.path);
  });
  deleteAction_ = new QAction(this);
  connect(deleteAction_, &QAction::triggered, this, [this] {
    if (tree_) DeleteBookshelf(tree_->currentItem());
  });
  popup_ = std::make_unique<QMenu>();
  popup_->addAction(openAction_);
  popup_->addAction(deleteAction_);
  connect(popup_.get(), &QMenu::aboutToShow, this, &TLibraryView::UpdatePopupActions);
  // The Menu key asks at the current row (the view's cursor rectangle), a click at the mouse.
  tree->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (tree_) popup_->popup(tree_->viewport()->mapToGlobal(at));
  });
  // Gives both actions a caption and state before the menu is first shown.
  UpdatePopupActions();
}

TLibraryView::~TLibraryView() = default;

TOpenCommand TLibraryView::CurrentOpenCommand() const {
  QTreeWidgetItem* current = tree_ ? tree_->currentItem() : nullptr;
  // A row without a library kind was not made by MakeItem; for such a row the resultDocument_
  // callback, if set, names the document behind it.
  const bool resultRow = current && ItemKind(current) == TLibraryItemKind::None;
  // A book found through its converted copy opens as the reader's own file, not the copy.
  return OpenCommandFor(
      current, resultRow && resultDocument_ ? ConvertedSource(resultDocument_(current)) : "");
}

void TLibraryView::UpdatePopupActions() {
  const TOpenCommand open = CurrentOpenCommand();
  openAction_->setText(open.caption);
  // The menu's pictures for a document (7) and the main library folder (13) are our book
  // and bookshelf.
  const int picture = open.image == 7    ? kImageBookActive
                      : open.image == 13 ? kImageShelfActive
                                         : open.image;
  openAction_->setIcon(picture ? LibraryIcon(picture) : QIcon());
  openAction_->setEnabled(open.enabled);
  openAction_->setVisible(open.visible);
  deleteAction_->setText(Translate("Delete this Bookshelf"));
  deleteAction_->setEnabled(tree_ && ItemKind(tree_->currentItem()) == TLibraryItemKind::LinkShelf);
}

// Without an item the command stays at its defaults. A row of no library kind that has a document
// is settled before the switch; without a document it reaches the default case and offers the main
// library folder instead.
TOpenCommand OpenCommandFor(const QTreeWidgetItem* item, const std::string& resultDocument) {
  TOpenCommand c;
  if (!item) return c;
  c.visible = true;
  const std::string path = TLibraryView::ItemPath(item);
  c.path = path;
  const TLibraryItemKind kind = TLibraryView::ItemKind(item);
  if (kind == TLibraryItemKind::None && !resultDocument.empty()) {
    c.caption = Translate("Open this Document in an Editor");
    c.image = 7;
    c.enabled = !IsLibraryDocument(resultDocument);
    c.path = resultDocument;
    return c;
  }
  switch (kind) {
    case TLibraryItemKind::Shelf:
    case TLibraryItemKind::LinkShelf:
    case TLibraryItemKind::Folder: {
      const bool shelf = TLibraryView::ItemKind(item) != TLibraryItemKind::Folder;
      c.caption = Translate("Open this Folder");
      c.image = shelf ? kImageLinkShelfActive : kImageFolderActive;
      // Folders inside the library keep the caption but cannot be opened from here; a linked shelf
      // elsewhere on disk can.
      c.enabled = !IsInsideLibrary(path);
      break;
    }
    case TLibraryItemKind::Book:
    case TLibraryItemKind::TopBook:
      c.caption = Translate("Open this Document in an Editor");
      c.image = 7;
      c.enabled = !IsLibraryDocument(path);
      break;
    default:
      c.caption = Translate("Open Main Library Folder");
      c.image = 13;
      c.enabled = true;
      c.path = CurrentLibrary();
  }
  return c;
}

// Both callbacks are needed for converted books: FillLibraryLevel looks for them only when both
// are set and the first returns true. It asks again at each filling, so a changed option shows
// when a level is next read.
void TLibraryView::SetConvertTexts(std::function<bool()> on,
                                   std::function<TStringArray(const TStringArray&)> prepare) {
  convertTexts_ = std::move(on);
  prepareConvertedCopies_ = std::move(prepare);
}

std::string TLibraryView::ItemPath(const QTreeWidgetItem* item) {
  if (!item) return {};
  // The path is held as raw bytes rather than as a QString, so a name that is not valid UTF-8
  // still leads back to the same file.
  return item->data(0, kPathRole).toByteArray().toStdString();
}

TLibraryItemKind TLibraryView::ItemKind(const QTreeWidgetItem* item) {
  if (!item) return TLibraryItemKind::None;
  const QVariant kind = item->data(0, kKindRole);
  // Rows that never had a kind stored read as None, which keeps them out of the library handling
  // in the slots.
  return kind.isValid() ? static_cast<TLibraryItemKind>(kind.toInt()) : TLibraryItemKind::None;
}

int TLibraryView::ItemImage(const QTreeWidgetItem* item) {
  return item ? item->data(0, kImageRole).toInt() : 0;
}

bool TLibraryView::IsContainer(const QTreeWidgetItem* item) {
  const TLibraryItemKind kind = ItemKind(item);
  return kind == TLibraryItemKind::Shelf || kind == TLibraryItemKind::LinkShelf ||
         kind == TLibraryItemKind::Folder;
}

// Rebuilds from nothing. Old results are cleared through the callback while their rows still
// exist, and the tree is emptied under building_ so that the moving current row fills no level.
// Selecting the first row happens with the guard down again, so OnCurrentChanged loads that shelf
// at once.
void TLibraryView::ShowLibraryTree() {
  if (!tree_) return;
  if (tree_->topLevelItemCount() > 0 && clearResults_) clearResults_();
  ++building_;
  tree_->clear();
  --building_;
  FillLibraryLevel(nullptr);
  if (tree_->topLevelItemCount() > 0) tree_->setCurrentItem(tree_->topLevelItem(0));
  emit LibraryTreeShown();
}

void TLibraryView::FillLibraryLevel(QTreeWidgetItem* item) {
  if (!tree_) return;
  // A level that already has children is left alone, so expanding, selecting and clicking may each
  // ask for the same level without doubling its rows.
  if (item && (!IsContainer(item) || item->childCount() > 0)) return;
  const std::string folder = item ? ItemPath(item) : CurrentLibrary();
  // Asking for the library may have chosen one, which shows its tree already; a second
  // top level would double every shelf.
  if (!item && tree_->topLevelItemCount() > 0) return;
  const int codePage = EncodingForLibrary(CurrentLibraryName()).codePage;
  // Items are made first and handed to the tree in one go: one insertion for a folder of
  // thousands of books, not thousands.
  QList<QTreeWidgetItem*> items;

  const bool convert = convertTexts_ && convertTexts_() && prepareConvertedCopies_;
  const std::string shelfTypes = BookshelfTypes(convert);
  TStringArray shelves = SubFolders(folder);
  std::erase_if(shelves, [&](const std::string& f) { return !TreeHasExtension(f, shelfTypes); });
  SortInBookOrder(shelves);
  for (const std::string& f : shelves) items << MakeItem(item, f, true, codePage);

  if (!item) {
    // Shortcuts count only at the top level. They are sorted on their own and follow the library's
    // own shelves. One whose target folder does not exist is left out, and the rest lose their
    // closing "/" so that they match the stored active bookshelves.
    TStringArray targets;
    for (const std::string& link : FilesOfTypes(folder, ".lnk")) {
      const std::string target = ResolveQuickLink(link);
      if (FolderExists(target)) targets.push_back(WithoutTrailingSlashes(target));
    }
    SortInBookOrder(targets);
    for (const std::string& t : targets) items << MakeItem(nullptr, t, true, codePage);
  }

  TStringArray books =
      FilesOfTypes(folder, searchMask_.empty() ? std::string(kBuiltInTypes) : searchMask_);
  // The space after the extension stops a short type from matching the start of a longer one, as
  // ".doc" would in ".docx".
  std::erase_if(books, [](const std::string& b) {
    // A converted type named in the reader's mask is shown only through its copy.
    return kConvertedTypes.find(FileExtension(b) + " ") != std::string_view::npos;
  });
  SortInBookOrder(books);

  if (convert) {
    TStringArray sources = FilesOfTypes(folder, kConvertedTypes);
    SortInBookOrder(sources);
    // Sorted sources go in, and the copies that come back are appended after the folder's own
    // books in the order received. They are not sorted in among them.
    TStringArray copies = prepareConvertedCopies_(sources);
    // Copies made just now come back twice; the tree shows each once.
    std::set<std::string> shown;
    std::erase_if(copies, [&](const std::string& c) {
      return IsOwnHtmlDocument(c) || !shown.insert(c).second;
    });
    books.insert(books.end(), copies.begin(), copies.end());
  }
  // Titles are made after the copies have joined the list, so a clash between an ordinary book and
  // a converted one is noticed and both get their type.
  const std::vector<QString> titles = BookTitles(books, codePage);
  for (size_t i = 0; i < books.size(); ++i)
    items << MakeItem(item, books[i], false, codePage, titles[i]);

  tree_->setUpdatesEnabled(false);
  AddItems(item, items);
  tree_->setUpdatesEnabled(true);
}

// Hands finished rows to the tree, which owns them from then on. The guard covers the signals that
// insertion can cause. A null parent means the top level.
void TLibraryView::AddItems(QTreeWidgetItem* parent, const QList<QTreeWidgetItem*>& items) {
  ++building_;
  if (parent)
    parent->addChildren(items);
  else
    tree_->addTopLevelItems(items);
  --building_;
}

// Adds one row without the checks of FillLibraryLevel: nothing here looks for a row that already
// shows the path. Whether it becomes a folder or a book depends on what exists on disk now.
QTreeWidgetItem* TLibraryView::AddLibraryItem(QTreeWidgetItem* parent, const std::string& path) {
  if (!tree_) return nullptr;
  const int codePage = EncodingForLibrary(CurrentLibraryName()).codePage;
  QTreeWidgetItem* item = MakeItem(parent, path, FolderExists(path), codePage);
  AddItems(parent, {item});
  return item;
}

// Builds a row but does not attach it; parent only decides the kind and the active or inactive
// look, and AddItems must follow. Because the row is in no tree yet, setting its data and check
// state sends no itemChanged. A null bookTitle makes the method read the title itself.
QTreeWidgetItem* TLibraryView::MakeItem(const QTreeWidgetItem* parent, const std::string& path,
                                        bool isFolder, int codePage, const QString& bookTitle) {
  auto* item = new QTreeWidgetItem;
  item->setData(0, kPathRole, QByteArray::fromStdString(path));
  if (!parent) {
    // Kind and picture start out as for a top-level book. A folder inside the library replaces
    // both, while a linked folder replaces only the kind and keeps the link picture.
    const bool active = InList(ActiveBookshelves(), path);
    TLibraryItemKind kind = TLibraryItemKind::TopBook;
    int image = active ? kImageLinkShelfActive : kImageLinkShelfInactive;
    if (isFolder && IsInsideLibrary(path)) {
      kind = TLibraryItemKind::Shelf;
      image = active ? kImageShelfActive : kImageShelfInactive;
    } else if (isFolder) {
      kind = TLibraryItemKind::LinkShelf;
    }
    item->setData(0, kKindRole, static_cast<int>(kind));
    item->setData(0, kImageRole, image);
    item->setIcon(0, LibraryIcon(image));
    item->setText(
        0, isFolder ? FolderCaption(path, codePage)
                    : PlainText(bookTitle.isNull() ? BookTitleHtml(path, codePage) : bookTitle));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, active ? Qt::Checked : Qt::Unchecked);
    // Children are not loaded yet, so the opening arrow has to be asked for; by default a row
    // without children shows none.
    if (isFolder) item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    ApplyTopLevelStyle(item);
  } else if (isFolder) {
    // The look comes from the parent's picture, so a folder opened below an unchecked shelf starts
    // out grey at any depth.
    const int image = IsActiveImage(ItemImage(parent)) ? kImageFolderActive : kImageFolderInactive;
    item->setData(0, kKindRole, static_cast<int>(TLibraryItemKind::Folder));
    item->setData(0, kImageRole, image);
    item->setIcon(0, LibraryIcon(image));
    item->setText(0, FolderCaption(path, codePage));
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  } else {
    const bool active = IsActiveImage(ItemImage(parent));
    const int image = active ? kImageBookActive : kImageBookInactive;
    item->setData(0, kKindRole, static_cast<int>(TLibraryItemKind::Book));
    item->setData(0, kImageRole, image);
    item->setIcon(0, LibraryIcon(image));
    const QString title = bookTitle.isNull() ? BookTitleHtml(path, codePage) : bookTitle;
    // The plain text is what the item itself holds; the marked-up title goes into the delegate's
    // role for drawing.
    item->setText(0, PlainText(title));
    item->setData(0, THtmlItemDelegate::kHtmlRole, BookCaptionHtml(title));
    if (!active) item->setForeground(0, kInactiveColor);
  }
  return item;
}

// A dialog size of 9 gives 18 pixels. The title is filled in last, so a "%1" inside a title is not
// taken for a placeholder.
QString TLibraryView::BookCaptionHtml(const QString& title) const {
  // Books show in Times at twice the dialog size, in pixels, beside the dialog-sized shelves.
  return QString("<span style=\"font-family:Times; font-size:%1px\"><i>%2</i></span>")
      .arg(2 * dialogFontSize_)
      .arg(title);
}

// Reads the check state for the colour, so it must run after setCheckState, as in MakeItem.
void TLibraryView::ApplyTopLevelStyle(QTreeWidgetItem* item) {
  QFont font = tree_->font();
  font.setPointSize(dialogFontSize_);
  item->setFont(0, font);
  // The tree may give every row the first row's height (the results view asks for that):
  // a shelf's row is made as tall as a book's, so that no caption is cut.
  if (bookRowHeightFor_ != dialogFontSize_) {
    // Lays out a sample book caption, "Ag" having both a tall and a descending letter, and adds 2
    // pixels. The result is kept until the dialog font size changes, so long lists do not repeat
    // the layout.
    QTextDocument doc;
    doc.setDocumentMargin(1);
    doc.setDefaultFont(tree_->font());
    doc.setHtml(BookCaptionHtml("Ag"));
    bookRowHeight_ = int(doc.size().height()) + 2;
    bookRowHeightFor_ = dialogFontSize_;
  }
  item->setSizeHint(0, QSize(0, bookRowHeight_));
  item->setForeground(0, item->checkState(0) == Qt::Checked ? kActiveColor : kInactiveColor);
}

// Changes the row and the descendants loaded so far; those read later take their look from the
// parent's picture in MakeItem. Each setter can send itemChanged, so the caller raises building_
// first.
void TLibraryView::Restyle(QTreeWidgetItem* item, bool active) {
  const int image = RestyledImage(ItemImage(item), active);
  item->setData(0, kImageRole, image);
  item->setIcon(0, LibraryIcon(image));
  item->setForeground(0, active ? kActiveColor : kInactiveColor);
  for (int i = 0; i < item->childCount(); ++i) Restyle(item->child(i), active);
}

// itemChanged arrives for any change of item data, so check changes must be picked out. The
// picture still shows the previous state: a checked row with an inactive picture has just been
// checked, while a match means that something else changed.
void TLibraryView::OnItemChanged(QTreeWidgetItem* item, int column) {
  if (building_ || column != 0 || item->parent()) return;
  const TLibraryItemKind kind = ItemKind(item);
  if (kind == TLibraryItemKind::None || kind == TLibraryItemKind::Folder ||
      kind == TLibraryItemKind::Book)
    return;
  const bool checked = item->checkState(0) == Qt::Checked;
  if (IsActiveImage(ItemImage(item)) == checked) return;  // not a check change
  const std::string path = ItemPath(item);
  TStringArray& active = ActiveBookshelves();
  if (checked) {
    // New shelves go at the end, which keeps the list in the order of checking.
    active.push_back(path);
  } else if (auto it = std::find(active.begin(), active.end(), path); it != active.end()) {
    active.erase(it);
  }
  // Restyling also makes the picture agree with the check mark again, which is what the comparison
  // above relies on next time.
  ++building_;
  Restyle(item, checked);
  --building_;
  WriteActiveBookshelves();
}

void TLibraryView::OnExpanded(QTreeWidgetItem* item) {
  if (IsContainer(item) && item->childCount() == 0) FillLibraryLevel(item);
}

void TLibraryView::OnCollapsed(QTreeWidgetItem* item) {
  if (!IsContainer(item)) return;
  // The next opening reads the folder again. Our own deletions move the focus, which must
  // not fill the level straight back.
  ++building_;
  qDeleteAll(item->takeChildren());
  --building_;
}

// Selecting a shelf loads its level without expanding it, so its contents are ready when it is
// opened.
void TLibraryView::OnCurrentChanged(QTreeWidgetItem* current) {
  if (building_ || !current) return;
  const TLibraryItemKind kind = ItemKind(current);
  if (kind == TLibraryItemKind::Shelf || kind == TLibraryItemKind::LinkShelf ||
      (kind == TLibraryItemKind::Folder && current->childCount() == 0))
    FillLibraryLevel(current);
}

// A second click on a row opens or closes it. The row must have been current before the press, as
// the first click only selects. Presses left of the row are excluded because the tree handles its
// own arrow there, and a changed check state means the click hit the check box.
void TLibraryView::OnClicked(QTreeWidgetItem* item) {
  const bool toggle = item == pressedItem_ && pressedWasCurrent_ && !pressedInBranch_ &&
                      IsContainer(item) && item->checkState(0) == pressedCheckState_;
  // The press is used up by one click. The pointer is compared but not followed here, so a row
  // deleted in between does no harm.
  pressedItem_ = nullptr;
  if (!toggle) return;
  if (item->isExpanded()) {
    item->setExpanded(false);
  } else {
    FillLibraryLevel(item);
    item->setExpanded(true);
  }
}

// Notes the state at the press before the tree handles it; by the time itemClicked arrives, the
// pressed row is already current and its box may have changed. Returning false lets the tree go on
// with the event.
bool TLibraryView::eventFilter(QObject* watched, QEvent* event) {
  if (!tree_) return false;
  if (watched == tree_->viewport() && event->type() == QEvent::MouseButtonPress) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint at = mouse->position().toPoint();
    pressedItem_ = tree_->itemAt(at);
    pressedWasCurrent_ = pressedItem_ && pressedItem_ == tree_->currentItem();
    pressedInBranch_ = pressedItem_ && at.x() < tree_->visualItemRect(pressedItem_).left();
    pressedCheckState_ = pressedItem_ ? int(pressedItem_->checkState(0)) : -1;
  } else if (watched == tree_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    QTreeWidgetItem* current = tree_->currentItem();
    // Delete is taken only on a linked shelf; on other rows the key goes on to the tree.
    if (key->key() == Qt::Key_Delete && ItemKind(current) == TLibraryItemKind::LinkShelf) {
      DeleteBookshelf(current);
      return true;
    }
  }
  return false;
}

// Removes a linked shelf by deleting the shortcut that leads to it; the folder it points to is not
// touched. The first shortcut with that target ends the search, and false means that the row was
// no linked shelf or no shortcut matched.
bool TLibraryView::DeleteBookshelf(QTreeWidgetItem* item) {
  if (ItemKind(item) != TLibraryItemKind::LinkShelf) return false;
  const std::string path = WithoutTrailingSlashes(ItemPath(item));
  for (const std::string& link : FilesOfTypes(CurrentLibrary(), ".lnk")) {
    // The file itself, not the cache: the cache may still name a shortcut's old target.
    if (!EqualIgnoringCase(WithoutTrailingSlashes(ResolveShellLink(link)), path)) continue;
    // The check state and path are read here while the row still exists. The search uses the path
    // as the row stores it, since the active list is compared exactly, unlike the shortcut's
    // target above.
    TStringArray& active = ActiveBookshelves();
    if (item->checkState(0) == Qt::Checked) {
      if (auto it = std::find(active.begin(), active.end(), ItemPath(item)); it != active.end()) {
        active.erase(it);
        WriteActiveBookshelves();
      }
    }
    QFile::remove(PathToQString(link));
    ForgetQuickLink(link);
    // Deleting the current row moves the focus to another one; without the guard that would load
    // the neighbour's level.
    ++building_;
    delete item;
    --building_;
    return true;
  }
  return false;
}

// Makes a shortcut in the current library for each dropped folder and returns how many were made.
// With the library at "/lib/", dropping "/home/Books/" creates "/lib/Books.lnk". A refused path
// does not stop the ones after it.
int TLibraryView::DropPaths(const QStringList& paths) {
  int created = 0;
  const std::string library = CurrentLibrary();
  for (const QString& dropped : paths) {
    const std::string path = WithoutTrailingSlashes(QStringToPath(dropped));
    if (FolderExists(path)) {
      const std::string name = FileNameOf(path);
      // A path such as "/" has no last name to give the shortcut.
      if (name.empty()) continue;
      if (FolderExists(library + name)) {
        if (warn_)
          warn_(Translate("A bookshelf folder named \"[name]\" already exists.")
                    .replace("[name]", PathToQString(name)));
        continue;
      }
      if (CreateShellLink(path, "", name, library, "")) {
        // An earlier shortcut of the same name may still be remembered with its old target, which
        // the rebuilt tree would then show.
        ForgetQuickLink(library + name + ".lnk");
        ++created;
      }
    } else if (FileExists(path) && FileExtension(path) == ".run") {
      if (start_) start_(path);
    }
  }
  // The tree is rebuilt once after the whole drop, and only if something was added.
  if (created > 0) ShowLibraryTree();
  return created;
}

// The target becomes the parent, so this object lives as long as the widget. The widget must
// accept drops, or Qt sends it no drag events to filter.
TFileDrop::TFileDrop(QWidget* target, std::function<void(const QStringList&)> onDrop)
    : QObject(target), onDrop_(std::move(onDrop)) {
  target->setAcceptDrops(true);
  target->installEventFilter(this);
}

bool TFileDrop::eventFilter(QObject* watched, QEvent* event) {
  auto localFiles = [](const QMimeData* mime) {
    QStringList files;
    if (mime && mime->hasUrls())
      for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) files << url.toLocalFile();
    return files;
  };
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // Enter and move events both derive from QDropEvent, so one cast serves for the two.
      auto* drag = static_cast<QDropEvent*>(event);
      if (localFiles(drag->mimeData()).isEmpty()) return false;
      drag->acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const QStringList files = localFiles(drop->mimeData());
      // Drags without local files, such as text or web links, are left to the widget's own
      // handling.
      if (files.isEmpty()) return false;
      drop->acceptProposedAction();
      if (auto* widget = qobject_cast<QWidget*>(watched)) {
        // A drop often comes from another program's window, so ours is brought forward before the
        // files are handled.
        widget->window()->raise();
        widget->window()->activateWindow();
      }
      if (onDrop_) onDrop_(files);
      return true;
    }
    default:
      return false;
  }
}
