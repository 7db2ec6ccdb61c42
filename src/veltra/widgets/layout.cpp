/*
 * Turns measured sizes into rectangles without touching a widget; the results depend on the
 * arguments alone, so changed sizes need a new call. The button bar is built from both ends: the
 * show and hit controls chain rightwards, while the purchase pair is placed back from the right
 * edge.
 */
#include "veltra/widgets/layout.h"

int SearchPanelMinimum(int libraryLabelLeft, int libraryLabelWidth, int closeButtonWidth,
                       int panelBorderWidth) {
  // A label 80 wide at 3, a close button of 22 and a border of 1 give 3 + 80 + 44 + 2 + 10 = 139.
  return libraryLabelLeft + libraryLabelWidth + 2 * closeButtonWidth + 2 * panelBorderWidth + 10;
}

namespace {

// Vertically centred in the bar, lifted by `lift` pixels.
int CentredTop(int barHeight, int height, int lift = 0) {
  return (barHeight - height) / 2 - lift;
}

}  // namespace

TButtonBarLayout LayOutButtonBar(const TButtonBarInput& in) {
  TButtonBarLayout out;
  out.showButton = QRect(QPoint(5, 1), in.showButton);
  out.showLabel =
      QRect(QPoint(out.showButton.right() + 1 + 5, CentredTop(in.barHeight, in.showLabel.height())),
            in.showLabel);
  // QRect::right() is the last pixel inside, so the + 1 finds the first free one. With the show
  // button hidden, the hit controls move up to its place at 5.
  const int previousLeft = in.showButtonVisible ? out.showLabel.right() + 1 + 35 : 5;
  out.previousButton =
      QRect(QPoint(previousLeft, CentredTop(in.barHeight, in.previousButton.height())),
            in.previousButton);
  out.nextButton = QRect(
      QPoint(out.previousButton.right() + 1 + 20, CentredTop(in.barHeight, in.nextButton.height())),
      in.nextButton);
  out.hitCounter = QRect(
      QPoint(out.nextButton.right() + 1 + 20, CentredTop(in.barHeight, in.hitCounter.height(), 2)),
      in.hitCounter);
  out.purchaseButton = QRect(QPoint(in.barWidth - 5 - in.purchaseButton.width(),
                                    CentredTop(in.barHeight, in.purchaseButton.height())),
                             in.purchaseButton);
  out.purchaseLabel = QRect(QPoint(out.purchaseButton.left() - 5 - in.purchaseLabel.width(),
                                   CentredTop(in.barHeight, in.purchaseLabel.height())),
                            in.purchaseLabel);
  return out;
}

TSearchRowLayout LayOutSearchRow(int rowWidth, QSize searchBox, QSize searchButton) {
  TSearchRowLayout out;
  out.rowHeight = searchBox.height() + 2;
  out.searchButton = QRect(
      QPoint(rowWidth - 5 - searchButton.width(), (out.rowHeight - searchButton.height()) / 2),
      searchButton);
  // In a row of 200 with a button 20 wide, the button starts at 175 and the box gets 168; a very
  // narrow row gives width 0, not a negative one.
  out.searchBox = QRect(0, 0, qMax(0, out.searchButton.left() - 7), searchBox.height());
  return out;
}

THeaderLayout LayOutHeader(int headerWidth, int headerHeight) {
  THeaderLayout out;
  // A header 26 high gives a side of 22, which from top 4 reaches the bottom edge exactly.
  const int side = qMax(0, headerHeight - 4);
  out.closeButton = QRect(headerWidth - 4 - side, 4, side, side);
  return out;
}
