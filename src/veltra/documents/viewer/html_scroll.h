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

#include "veltra/documents/viewer/style_sheet.h"

class TlxHTMLScroll : public QTextBrowser {
  Q_OBJECT

 public:
  using TTextFilter = std::function<std::string(std::string_view)>;
  // Tries to bring a missing picture to path (from the library server); true when it did.
  using TImageFetcher = std::function<bool(const std::string& path)>;

  explicit TlxHTMLScroll(QWidget* parent = nullptr);

  // Path of the document shown; empty when none.
  const std::string& filename() const { return filename_; }
  // Forgets the document and its hit, and empties the view.
  void ResetViewer();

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
  void SetShowPageMarkers(bool on) { showPageMarkers_ = on; }
  bool ShowPageMarkers() const { return showPageMarkers_; }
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
  int WindowHalfWidth() const { return halfWidth_; }

 signals:
  // After keyboard, wheel and scroll-bar movement.
  void OnVScroll();
  // When a scroll-bar drag or click ends.
  void OnAfterVScroll();

 protected:
  QVariant loadResource(int type, const QUrl& name) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  std::string filename_;
  std::string basePath_;
  std::string loadedHtml_;
  std::vector<std::string> hitWords_;
  int64_t partStart_ = 0;
  int64_t partLength_ = 0;
  int64_t fileSize_ = 0;
  int64_t hitOffset_ = 0;
  int64_t hitLength_ = 0;
  int topPosition_ = -1;
  std::string pageLabel_;
  TStyleSheetOptions style_;
  int halfWidth_ = 10000;
  bool scrambled_ = false;
  bool showPageMarkers_ = true;
  QString hoveredLink_;
  TImageFetcher fetcher_;
};

// The page with its stylesheet links moved into the head and marked as CSS, the form
// in which the HTML engine asks for them.
QString WithStyleSheetLinksInHead(const QString& html);
// Five times the processor clock in MHz as /proc/cpuinfo states it; 0 when unknown.
int ProcessorMhz();
// The house stylesheet as stored in the program.
std::string HouseStyleTemplate();
// The grey book picture of plain-text pages and failed pictures.
QImage GreyBookImage();
