// The reader's display choices: stored under their value names and applied to the view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTextDocument>

#include "qt_app.h"
#include "test_env.h"
#include "veltra/documents/display_options.h"
#include "veltra/documents/viewer/html_scroll.h"
#include "veltra/settings/settings_store.h"

namespace {

// Member order matters: the application exists before the view is built, and the options object is
// built on that view. All three are constructed before SetUp runs, so TearDown clears the tree too
// and the next fixture starts without stored choices.
class DisplayOptions : public ::testing::Test {
 protected:
  void SetUp() override { DeleteRegKeyTree(kRegRoot); }
  void TearDown() override { DeleteRegKeyTree(kRegRoot); }
  QApplication& app = TestApp();
  TlxHTMLScroll view;
  TDisplayOptions options{view};
  TTempDir dir;
};

}  // namespace

TEST_F(DisplayOptions, StylesSetBothStringsAndStyleOneEmptiesThem) {
  options.ApplyStyle(2);
  EXPECT_EQ(view.StyleOptions().hitStyle, "background-color:white; color:maroon;");
  EXPECT_EQ(view.StyleOptions().hitWordStyle, "color:maroon; font-weight: bold;");
  EXPECT_EQ(ReadRegInteger(kRegOptions, "Display Style", 0), 2);
  options.ApplyStyle(9);  // unknown: the strings stay
  EXPECT_EQ(view.StyleOptions().hitWordStyle, "color:maroon; font-weight: bold;");
  options.ApplyStyle(1);
  EXPECT_EQ(view.StyleOptions().hitStyle, "");
  EXPECT_EQ(view.StyleOptions().hitWordStyle, "");
  // Style 1 has no strings of its own, so the style sheet falls back to a fixed rule for hits:
  // shading plus underline.
  EXPECT_NE(
      view.BuildStyleSheet().find(".hit{background-color:#FFFFCD; text-decoration:underline}"),
      std::string::npos);
  EXPECT_TRUE(options.StyleChecked(1));
  EXPECT_STREQ(HighlightStyleFor(4)->sentence, "background-color:#FFFF99;");
  // A number without a style gives a null pointer, so the result may be read unchecked only for a
  // known number such as 4 above.
  EXPECT_EQ(HighlightStyleFor(0), nullptr);
}

TEST_F(DisplayOptions, TextSizesGiveDialogFontsAndTheDocumentFont) {
  std::vector<std::pair<int, TWindowFontSizes>> seen;
  options.SetWindowLook([&](int size, const TWindowFontSizes& sizes, const TColourSet&) {
    seen.emplace_back(size, sizes);
  });
  // Pairs of text size and dialog font size: 1 to 5 give size + 7, so 8 to 12, while 0 and 6 both
  // give 10.
  const int expected[][2] = {{0, 10}, {1, 8}, {2, 9}, {3, 10}, {4, 11}, {5, 12}, {6, 10}};
  for (auto [size, b] : expected) {
    options.ApplyTextSize(size);
    EXPECT_EQ(DialogFontSize(size), b);
    ASSERT_FALSE(seen.empty());
    // The window fonts follow the dialog size: text size 5 gives 12 for the search box, 11 for the
    // tree and 13 for the title line, while the bookshelves label stays at 8.
    EXPECT_EQ(seen.back().second.searchBox, b);
    EXPECT_EQ(seen.back().second.resultsTree, b - 1);
    EXPECT_EQ(seen.back().second.titleLine, b + 1);
    EXPECT_EQ(seen.back().second.bookshelvesLabel, 8);
    EXPECT_EQ(view.StyleOptions().textSize, size);
    // The default of -1 is no size in the table, so a value that was not stored fails even for
    // size 0.
    EXPECT_EQ(ReadRegInteger(kRegRoot, "Display Size", -1), size);
    EXPECT_EQ(options.TextSizeChecked(size), size >= 1 && size <= 5) << size;
  }
  // Sizes 0 and 6 share their dialog fonts, but the document font tells them apart: 13pt against
  // 20pt.
  options.ApplyTextSize(0);
  EXPECT_NE(view.BuildStyleSheet().find("font:normal 13pt"), std::string::npos);
  options.ApplyTextSize(6);
  EXPECT_NE(view.BuildStyleSheet().find("font:normal 20pt"), std::string::npos);
}

TEST_F(DisplayOptions, HighContrastTurnsTheShownTextNavyAtOnce) {
  const std::string path = MakeFile(dir / "a.txt", "Plain words of a book.\n");
  options.ApplyTextSize(2);
  ASSERT_TRUE(view.ShowDocument(path));
  // The find call selects the word and leaves the cursor at its end, so charFormat gives the
  // colour of its last letter.
  EXPECT_EQ(view.document()->find("words").charFormat().foreground().color(),
            QColor(0x55, 0x55, 0x77));
  TColourSet windowColours;
  options.SetWindowLook(
      [&](int, const TWindowFontSizes&, const TColourSet& c) { windowColours = c; });
  options.ToggleHighContrast();
  // No second ShowDocument comes between: the toggle has to recolour the text already loaded.
  EXPECT_EQ(view.document()->find("words").charFormat().foreground().color(),
            QColor(0x00, 0x00, 0x80));
  EXPECT_NE(view.BuildStyleSheet().find("body{color:#000080;"), std::string::npos);
  EXPECT_EQ(windowColours.linkLabels, QColor(0x00, 0x00, 0xFF));
  EXPECT_EQ(windowColours.counters, QColor(0x22, 0x22, 0x22));
  EXPECT_EQ(windowColours.lines, QColor(0x00, 0x00, 0x80));
  EXPECT_TRUE(ReadRegBool(kRegOptions, "High Contrast", false));
  options.ToggleHighContrast();
  EXPECT_EQ(windowColours.linkLabels, QColor(0x80, 0x80, 0xF0));
  EXPECT_EQ(windowColours.lines, QColor(0xB0, 0xB0, 0xF0));
}

TEST_F(DisplayOptions, CancellingTheFontDialogChangesNothing) {
  const std::string path = MakeFile(dir / "a.txt", "Text.\n");
  ASSERT_TRUE(view.ShowDocument(path));
  view.SetDisplayFontName("Times New Roman");
  std::string asked;
  // The chooser is handed the current font name; an empty optional means cancelled, so the call
  // returns false and leaves view and registry as they were.
  EXPECT_FALSE(options.ChangeDisplayFont([&](const std::string& current) {
    asked = current;
    return std::optional<std::string>();
  }));
  EXPECT_EQ(asked, "Times New Roman");
  EXPECT_EQ(view.StyleOptions().fontFamily, "Times New Roman");
  EXPECT_EQ(ReadRegString(kRegRoot, "Display Font", "unset"), "unset");
  EXPECT_TRUE(
      options.ChangeDisplayFont([](const std::string&) { return std::string("DejaVu Serif"); }));
  EXPECT_EQ(view.StyleOptions().fontFamily, "DejaVu Serif");
  EXPECT_EQ(ReadRegString(kRegRoot, "Display Font", ""), "DejaVu Serif");
  EXPECT_NE(view.BuildStyleSheet().find("\"DejaVu Serif\""), std::string::npos);
}

TEST_F(DisplayOptions, PageMarkersFollowInPartsRenderedLaterOnly) {
  std::string text;
  for (int i = 0; i < 4000; ++i)
    text += (i % 40 == 0 ? "<p" + std::to_string(i / 40 + 1) + ">" : "") +
            std::string("Words of the line.\n");
  const std::string path = MakeFile(dir / "a.txt", text);
  options.TogglePageMarkers();  // on by default: now off
  EXPECT_FALSE(view.ShowPageMarkers());
  EXPECT_FALSE(ReadRegBool(kRegOptions, "Show Page Markers", true));
  ASSERT_TRUE(view.ShowDocument(path));
  // This has to be a copy, or the later comparison could be of the string with itself.
  const std::string before = view.Document().LoadedHtml();
  options.TogglePageMarkers();
  EXPECT_TRUE(view.ShowPageMarkers());
  EXPECT_EQ(view.Document().LoadedHtml(), before);  // what is on screen stays as it was
  EXPECT_EQ(before.find("class=pg"), std::string::npos);
}

TEST_F(DisplayOptions, StoredChoicesAreReadAndAppliedAtStart) {
  // Size and font lie directly under the root key, the other three choices under the options key.
  WriteRegInteger(kRegOptions, "Display Style", 3);
  WriteRegInteger(kRegRoot, "Display Size", 5);
  WriteRegString(kRegRoot, "Display Font", "DejaVu Sans");
  WriteRegBool(kRegOptions, "High Contrast", true);
  WriteRegBool(kRegOptions, "Show Page Markers", false);
  options.Load();
  options.ApplyAtStart();
  EXPECT_EQ(view.StyleOptions().hitStyle, "font-weight: bold; background-color:white;");
  EXPECT_EQ(view.StyleOptions().textSize, 5);
  EXPECT_EQ(view.StyleOptions().fontFamily, "DejaVu Sans");
  EXPECT_EQ(view.StyleOptions().color, 0x000080u);
  EXPECT_FALSE(view.ShowPageMarkers());
}
