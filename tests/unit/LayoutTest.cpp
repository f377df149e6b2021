#include <gtest/gtest.h>

#include "Dpi.h"
#include "Forms.h"

using namespace ClassLib;

struct ScaleCase {
  int length;
  UINT dpi;
  int expected;
};

TEST(ScaleDesignLength, RoundsHalvesAwayFromZero) {
  const ScaleCase cases[] = {
      {423, 144, 635}, {301, 144, 452},  // client area at 150 %
      {49, 144, 74},   {-27, 144, -41},  // x.5 up, and away from zero when negative
      {-13, 144, -20}, {1, 144, 2},      {-1, 144, -2},
      {5, 120, 6},     {-5, 120, -6},    // 6.25: down to the nearest
      {7, 120, 9},                       // 8.75: up to the nearest
      {423, 96, 423},  {-11, 96, -11},   // the design DPI changes nothing
      {300, 192, 600}, {0, 144, 0},
  };
  for (const ScaleCase& c : cases) {
    EXPECT_EQ(ScaleDesignLength(c.length, c.dpi), c.expected) << c.length << " at " << c.dpi;
  }
}

TEST(ScaleDesignRect, SizesAreDifferencesOfScaledEdges) {
  // At 144 DPI, 49 + 201 = 250: edges 73.5 -> 74 and 375, so the width is 301, not 302 (201 * 1.5 = 301.5).
  const RECT panel = ScaleDesignRect(49, 176, 201, 64, 144);
  EXPECT_EQ(panel.left, 74);
  EXPECT_EQ(panel.top, 264);
  EXPECT_EQ(panel.right - panel.left, 301);
  EXPECT_EQ(panel.bottom - panel.top, 96);
  const RECT caption = ScaleDesignRect(49, 232, 201, 24, 144);
  EXPECT_EQ(caption.top, 348);
  EXPECT_EQ(caption.bottom - caption.top, 36);
}

TEST(EffectiveScalingDpi, UnreadableOrImplausibleDpiMeansNoScaling) {
  EXPECT_EQ(EffectiveScalingDpi(0), DesignDpi);
  EXPECT_EQ(EffectiveScalingDpi(29), DesignDpi);
  EXPECT_EQ(EffectiveScalingDpi(30), 30u);
  EXPECT_EQ(EffectiveScalingDpi(144), 144u);
}

struct PlacementCase {
  const char* what;
  int screen, window, virtualOrigin, expected;
};

TEST(CentredPosition, CentresOnThePrimaryDisplayButNotBeforeTheVirtualDesktop) {
  const PlacementCase cases[] = {
      {"1920 wide", 1920, 423, 0, 748},
      {"1080 high", 1080, 301, 0, 389},
      {"odd leftover rounds down", 1921, 423, 0, 749},
      {"narrower than the window, one display: left edge on the screen's", 400, 423, 0, 0},
      {"as wide as the window", 423, 423, 0, 0},
      {"narrower, a monitor further left: may go negative, toward zero", 420, 423, -1280, -1},
      {"much narrower, a monitor further left", 200, 635, -1280, -217},
      {"no room even on the virtual desktop", 200, 635, -100, -100},
  };
  for (const PlacementCase& c : cases) {
    EXPECT_EQ(CentredPosition(c.screen, c.window, c.virtualOrigin), c.expected) << c.what;
  }
}
