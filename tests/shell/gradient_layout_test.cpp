/*
 * Checks the geometry, colour and key-mapping functions that the window relies on, by calling them
 * directly with fixed numbers and comparing the results, so no widget is created. The gradient
 * tests compare computed lines and colours with each other and with the pixels painted into an
 * in-memory image. The layout tests rebuild each position from sizes and gaps, and the keyboard
 * tests run tables of cases through one function each.
 */
#include <gtest/gtest.h>

#include "veltra/shell/keyboard.h"
#include "veltra/widgets/gradient_panel.h"
#include "veltra/widgets/layout.h"

TEST(GradientPanel, A255PixelGradientIsDrawnWithTwoPixelLines) {
  TGradientSpec spec;
  spec.startColor = QColor(0, 100, 200);
  spec.endColor = QColor(255, 255, 255);
  spec.middle = 50;
  const auto lines = GradientLines(255, spec);
  ASSERT_EQ(lines.size(), 128u);  // 0, 2, ..., 254
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].position, static_cast<int>(2 * i));
    EXPECT_EQ(lines[i].width, 2);
  }
  EXPECT_EQ(lines.front().color, spec.startColor);
  // Half-way at the middle: 127.5 is where t reaches 0.5.
  EXPECT_EQ(GradientColorAt(128, 255, spec), QColor(128, 178, 228));
  EXPECT_EQ(GradientColorAt(255, 255, spec), spec.endColor);

  QImage image(255, 10, QImage::Format_RGB32);
  PaintGradient(image, spec);
  // A line covers its own two columns and nothing of its neighbour.
  for (int x : {0, 100, 200, 252}) {
    EXPECT_EQ(image.pixelColor(x, 5), image.pixelColor(x + 1, 5)) << x;
    // The samples are even, so x and x + 1 share a line and x + 2 begins the next. 252 is the last
    // usable one, as its neighbour 254 is the last column.
    EXPECT_NE(image.pixelColor(x + 1, 5), image.pixelColor(x + 2, 5)) << x;
  }
}

TEST(GradientPanel, WiderPanelsUseWiderLinesAndTheMiddleShiftsTheHalfWay) {
  TGradientSpec spec;
  spec.startColor = QColor(192, 192, 240);
  spec.endColor = Qt::white;
  // 20 % of 600 is pixel 120. Half-way between 192 and 255 is 223.5, expected as 224, and between
  // 240 and 255 it is 247.5, expected as 248.
  spec.middle = 20;
  const auto lines = GradientLines(600, spec);
  EXPECT_EQ(lines.front().width, 3);
  // Positions run up to the size itself, so the last line starts one past the last column, 599.
  EXPECT_EQ(lines.back().position, 600);
  // With the middle at 20 % the colour is half-way at 120 pixels, not 300.
  EXPECT_EQ(GradientColorAt(120, 600, spec), QColor(224, 224, 248));
  spec.gradient = gtVertical;
  QImage image(40, 255, QImage::Format_RGB32);
  PaintGradient(image, spec);
  EXPECT_EQ(image.pixelColor(0, 0), spec.startColor);
  EXPECT_EQ(image.pixelColor(39, 0), spec.startColor);  // rows, not columns, vary
  // The end colour belongs to position 255, one past the last row, so row 254 is compared with the
  // colour function instead.
  EXPECT_EQ(image.pixelColor(20, 254), GradientColorAt(254, 255, spec));
}

TEST(GradientPanel, NoGradientNoBordersIsPlainAndBordersAreOnePixelLines) {
  TGradientSpec spec;
  spec.gradient = gtNone;
  spec.panelColor = Qt::white;
  // A new QImage has undefined pixels, so the plain case passes only if the whole area is filled.
  QImage image(30, 20, QImage::Format_RGB32);
  PaintGradient(image, spec);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(image.pixelColor(x, y), QColor(Qt::white));

  spec.borderSides = bsTop | bsRight;
  spec.borderColor = QColor(206, 204, 255);
  PaintGradient(image, spec);
  EXPECT_EQ(image.pixelColor(10, 0), spec.borderColor);
  EXPECT_EQ(image.pixelColor(29, 10), spec.borderColor);
  // Row 1 is still white, which proves that the top border is one pixel thick.
  EXPECT_EQ(image.pixelColor(10, 1), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(10, 19), QColor(Qt::white));  // no bottom border
  EXPECT_EQ(image.pixelColor(0, 10), QColor(Qt::white));   // no left border
}

TEST(Layout, SearchPanelMinimumAndHeader) {
  EXPECT_EQ(SearchPanelMinimum(3, 100, 21, 0), 3 + 100 + 42 + 0 + 10);
  // The last argument counts twice: 155 with 0 becomes 155 + 2 * 2 = 159.
  EXPECT_EQ(SearchPanelMinimum(3, 100, 21, 2), 159);
  const THeaderLayout h = LayOutHeader(250, 25);
  EXPECT_EQ(h.closeButton, QRect(250 - 4 - 21, 4, 21, 21));
}

TEST(Layout, ButtonBarMovesThePreviousButtonWithTheShowButton) {
  TButtonBarInput in;
  in.barWidth = 900;
  in.barHeight = 32;
  in.showButton = QSize(26, 26);
  in.showLabel = QSize(90, 16);
  in.previousButton = in.nextButton = QSize(26, 26);
  in.hitCounter = QSize(60, 16);
  in.purchaseButton = QSize(26, 26);
  in.purchaseLabel = QSize(120, 16);

  in.showButtonVisible = true;
  TButtonBarLayout l = LayOutButtonBar(in);
  // Centring 26 in 32 gives 3, and the bar lifts its items by 2, hence 1. The hit counter below
  // follows the same rule: 8 - 2 = 6.
  EXPECT_EQ(l.showButton.topLeft(), QPoint(5, 1));
  EXPECT_EQ(l.showLabel.left(), 5 + 26 + 5);
  // QRect::right() is the last column inside, so right() + 1 is the first free one. The label
  // covers 36 to 125, which puts this button at 126 + 35 = 161.
  EXPECT_EQ(l.previousButton.left(), l.showLabel.right() + 1 + 35);
  EXPECT_EQ(l.nextButton.left(), l.previousButton.right() + 1 + 20);
  EXPECT_EQ(l.hitCounter.left(), l.nextButton.right() + 1 + 20);
  EXPECT_EQ(l.hitCounter.top(), (32 - 16) / 2 - 2);
  // The purchase pair is placed from the right edge: the button starts at 869 and its label ends
  // before 864.
  EXPECT_EQ(l.purchaseButton.right() + 1, 900 - 5);
  EXPECT_EQ(l.purchaseLabel.right() + 1, l.purchaseButton.left() - 5);

  in.showButtonVisible = false;
  l = LayOutButtonBar(in);
  // Without the show button its label takes no room either, and the previous button falls back to
  // the left margin.
  EXPECT_EQ(l.previousButton.left(), 5);
}

TEST(Layout, SearchRowPutsTheButtonAtTheRight) {
  const TSearchRowLayout r = LayOutSearchRow(240, QSize(0, 24), QSize(26, 26));
  EXPECT_EQ(r.rowHeight, 26);
  EXPECT_EQ(r.searchButton.right() + 1, 240 - 5);
  EXPECT_EQ(r.searchButton.top(), 0);
  // The box gets what the button leaves: 240 - 5 - 26 = 209 for the button's left edge, then 209 -
  // 7 = 202.
  EXPECT_EQ(r.searchBox.width(), r.searchButton.left() - 7);
}

TEST(Keyboard, TableOfKeys) {
  struct TCase {
    int key;
    Qt::KeyboardModifiers modifiers;
    // Matters for Backspace, which steps back in the viewer or tree but must stay an editing key
    // in a text box.
    bool viewerOrTree;
    TKeyCommand command;
    // Separate from the command: Print, Execute and Help give a command and still leave the key
    // unconsumed.
    bool consumed;
  };
  const TCase cases[] = {
      {Qt::Key_Escape, Qt::NoModifier, false, TKeyCommand::Cancel, true},
      {Qt::Key_Backspace, Qt::NoModifier, true, TKeyCommand::PreviousHit, true},
      {Qt::Key_Backspace, Qt::NoModifier, false, TKeyCommand::None, false},  // edits the box
      {Qt::Key_Left, Qt::ShiftModifier, false, TKeyCommand::PreviousHit, true},
      {Qt::Key_Left, Qt::ControlModifier, true, TKeyCommand::PreviousHit, true},
      {Qt::Key_Right, Qt::ShiftModifier, false, TKeyCommand::NextHit, true},
      {Qt::Key_Right, Qt::ControlModifier, false, TKeyCommand::NextHit, true},
      {Qt::Key_Right, Qt::NoModifier, false, TKeyCommand::None, false},
      {Qt::Key_Print, Qt::NoModifier, false, TKeyCommand::PrintSelection, false},
      {Qt::Key_Execute, Qt::NoModifier, false, TKeyCommand::NewWindow, false},
      {Qt::Key_Help, Qt::NoModifier, false, TKeyCommand::Help, false},
      {Qt::Key_A, Qt::ControlModifier, false, TKeyCommand::None, false},
  };
  for (const TCase& c : cases) {
    const TKeyAction a = MainFormKeyAction(c.key, c.modifiers, c.viewerOrTree);
    EXPECT_EQ(a.command, c.command) << c.key;
    EXPECT_EQ(a.consumed, c.consumed) << c.key;
  }
}

TEST(Keyboard, MenuTitlesGetDistinctAltLetters) {
  struct TCase {
    QStringList titles, expected;
  };
  // Letters brought along are reserved before others are handed out. So "File" skips F, which
  // "&Find" holds further on, and takes i, which leaves x for "Fix". Otherwise the first free
  // letter wins, regardless of case.
  const TCase cases[] = {
      // A title that brings its own letter keeps it and reserves it.
      {{"File", "&Find", "Fix"}, {"F&ile", "&Find", "Fi&x"}},
      {{"Файл", "Фото"}, {"&Файл", "Ф&ото"}},
      // No letter left: the text stays as it is, its ampersand shown as one.
      {{"ab", "ba", "b & a"}, {"&ab", "&ba", "b && a"}},
      {{"R&&D", "Rules"}, {"&R&&D", "R&ules"}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(WithMnemonics(c.titles).join('|').toStdString(), c.expected.join('|').toStdString());
}
