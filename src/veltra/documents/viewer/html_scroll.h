#pragma once
// The document view: an HTML view that serves the generated house stylesheet and the
// pictures its pages ask for, and keeps the state of the document it shows.
#include <QColor>
#include <QImage>
#include <QTextBrowser>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "veltra/documents/document_loader.h"
#include "veltra/documents/viewer/style_sheet.h"

class TlxHTMLScroll : public QTextBrowser {
  Q_OBJECT

 public:
  using TTextFilter = std::function<std::string(std::string_view)>;
  // Tries to bring a missing picture to path (from the library server); true when it did.
  using TImageFetcher = std::function<bool(const std::string& path)>;

  explicit TlxHTMLScroll(QWidget* parent = nullptr);

  // Path of the document shown; empty when none.
  const std::string& filename() const { return loader_.Filename(); }
  // Forgets the document and its hit, and empties the view.
  void ResetViewer();

  // Shows the document with the found sentence near the top: hitOffset is its 0-based
  // file offset, hitLength its length plus one (0: none), hitWords the words and phrases
  // to mark. False when the file does not exist; the view stays as it was then.
  bool ShowDocumentWithHits(const std::string& path, int64_t hitOffset,
                            const std::vector<std::string>& hitWords, int64_t hitLength);
  // Shows the start of a document; the same document again keeps its hit marked.
  bool ShowDocument(const std::string& path);
  // The start or the end of the document shown (Home and End).
  void ShowDocumentStart();
  void ShowDocumentEnd();
  // Loads the document again with the current display settings, keeping the place and the
  // selection.
  void RefreshStyle();
  // RefreshStyle for a document; a page is loaded again from its own source, in place.
  void RefreshPage();
  // Reads more before or after the loaded text when the view stands at its top or bottom.
  void LoadMoreWhileScrolling();
  // Finds the label of the page at the top of the view again.
  void UpdatePageLabel();

  // The document's text shown is in this code page (1252 unless told otherwise).
  void SetCodePage(int codePage) {
    codePage_ = codePage;
    loader_.SetLetters(CaseTableFor(codePage));
  }
  int CodePage() const { return codePage_; }
  // Most bytes one scroll extension reads (4 W unless set); 0: about half of what is
  // loaded, however much.
  void SetExtensionLimit(int64_t bytes) { loader_.SetExtensionLimit(bytes); }
  // What is loaded: the document's state and its HTML without the head.
  const TDocumentLoader& Document() const { return loader_; }
  // The source of what the view shows, in the library code page.
  const std::string& Source() const { return source_; }
  // Writes the source to a new file that only this user can read, in the temporary folder;
  // its path, or empty when it cannot be written. The caller deletes it.
  std::string WriteSourceToPrivateFile() const;

  // Relative references of the page resolve against this file's folder.
  void SetBasePath(const std::string& path);
  const std::string& BasePath() const { return basePath_; }

  // Shows a whole HTML page (a folder's "index.html", a help page). readText reads the
  // file (documents may be stored scrambled); polish rewrites its typography when given.
  // The page is in the library's code page unless it declares UTF-8.
  // False when the file does not exist; the view is left unchanged then.
  bool LoadFolderPage(const std::string& path, const TTextFilter& readText,
                      const TTextFilter& polish = {}, int codePage = 0);
  // Shows a page built in memory; no document is shown afterwards.
  void LoadStartPage(const QString& html);
  // Loads HTML into the view. Stylesheet links go through the stylesheet server wherever
  // the page puts them.
  void LoadHtml(const QString& html);

  void SetSelectionAllowed(bool allowed);
  void SetScrollBarsShown(bool vertical, bool horizontal);

  // Display settings that the stylesheet carries.
  void SetDisplayFontName(const std::string& name) { style_.fontFamily = name; }
  void SetTextColor(const QColor& color) { style_.color = color.rgb() & 0xFFFFFF; }
  void SetTextSize(int size) { style_.textSize = size; }
  void SetHitStyles(const std::string& sentence, const std::string& word);
  void SetShowPageMarkers(bool on) { loader_.SetShowPageMarkers(on); }
  bool ShowPageMarkers() const { return loader_.ShowPageMarkers(); }
  const TStyleSheetOptions& StyleOptions() const { return style_; }

  // The house stylesheet with the current display settings.
  std::string BuildStyleSheet() const;
  // The picture the view shows for a name: "book_gry" is the grey book; any other name
  // is a file beside the base path (fetched when missing and a fetcher is set), else the
  // grey book.
  QImage ServeImage(const QUrl& name);
  void SetImageFetcher(TImageFetcher fetcher) { fetcher_ = std::move(fetcher); }

  // Label of the page at the top of the view; empty when unknown.
  const std::string& PageLabel() const { return pageLabel_; }
  // The link under the mouse pointer (folder pages are not reloaded onto themselves).
  const QString& HoveredLink() const { return hoveredLink_; }
  // Bytes read on either side of a hit: five times the processor's MHz, else 10000.
  int WindowHalfWidth() const { return static_cast<int>(loader_.HalfWidth()); }

 signals:
  // After keyboard, wheel and scroll-bar movement.
  void OnVScroll();
  // When a scroll-bar drag or click ends.
  void OnAfterVScroll();

 protected:
  QVariant loadResource(int type, const QUrl& name) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // One load of the document and what the view does with it.
  void Load(TLoadMode mode);
  // Head and loaded HTML into the view as one page.
  void LoadWholeDocument();
  void ScrollToHit();
  // After keys, wheel and scroll-bar steps.
  void AfterScrolling();

  TDocumentLoader loader_;
  std::string basePath_;
  std::string source_;
  QString pageHtml_;  // the page shown when no document is
  int topPosition_ = -1;
  std::string pageLabel_;
  TStyleSheetOptions style_;
  int codePage_ = 1252;
  bool loading_ = false;
  QString hoveredLink_;
  TImageFetcher fetcher_;
};

// The loaded HTML as the view takes it: hidden page markers become anchors that carry
// their labels ("<c:7>" gives an anchor named PageAnchorName("7")), and the first found
// sentence gets the anchor "vlthit".
std::string ViewerHtml(std::string_view html, bool markHit);
std::string PageAnchorName(std::string_view label);
// The label an anchor of PageAnchorName carries; false for other anchors.
bool PageLabelOfAnchor(const QString& anchor, std::string* label);

// The page with its stylesheet links moved into the head and marked as CSS, the form
// in which the HTML engine asks for them.
QString WithStyleSheetLinksInHead(const QString& html);
// Five times the processor clock in MHz as /proc/cpuinfo states it; 0 when unknown.
int ProcessorMhz();
// The house stylesheet as stored in the program.
std::string HouseStyleTemplate();
// The grey book picture of plain-text pages and failed pictures.
QImage GreyBookImage();
