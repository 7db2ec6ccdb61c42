#pragma once
// The document side of the window: the button bar (the way back to the search panel, the
// previous and next hit buttons, the hit counter, the purchase link), the title line and
// the document view.
#include <QLabel>
#include <QWidget>
#include <string>

#include "common/arrays.h"
#include "veltra/localization/translations.h"

class QToolButton;
class THoverLink;
class TlxHTMLScroll;

class TDocumentPane : public QWidget {
  Q_OBJECT

 public:
  explicit TDocumentPane(QWidget* parent = nullptr);

  TlxHTMLScroll* Viewer() const { return viewer_; }
  QWidget* ButtonBar() const { return buttonBar_; }
  QLabel* HitCounter() const { return hitCounter_; }
  QToolButton* PreviousHitButton() const { return previousHit_; }
  QToolButton* NextHitButton() const { return nextHit_; }
  THoverLink* ShowSearchPanelLink() const { return showSearchPanel_; }
  THoverLink* PurchaseLink() const { return purchase_; }
  QWidget* TextPanel() const { return textPanel_; }
  // The title line as shown, markup included (citations and printed footers use it).
  QString TitleLine() const { return bookTitle_->text(); }

  // The library's code page: captions and pages are read in it.
  void SetCodePage(int codePage) { codePage_ = codePage; }
  void ApplyCaptions(const TMainCaptions& captions);
  // With the search panel hidden the bar keeps the way back to it in sight.
  void SetSearchPanelShown(bool shown);
  void SetHitCounter(const QString& text);
  void SetHitButtonsEnabled(bool previous, bool next);

  // Shows a whole HTML page (a folder's page or a help page); the page under the mouse is
  // not loaded onto itself.
  void ShowFolderPage(const std::string& path);
  void LoadPage(const std::string& path);
  void ShowStartPage(const QString& html);
  // A found sentence: the book opens at it, the sentence and the found words marked, and
  // the title line names the book.
  void ShowHit(const std::string& path, int hitOffset, int hitLength, const TStringArray& hitWords);
  // A whole book from its start.
  void ShowBook(const std::string& path);
  // The title line: the book's caption and the page at the top of the view.
  void UpdateTitleLine();
  // Writes the view's source to a file of this user's and opens it in a text editor.
  void ShowSource();
  void LayOutButtonBar();

 signals:
  // Step to the previous (-1) or next (+1) found sentence.
  void HitStepRequested(int direction);
  void SearchPanelRequested();
  // A page that no longer exists was asked for: the window shows its start page instead.
  void MissingPage();
  // The document or the selection changed: menus that follow the view update.
  void ViewChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnAnchorClicked(const QUrl& url);
  void UpdatePurchaseVisibility();
  // The counter's text, and its name for screen readers with the count in it.
  void ShowHitCount(const QString& text);

  int codePage_ = 0;
  bool searchPanelShown_ = true;
  QWidget* buttonBar_ = nullptr;
  THoverLink* showSearchPanel_ = nullptr;
  QToolButton* previousHit_ = nullptr;
  QToolButton* nextHit_ = nullptr;
  QLabel* hitCounter_ = nullptr;
  QString hitCounterName_;
  THoverLink* purchase_ = nullptr;
  QWidget* titlePanel_ = nullptr;
  QLabel* bookTitle_ = nullptr;
  QWidget* textPanel_ = nullptr;
  TlxHTMLScroll* viewer_ = nullptr;
};
