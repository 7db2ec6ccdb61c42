#pragma once
// How documents look: the highlight style of the found sentence and the hit words, the text
// size, the display font, the high-contrast colours and the page markers. The choices are
// stored, given to the document view and re-applied to what it shows at once; the window
// applies the fonts and colours of its own controls through one hook.
#include <QColor>
#include <functional>
#include <optional>
#include <string>

class QWidget;
class TlxHTMLScroll;

struct THighlightStyle {
  const char* caption;   // menu caption (English; translated where shown)
  const char* sentence;  // style of the found sentence; empty: the stylesheet's own
  const char* word;      // added for hit words; empty: the stylesheet's own
};
// Styles 1 to 4; nullptr for any other number.
const THighlightStyle* HighlightStyleFor(int style);

// Menu caption of text sizes 1 ("Very Small") to 5 ("Very Large"); nullptr for others.
const char* TextSizeCaption(int size);
// Font size of the window's dialogs and controls: 8 to 12 for sizes 1 to 5, else 10.
int DialogFontSize(int size);

// Colours of the window and the document text, normal or high contrast.
struct TColourSet {
  QColor linkLabels;  // "Search Panel", "Purchase Book", "Bookshelves"
  QColor counters;    // the hit counter and the second status label
  QColor title;       // the title line, and the text of documents
  QColor lines;       // separator beside the search panel, panel under the title, panel borders
};
TColourSet ColourSetFor(bool highContrast);

// Point sizes of the window's controls for a dialog font size b.
struct TWindowFontSizes {
  int resultsTree, searchBox, titleLine, statusBar, secondStatusLabel, hitCounter;
  int searchPanelLabel, purchaseLabel, libraryLabel, bookshelvesLabel;
};
TWindowFontSizes WindowFontSizesFor(int dialogFontSize);

// Asks for a font name; nullopt when the reader cancels.
using TFontChooser = std::function<std::optional<std::string>(const std::string& current)>;
// The font dialog, scalable fonts only, opened on current.
std::optional<std::string> ChooseScalableFont(QWidget* parent, const std::string& current);

class TDisplayOptions {
 public:
  // What the window does after a text size or contrast change: its fonts from sizes, its
  // colours from colours, and the results tree's book items measured again.
  using TWindowLook =
      std::function<void(int size, const TWindowFontSizes& sizes, const TColourSet& colours)>;

  explicit TDisplayOptions(TlxHTMLScroll& viewer) : viewer_(viewer) {}
  void SetWindowLook(TWindowLook look) { windowLook_ = std::move(look); }

  // Reads the stored choices ("Display Style", "High Contrast", "Show Page Markers" below
  // Options; "Display Size", "Display Font" below the root key).
  void Load();
  // Gives them all to the view and the window; at start, before the first document.
  void ApplyAtStart();

  // "Sentence Highlight Style" items 1-4. Any other number leaves both styles.
  void ApplyStyle(int style);
  // "Text Size" items 5-1, and after a contrast change.
  void ApplyTextSize(int size);
  // "Change Display Font...". False when cancelled; nothing changes then.
  bool ChangeDisplayFont(const TFontChooser& choose);
  // "High Contrast Display" and "Show Page Markers".
  void ToggleHighContrast();
  void TogglePageMarkers();

  int Style() const { return style_; }
  int TextSize() const { return size_; }
  const std::string& DisplayFont() const { return font_; }
  bool HighContrast() const { return highContrast_; }
  bool PageMarkersShown() const { return pageMarkers_; }
  // Check marks of the two sub-menus: stored values outside the menus check nothing.
  bool StyleChecked(int style) const { return style == style_; }
  bool TextSizeChecked(int size) const { return size == size_ && TextSizeCaption(size); }
  TColourSet Colours() const { return ColourSetFor(highContrast_); }

 private:
  TlxHTMLScroll& viewer_;
  TWindowLook windowLook_;
  int style_ = 1;
  int size_ = 2;
  std::string font_ = "Times New Roman";
  bool highContrast_ = false;
  bool pageMarkers_ = true;
};
