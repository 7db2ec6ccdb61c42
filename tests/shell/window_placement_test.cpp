#include <gtest/gtest.h>

#include "veltra/shell/window_placement.h"

namespace {

const QSize kMinimum(656, 420);
const QRect kLaptop(0, 0, 1280, 800);
const QRect kNetbook(0, 0, 1024, 600);
const QRect kSecond(1280, 0, 1920, 1080);

TEST(WindowPlacement, FirstStartCentresThreeQuartersOfTheScreenWithinItsBounds) {
  struct Case {
    QRect screen;
    QSize minimum;
    QRect expected;
  } cases[] = {
      {kLaptop, kMinimum, QRect(160, 100, 960, 600)},
      {kNetbook, kMinimum, QRect(128, 75, 768, 450)},
      // A panel above the free area: the window is centred in what is left.
      {QRect(0, 32, 1920, 1048), kMinimum, QRect(240, 163, 1440, 786)},
      // Three quarters would be less than readable: the minimum, centred.
      {QRect(0, 0, 800, 600), kMinimum, QRect(72, 75, 656, 450)},
      // A screen smaller than the minimum: the minimum is cut to it, never larger.
      {QRect(0, 0, 600, 400), QSize(600, 400), QRect(0, 0, 600, 400)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FitWindowPlacement(std::nullopt, {c.screen}, c.minimum), c.expected)
        << c.screen.width();
}

TEST(WindowPlacement, AStoredPlacementIsKeptOrBroughtBackOntoAScreen) {
  struct Case {
    QRect stored;
    QList<QRect> screens;
    QRect expected;
  } cases[] = {
      {QRect(100, 120, 700, 460), {kLaptop}, QRect(100, 120, 700, 460)},
      // Its bottom with the progress line off a small screen: moved up.
      {QRect(0, 40, 900, 600), {kNetbook}, QRect(0, 0, 900, 600)},
      // Larger than the screen it is on: cut to it.
      {QRect(0, 0, 1600, 1000), {kNetbook}, QRect(0, 0, 1024, 600)},
      // On a second screen that is still there: left where it was.
      {QRect(1500, 100, 1000, 700), {kLaptop, kSecond}, QRect(1500, 100, 1000, 700)},
      // On a second screen that is gone: onto the one there is.
      {QRect(1500, 100, 1000, 700), {kLaptop}, QRect(280, 100, 1000, 700)},
      // Left of every screen.
      {QRect(-900, -50, 700, 460), {kLaptop}, QRect(0, 0, 700, 460)},
      // Smaller than readable: the minimum.
      {QRect(10, 10, 300, 200), {kLaptop}, QRect(10, 10, 656, 420)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FitWindowPlacement(c.stored, c.screens, kMinimum), c.expected) << c.stored.x();
}

TEST(WindowPlacement, TheSearchPanelStartsAtAThirdOfTheWindow) {
  EXPECT_EQ(DefaultSearchPanelWidth(960), 320);
  EXPECT_EQ(DefaultSearchPanelWidth(1440), 480);
}

}  // namespace
