#pragma once
// The search panel: the header with the library's name, the search box with its previous
// searches and the search button, the bookshelves bar, the shared tree with the results, and
// the progress line under it. It runs the searches (TSearchRun), lists what they find
// (TResultsView) and keeps the previous searches (TSearchHistory); the window learns only
// which hit or book the reader chose.
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/arrays.h"
#include "veltra/engine/language_profile.h"
#include "veltra/localization/translations.h"

class QComboBox;
class QLabel;
class QToolButton;
class QTreeWidget;
class TlxGradientPanel;
class THoverLink;
class TSearchRun;
class TResultsView;
class TSearchHistory;
class TConversionStore;

// What a search looks at, asked at each start, so that a changed option or shelf counts.
struct TSearchScope {
  std::string libraryName;
  TStringArray folders;    // the folders of the checked bookshelves
  std::string searchMask;  // as made by SetSearchMask
  bool convertTexts = false;
  TLanguageProfile profile = TLanguageProfile::English();
};

class TSearchPanel : public QWidget {
  Q_OBJECT

 public:
  explicit TSearchPanel(QWidget* parent = nullptr);
  // A running search ends before the panel's parts go.
  ~TSearchPanel() override;

  void SetScope(std::function<TSearchScope()> scope) { scope_ = std::move(scope); }
  // The option "Hit-Text Popup", asked as the mouse moves over the rows.
  void SetHitPopup(std::function<bool()> on);
  // The library the searches, captions and previous searches belong to.
  void SetLibrary(const std::string& libraryName, int codePage);
  void ApplyCaptions(const TMainCaptions& captions);

  // The search button: starts a search, or stops the one under way. With the tree listing
  // the library and no shelf checked, the first shelf is checked and searched.
  void Start();
  // Asks the running search to stop; what it found stays listed.
  void Stop();
  // Stops the running search and returns once it has ended.
  void StopAndWait();
  // Steps to the previous (-1) or next (+1) found sentence.
  void StepHit(int direction);
  // Empties the tree of results, the document side follows through ResultsCleared.
  void ClearResults();
  bool Running() const;
  // The tree lists the results of a search, and at least one row.
  bool HasResults() const;

  // The converted copies; null while a search has them.
  TConversionStore* ConversionStore();
  // The narrowest panel that still shows the library's name and the close button.
  int MinimumWidth() const;
  // The search button follows the box: enabled when it holds a query.
  void UpdateSearchButton();

  QComboBox* SearchBox() const { return searchBox_; }
  QToolButton* SearchButton() const { return searchButton_; }
  QTreeWidget* Tree() const { return tree_; }
  QLabel* ProgressLabel() const { return progress_; }
  QLabel* LibraryLabel() const { return libraryLabel_; }
  QToolButton* CloseButton() const { return close_; }
  THoverLink* BookshelvesLink() const { return bookshelves_; }
  TSearchRun* Run() const { return run_; }
  TResultsView* Results() const { return results_; }
  TSearchHistory* History() const { return history_; }

 signals:
  // The reader chose a found sentence: the document view shows it marked.
  void HitChosen(const std::string& path, int hitOffset, int hitLength,
                 const TStringArray& hitWords);
  // The reader chose a book row: the document view shows the book.
  void BookChosen(const std::string& path);
  void HitCounterChanged(const QString& text);
  void HitButtonsChanged(bool backEnabled, bool nextEnabled);
  // The results display was cleared: the document side empties too.
  void ResultsCleared();
  // A search began; the title names its query.
  void SearchStarted(const QString& title);
  // A text for the status line; an empty one hides a message left from before.
  void StatusMessage(const QString& text);
  void CloseRequested();
  // A second start while a search runs: the search stops, and so does other work Esc stops.
  void CancelRequested();
  void BookshelvesRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void LayOutHeader();
  void LayOutSearchRow();

  // The sources of converted copies while a search has the store; captions read them from
  // any thread.
  struct TCopySources {
    std::mutex mutex;
    std::map<int, std::string> byNumber;
  };
  std::shared_ptr<TCopySources> copySources_;
  std::function<TSearchScope()> scope_;
  int codePage_ = 0;
  TlxGradientPanel* header_ = nullptr;
  QLabel* libraryLabel_ = nullptr;
  QToolButton* close_ = nullptr;
  QWidget* searchRow_ = nullptr;
  QComboBox* searchBox_ = nullptr;
  QToolButton* searchButton_ = nullptr;
  QWidget* bookshelvesBar_ = nullptr;
  THoverLink* bookshelves_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  TlxGradientPanel* bottomStrip_ = nullptr;
  QLabel* progress_ = nullptr;
  TSearchRun* run_ = nullptr;
  TResultsView* results_ = nullptr;
  TSearchHistory* history_ = nullptr;
};
