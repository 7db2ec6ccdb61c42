#pragma once
// The results of a search in the shared tree: folder, book and sentence rows, filled as the
// documents arrive and, for sentences, when a book is opened; stepping from hit to hit; the
// fly-over pop-up for captions that do not fit. The view reads the result and never changes
// it, except that clearing the display empties it.
#include <QElapsedTimer>
#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <string>

#include "common/arrays.h"

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class TSearchRun;
struct TSearchResult;
struct TFoundDocument;

class TResultsView : public QObject {
  Q_OBJECT

 public:
  // A row's kind is its picture number; the library view's rows use other numbers.
  static constexpr int kFolderRow = 23;
  static constexpr int kBookRow = 11;
  static constexpr int kSentenceRow = 12;
  static constexpr int kKindRole = Qt::UserRole;
  // A book row's document Index, a sentence row's hit Index.
  static constexpr int kDataRole = Qt::UserRole + 1;
  static constexpr int kHitPreviewLength = 200;
  // Book rows made in one turn of the event loop; more wait for the next turn, so that a
  // library of many small books never holds the window up. A row reads its caption only when
  // it is shown, so a turn's rows take a few milliseconds; each turn costs the tree a repaint.
  static constexpr int kBooksPerTurn = 1000;
  // Sentence rows made at once: a book of a great many hits opens with its first rows and
  // gets the rest in the next turns of the event loop, each made within about 30 ms.
  static constexpr int kSentenceRowsPerTurn = 20000;
  // The tree takes a search's new book rows at most this often, each time one repaint; the
  // rows of documents that arrive in between are made as they come, outside the tree.
  static constexpr qint64 kListInterval = 100;

  // The tree stays the caller's; the result must outlive the view.
  TResultsView(QTreeWidget* tree, TSearchResult* result, QObject* parent = nullptr);
  ~TResultsView() override;

  // The library code page, for captions and found words.
  void SetCodePage(int codePage) { codePage_ = codePage; }
  // The option "Hit-Text Popup", asked each time the mouse moves over a row, so that a
  // change takes effect at once.
  void SetHitPopup(std::function<bool()> on);
  bool ResultsMode() const { return resultsMode_; }
  // The library view has taken the tree back.
  void LeaveResultsMode() { resultsMode_ = false; }

  // Adds the rows of Result().hits.documents[first .. first + count), in one tree update
  // per kBooksPerTurn books; the rest follow in the next turns of the event loop.
  void ListDocuments(int first, int count);
  // Lists every document still waiting for its turn.
  void ListWaitingDocuments();
  // Documents a running search added: listed at once when the tree has not taken rows for
  // kListInterval ms, else their rows are made now and listed when that time is up.
  void DocumentsArrived(int first, int count);
  // Adds a book row's sentence rows through hit `through` (at least the first turn's worth),
  // in one tree update; the rest follow in the next turns of the event loop.
  void FillSentenceRows(QTreeWidgetItem* book, int through = 0);
  void ShowFocusedRow();
  void NextHit();
  void PreviousHit();
  void ClearResultsDisplay();
  // A search starts: a results display is cleared, else only the result is emptied.
  void SearchStarting();
  // A search ended: the documents still waiting are listed, and the counter and buttons
  // learn the final total.
  void SearchFinished();

  // "3  of  20".
  QString HitCounterText(const TFoundDocument& document, int hit) const;
  // A sentence row's caption: "p. " label and the text around the found word.
  QString SentenceCaption(int document, int hit) const;
  // A sentence row's caption with the found words and phrases in bold.
  QString SentenceCaptionHtml(const QString& caption) const;
  // A mouse move over the tree, in the coordinates of its viewport.
  void MouseMovedOverTree(const QPoint& position);

  QTreeWidget* Tree() const { return tree_; }
  QFrame* Popup() const { return popup_; }
  QLabel* PopupLabel() const { return popupLabel_; }
  const std::string& CurrentDocument() const { return currentDocument_; }
  // The document of a book or sentence row; empty for any other row.
  std::string RowDocument(const QTreeWidgetItem* row) const;

 signals:
  // The search panel hands these on as its chosen hit and chosen book.
  void ShowHitRequested(const std::string& path, int hitOffset, int hitLength,
                        const TStringArray& hitWords);
  void ShowBookRequested(const std::string& path);
  // An empty text hides the counter.
  void HitCounterChanged(const QString& text);
  // Both buttons visible with these pictures.
  void HitButtonsChanged(bool backEnabled, bool nextEnabled);
  // The first document is listed: the search button's results picture, the show-library bar.
  void ResultsListed();
  // The display was cleared: blank title line and viewer, start page, buttons and progress
  // panel hidden.
  void ResultsCleared();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  const TFoundDocument* DocumentOf(const QTreeWidgetItem* book) const;
  // The hit of a sentence row in its book's document; -1 when there is none.
  int HitOf(const QTreeWidgetItem* sentence) const;
  QTreeWidgetItem* MakeBookRow(const TFoundDocument& document) const;
  QTreeWidgetItem* BookRow(int documentIndex) const;
  void FillMore();
  // Lists the documents [listed_, end), with the rows made for them already.
  void ListRows(int end);
  // Makes, outside the tree, the book rows of documents up to end.
  void MakeRows(int end);
  void DropMadeRows();
  // Where this turn's listing ends.
  int TurnEnd() const;
  void OpenBook(QTreeWidgetItem* book, bool lastHit);
  void Focus(QTreeWidgetItem* item);
  void ShowRow(QTreeWidgetItem* item);
  void UpdateHitButtons(const TFoundDocument& document, int hit);
  void OnCurrentChanged(QTreeWidgetItem* current);
  void OnClicked(QTreeWidgetItem* item);
  void OnExpanded(QTreeWidgetItem* item);
  void OnCollapsed(QTreeWidgetItem* item);
  void HidePopupWhenLeft();
  // The found words and phrases as the captions spell them, lower-cased.
  const QStringList& FoundTerms() const;
  void PopupClicked();

  QTreeWidget* tree_;
  QWidget* viewport_ = nullptr;  // the tree's, kept for the event filter
  TSearchResult* result_;
  int codePage_ = 0;
  std::function<bool()> hitPopup_;
  bool resultsMode_ = false;
  bool clearing_ = false;
  int quiet_ = 0;  // focus and expansion changes made by the view itself
  bool backEnabled_ = false;
  std::string currentDocument_;
  QPointer<QFrame> popup_;
  QLabel* popupLabel_ = nullptr;
  // The pop-up as its events name it: compared without casting, even while it is destroyed.
  const QObject* popupObject_ = nullptr;
  QTimer hidePopup_;
  int listed_ = 0;   // documents with rows
  int waiting_ = 0;  // documents handed to ListDocuments
  QTimer listMore_;
  // Book rows made outside the tree for the documents [listed_, listed_ + madeCount_), already
  // in folder rows of their own, so that listing them only inserts. The first folder's books
  // move into the tree's last folder when it has the same name.
  struct TMadeFolder {
    QTreeWidgetItem* folder;
    QString name;  // as the first book's path spells it
  };
  QList<TMadeFolder> madeFolders_;
  int madeCount_ = 0;
  QTimer listDue_;
  QElapsedTimer sinceListed_;
  QList<int> filling_;  // documents whose book rows wait for more sentence rows
  QTimer fillMore_;
  mutable std::string termsKey_;
  mutable int termsCodePage_ = -1;
  mutable QStringList terms_;
};

// Wires a search run to the view: starting clears the display, documents become rows, the
// end of the run updates the counter.
void ConnectResults(TSearchRun& run, TResultsView& view);
