#pragma once
// The library view of the shared tree: bookshelves (checked ones limit the search), their
// folders and books, filled as they are opened and forgotten when closed.
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <string>

#include "common/arrays.h"

class QWidget;

// The pictures of the tree by their numbers: the number tells an item's kind and whether
// it lies in an active bookshelf.
enum TLibraryImage {
  kImageFolderActive = 2,
  kImageBookActive = 22,
  kImageShelfActive = 26,
  kImageLinkShelfActive = 27,
  kImageLinkShelfInactive = 28,
  kImageFolderInactive = 29,
  kImageBookInactive = 30,
  kImageShelfInactive = 32,
};
QIcon LibraryIcon(int image);
// The image an item takes when its bookshelf is (de)activated.
int RestyledImage(int image, bool active);

enum class TLibraryItemKind {
  None,       // not an item of the library view (a result row)
  Shelf,      // a library folder's sub-folder
  LinkShelf,  // a folder elsewhere, through a shortcut
  TopBook,    // a document lying in the library folder itself
  Folder,
  Book,
};

// The results pop-up's open command for a row of the tree: "Open this Folder" (a bookshelf
// or folder outside the library root; inside it the command is disabled), "Open this
// Document in an Editor" (a book, or a result row whose document is resultDocument; never
// for a document of the distributed library), or "Open Main Library Folder" for any other
// row; hidden with nothing selected. path is what the command opens.
struct TOpenCommand {
  QString caption;
  int image = 0;
  bool enabled = false;
  bool visible = false;
  std::string path;
};
TOpenCommand OpenCommandFor(const QTreeWidgetItem* item, const std::string& resultDocument = {});

class QAction;
class QMenu;

class TLibraryView : public QObject {
  Q_OBJECT

 public:
  // Item data: the full path (UTF-8 bytes, exactly as the file system gave them), the
  // image number and the kind.
  static constexpr int kPathRole = Qt::UserRole + 1;
  static constexpr int kImageRole = Qt::UserRole + 2;
  static constexpr int kKindRole = Qt::UserRole + 3;

  explicit TLibraryView(QTreeWidget* tree, QObject* parent = nullptr);
  ~TLibraryView() override;

  // What the window supplies. The dialog font size styles the top level and the books.
  void SetDialogFontSize(int points) { dialogFontSize_ = points; }
  // The search mask (".txt .vlt ..."); empty means the built-in types.
  void SetSearchMask(const std::string& mask) { searchMask_ = mask; }
  // While on() says "Search HTML and MSWord Documents" is on, the files that conversion
  // reads are listed through their converted copies, and a folder of them alone is a shelf.
  // on() is asked each time a level is listed.
  void SetConvertTexts(std::function<bool()> on,
                       std::function<TStringArray(const TStringArray&)> prepare);
  void SetConvertTexts(bool on, std::function<TStringArray(const TStringArray&)> prepare) {
    SetConvertTexts([on] { return on; }, std::move(prepare));
  }
  void SetWarning(std::function<void(const QString&)> warn) { warn_ = std::move(warn); }
  void SetProgramStarter(std::function<void(const std::string&)> start) {
    start_ = std::move(start);
  }
  // Clears the search results and the document view before the tree shows the library.
  void SetClearResults(std::function<void()> clear) { clearResults_ = std::move(clear); }
  // Hands a folder or document to the desktop (the open command).
  void SetOpener(std::function<void(const std::string&)> open) { open_ = std::move(open); }
  // The document of a result row, for the open command; empty for other rows.
  void SetResultDocument(std::function<std::string(const QTreeWidgetItem*)> document) {
    resultDocument_ = std::move(document);
  }

  QTreeWidget* Tree() const { return tree_; }

  // Clears the tree and shows the top level of the current library; selects the first item.
  void ShowLibraryTree();
  // The children of a bookshelf or folder item that has none yet, or (nullptr) the top level.
  void FillLibraryLevel(QTreeWidgetItem* item);
  QTreeWidgetItem* AddLibraryItem(QTreeWidgetItem* parent, const std::string& path);
  // Only for bookshelves reached through a shortcut: deletes the shortcut (never the folder
  // it points to) and the item; a checked shelf leaves the active list. False when there
  // was nothing to delete.
  bool DeleteBookshelf(QTreeWidgetItem* item);
  // Dropped files and folders: a folder becomes a shortcut bookshelf unless the library
  // has a folder of its name (then a warning); a ".run" program is started; anything else
  // is ignored. The tree is rebuilt once when a shortcut was made. Returns their number.
  int DropPaths(const QStringList& paths);

  // The tree's pop-up menu (right click, Menu key), whichever rows it shows: the open
  // command (F6 in the tree) and "Delete this Bookshelf" (enabled for a selected shelf
  // reached through a shortcut). The window appends the reports part. The actions follow
  // the selected row when the menu opens.
  QMenu* ResultsPopup() const { return popup_.get(); }
  QAction* OpenAction() const { return openAction_; }
  QAction* DeleteBookshelfAction() const { return deleteAction_; }
  void UpdatePopupActions();

  static std::string ItemPath(const QTreeWidgetItem* item);
  static TLibraryItemKind ItemKind(const QTreeWidgetItem* item);
  static int ItemImage(const QTreeWidgetItem* item);

 signals:
  void LibraryTreeShown();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnItemChanged(QTreeWidgetItem* item, int column);
  void OnExpanded(QTreeWidgetItem* item);
  void OnCollapsed(QTreeWidgetItem* item);
  void OnCurrentChanged(QTreeWidgetItem* current);
  void OnClicked(QTreeWidgetItem* item);
  QString BookCaptionHtml(const QString& title) const;
  void ApplyTopLevelStyle(QTreeWidgetItem* item);
  void Restyle(QTreeWidgetItem* item, bool active);
  // A null bookTitle: the book's own title.
  QTreeWidgetItem* MakeItem(const QTreeWidgetItem* parent, const std::string& path, bool isFolder,
                            int codePage, const QString& bookTitle = QString());
  // Below parent, or at the top when there is none; not taken for the reader's changes.
  void AddItems(QTreeWidgetItem* parent, const QList<QTreeWidgetItem*>& items);
  static bool IsContainer(const QTreeWidgetItem* item);

  TOpenCommand CurrentOpenCommand() const;

  QPointer<QTreeWidget> tree_;
  std::unique_ptr<QMenu> popup_;
  QAction* openAction_ = nullptr;
  QAction* deleteAction_ = nullptr;
  int dialogFontSize_ = 9;
  int bookRowHeight_ = 0;
  int bookRowHeightFor_ = 0;  // the dialog font size bookRowHeight_ was measured for
  std::string searchMask_;
  std::function<bool()> convertTexts_;
  std::function<TStringArray(const TStringArray&)> prepareConvertedCopies_;
  std::function<void(const QString&)> warn_;
  std::function<void(const std::string&)> start_;
  std::function<void()> clearResults_;
  std::function<void(const std::string&)> open_;
  std::function<std::string(const QTreeWidgetItem*)> resultDocument_;
  int building_ = 0;  // our own changes to items, which are no check clicks
  QTreeWidgetItem* pressedItem_ = nullptr;
  bool pressedWasCurrent_ = false;
  bool pressedInBranch_ = false;
  int pressedCheckState_ = -1;
};

// Makes a widget a drop target for files and folders from the desktop: the window comes to
// the front and receives the local paths in the order given.
class TFileDrop : public QObject {
  Q_OBJECT

 public:
  TFileDrop(QWidget* target, std::function<void(const QStringList&)> onDrop);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void(const QStringList&)> onDrop_;
};
