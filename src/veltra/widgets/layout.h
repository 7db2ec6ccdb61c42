#pragma once
// Placement arithmetic of the main window's areas, in pixels.
#include <QLayout>
#include <QRect>
#include <QSize>

// The layout with its items against each other and against its widget's edges.
template <class TLayout>
TLayout* WithoutGaps(TLayout* layout) {
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

// The narrowest the search panel may be made with the splitter.
int SearchPanelMinimum(int libraryLabelLeft, int libraryLabelWidth, int closeButtonWidth,
                       int panelBorderWidth);

// Button bar: the show-search-panel button and its label, the previous and next hit
// buttons, the hit counter and the purchase button with its label.
struct TButtonBarInput {
  int barWidth = 0;
  int barHeight = 0;
  bool showButtonVisible = false;
  QSize showButton, showLabel, previousButton, nextButton, hitCounter, purchaseButton,
      purchaseLabel;
};
struct TButtonBarLayout {
  QRect showButton, showLabel, previousButton, nextButton, hitCounter, purchaseButton,
      purchaseLabel;
};
TButtonBarLayout LayOutButtonBar(const TButtonBarInput& in);

// Search box row: search button centred at the right, search box filling the rest.
struct TSearchRowLayout {
  QRect searchBox, searchButton;
  int rowHeight = 0;
};
TSearchRowLayout LayOutSearchRow(int rowWidth, QSize searchBox, QSize searchButton);

// Search panel header: the close button square at the right, the library label at the left.
struct THeaderLayout {
  QRect closeButton;
  int libraryLabelLeft = 3;
};
THeaderLayout LayOutHeader(int headerWidth, int headerHeight);
