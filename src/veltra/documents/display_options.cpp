/*
 * Turns the reader's display choices into calls on the document view and the window's hook. Small
 * lookup functions map menu numbers to styles, captions, sizes and colours, while TDisplayOptions
 * holds the current choices and writes changes back to the settings. Load only fills the members,
 * so it has to run before ApplyAtStart, which hands them on. Text size and contrast changes both
 * end in ApplyTextSize, the one place here that calls the window hook.
 */
#include "veltra/documents/display_options.h"

#include <QFontDialog>

#include "veltra/documents/viewer/html_scroll.h"
#include "veltra/settings/settings_store.h"

const THighlightStyle* HighlightStyleFor(int style) {
  static const THighlightStyle kStyles[] = {
      {"Light-Yellow Highlight, Underlined Hits", "", ""},
      {"Maroon, Bold ", "background-color:white; color:maroon;",
       "color:maroon; font-weight: bold;"},
      {"Bold, Underlined ", "font-weight: bold; background-color:white;",
       "text-decoration:underline;"},
      {"Bright Highlight, Bold", "background-color:#FFFF99;", "font-weight: 900;"},
  };
  // Menu numbers start at 1 and the table at 0: style 2 gives kStyles[1], the maroon one. A stored
  // number outside 1 to 4 ends here as nullptr, so callers test the result before using it.
  return style >= 1 && style <= 4 ? &kStyles[style - 1] : nullptr;
}

const char* TextSizeCaption(int size) {
  static const char* const kCaptions[] = {"Very Small", "Small", "Medium", "Large", "Very Large"};
  return size >= 1 && size <= 5 ? kCaptions[size - 1] : nullptr;
}

int DialogFontSize(int size) {
  // Size 1 gives 8 and size 5 gives 12; a stored 0 or 9 falls back to 10, the same as size 3.
  return size >= 1 && size <= 5 ? 7 + size : 10;
}

TColourSet ColourSetFor(bool highContrast) {
  if (highContrast)
    return {QColor(0x00, 0x00, 0xFF), QColor(0x22, 0x22, 0x22), QColor(0x00, 0x00, 0x80),
            QColor(0x00, 0x00, 0x80)};
  return {QColor(0x80, 0x80, 0xF0), QColor(0x44, 0x44, 0x44), QColor(0x55, 0x55, 0x77),
          QColor(0xB0, 0xB0, 0xF0)};
}

TWindowFontSizes WindowFontSizesFor(int b) {
  TWindowFontSizes s{};
  s.resultsTree = b - 1;
  s.searchBox = b;
  s.titleLine = b + 1;
  s.statusBar = b;
  s.secondStatusLabel = b - 1;
  s.hitCounter = b - 1;
  s.searchPanelLabel = b;
  s.purchaseLabel = b;
  s.libraryLabel = b;
  s.bookshelvesLabel = 8;
  return s;
}

std::optional<std::string> ChooseScalableFont(QWidget* parent, const std::string& current) {
  bool ok = false;
  const QFont font = QFontDialog::getFont(&ok, QFont(QString::fromStdString(current)), parent,
                                          QString(), QFontDialog::ScalableFonts);
  if (!ok) return std::nullopt;
  return font.family().toStdString();
}

void TDisplayOptions::Load() {
  style_ = static_cast<int>(ReadRegInteger(kRegOptions, "Display Style", 1));
  size_ = static_cast<int>(ReadRegInteger(kRegRoot, "Display Size", 2));
  font_ = ReadRegString(kRegRoot, "Display Font", "Times New Roman");
  highContrast_ = ReadRegBool(kRegOptions, "High Contrast", false);
  pageMarkers_ = ReadRegBool(kRegOptions, "Show Page Markers", true);
}

void TDisplayOptions::ApplyAtStart() {
  viewer_.SetShowPageMarkers(pageMarkers_);
  if (const THighlightStyle* s = HighlightStyleFor(style_))
    viewer_.SetHitStyles(s->sentence, s->word);
  ApplyTextSize(size_);
}

void TDisplayOptions::ApplyStyle(int style) {
  if (const THighlightStyle* s = HighlightStyleFor(style))
    viewer_.SetHitStyles(s->sentence, s->word);
  style_ = style;
  WriteRegInteger(kRegOptions, "Display Style", style);
  if (!viewer_.filename().empty()) viewer_.RefreshStyle();
}

void TDisplayOptions::ApplyTextSize(int size) {
  size_ = size;
  const TColourSet colours = Colours();
  viewer_.SetTextColor(colours.title);
  // Read from the settings again, so a name stored since Load replaces the one held in font_.
  font_ = ReadRegString(kRegRoot, "Display Font", "Times New Roman");
  viewer_.SetDisplayFontName(font_);
  viewer_.SetTextSize(size);
  // Start and folder pages take the new stylesheet too.
  viewer_.RefreshPage();
  if (windowLook_) windowLook_(size, WindowFontSizesFor(DialogFontSize(size)), colours);
  WriteRegInteger(kRegRoot, "Display Size", size);
}

bool TDisplayOptions::ChangeDisplayFont(const TFontChooser& choose) {
  // A missing chooser counts as a cancelled one.
  const std::optional<std::string> chosen = choose ? choose(font_) : std::nullopt;
  if (!chosen) return false;
  font_ = *chosen;
  viewer_.SetDisplayFontName(font_);
  WriteRegString(kRegRoot, "Display Font", font_);
  if (!viewer_.filename().empty()) viewer_.RefreshStyle();
  return true;
}

void TDisplayOptions::ToggleHighContrast() {
  highContrast_ = !highContrast_;
  WriteRegBool(kRegOptions, "High Contrast", highContrast_);
  // The size is unchanged; the call is made for the colours. Colours() goes by highContrast_, so
  // the flag has to be flipped before this.
  ApplyTextSize(size_);
}

void TDisplayOptions::TogglePageMarkers() {
  pageMarkers_ = !pageMarkers_;
  WriteRegBool(kRegOptions, "Show Page Markers", pageMarkers_);
  // Parts rendered from now on follow; the part on screen is not rendered again.
  viewer_.SetShowPageMarkers(pageMarkers_);
}
