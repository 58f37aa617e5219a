// The wizard's painting primitives and links on the headless framebuffer.
#include <gtest/gtest.h>

#include "headless_ui.h"
#include "paint.h"

namespace tvk::wizard {
namespace {

using namespace tvk::ui;
using headless::HeadlessUi;
using headless::Image;

constexpr COLORREF kBlue = rgb(0, 0, 255);

// A window of `w` x `h` pixels at screen (10, 20), filled blue, with a fresh
// device context on it.
class Canvas : public ::testing::Test {
 protected:
  void SetUp() override {
    setUi(&ui_);
    window_ = ui_.createWindow({10, 20, 10 + kW, 20 + kH}, nullptr);
    dc_ = ui_.getDC(window_);
    Hgdiobj brush = ui_.createSolidBrush(kBlue);
    Hgdiobj old = ui_.selectObject(dc_, brush);
    ui_.patBlt(dc_, 0, 0, kW, kH, PATCOPY);
    ui_.selectObject(dc_, old);
    ui_.deleteObject(brush);
  }
  void TearDown() override {
    ui_.releaseDC(window_, dc_);
    ui_.destroyWindow(window_);
    setUi(nullptr);
  }
  Image pixels() { return ui_.framebuffer(window_); }

  static constexpr int kW = 100;
  static constexpr int kH = 200;
  HeadlessUi ui_{headless::Options{}};
  Hwnd window_ = nullptr;
  Hdc dc_ = nullptr;
};

TEST_F(Canvas, GradientRunsFromTopColourToBottomColourOverTheBand) {
  // Band: screen rows 20 to 220 (L = 200); clip: the window.
  fillGradient(dc_, 20, 220, 10, 20, 110, 220);
  const Image img = pixels();
  const struct {
    int row;
    COLORREF expected;
  } rows[] = {
      {0, rgb(58, 110, 195)},                                          // k = 0
      {100, rgb(58 - 4000 / 200, 110 - 8200 / 200, 195 - 11900 / 200)},  // 38, 69, 136
      {199, rgb(58 - 7960 / 200, 110 - 16318 / 200, 195 - 23681 / 200)},  // 19, 29, 77
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.row);
    EXPECT_EQ(img.at(0, r.row), r.expected);
    EXPECT_EQ(img.at(kW - 1, r.row), r.expected);
  }
  EXPECT_EQ(img.at(5, 100), rgb(38, 69, 136));
}

TEST_F(Canvas, GradientBandIsSharedByWindowsWithTheirOwnClip) {
  // The band is the outer window's extent; this window's clip starts 50
  // rows into it, so its top row has the colour of k = 50.
  fillGradient(dc_, -30, 170, 10, 20, 110, 170);
  const Image img = pixels();
  EXPECT_EQ(img.at(0, 0), rgb(58 - 2000 / 200, 110 - 4100 / 200, 195 - 5950 / 200));
  // Rows after the band's end keep what was there.
  EXPECT_EQ(img.at(0, 150), kBlue);
}

TEST_F(Canvas, GradientOfZeroOrNegativeHeightPaintsNothing) {
  for (int bottom : {20, 19, -100}) {
    fillGradient(dc_, 20, bottom, 10, 20, 110, 220);
    const Image img = pixels();
    for (int y = 0; y < kH; y += 13) EXPECT_EQ(img.at(50, y), kBlue) << bottom << " row " << y;
  }
}

TEST_F(Canvas, OutlineIsHollowOrFilledWithRightAndBottomExcluded) {
  drawOutline(dc_, {10, 10, 30, 20}, false);
  drawOutline(dc_, {40, 10, 60, 20}, true);
  const Image img = pixels();
  const COLORREF white = rgb(255, 255, 255);
  // Hollow: the border is white, the inside keeps its colour.
  EXPECT_EQ(img.at(10, 15), white);
  EXPECT_EQ(img.at(29, 15), white);
  EXPECT_EQ(img.at(20, 10), white);
  EXPECT_EQ(img.at(20, 19), white);
  EXPECT_EQ(img.at(20, 15), kBlue);
  EXPECT_EQ(img.at(30, 15), kBlue);
  EXPECT_EQ(img.at(20, 20), kBlue);
  // Filled: everything from (40, 10) to (59, 19) is white.
  EXPECT_EQ(img.at(50, 15), white);
  EXPECT_EQ(img.at(59, 19), white);
  EXPECT_EQ(img.at(60, 15), kBlue);
  EXPECT_EQ(img.at(50, 20), kBlue);
}

TEST_F(Canvas, PictureShadowLiesRightOfAndBelowThePicture) {
  drawPictureShadow(dc_, {10, 10, 40, 40});
  const Image img = pixels();
  // Pen of width 2 around (12, 13)-(42, 42): black from x 11 to 41, y 12 to 41.
  EXPECT_EQ(img.at(41, 25), 0u);
  EXPECT_EQ(img.at(25, 41), 0u);
  EXPECT_EQ(img.at(25, 25), 0u);  // filled with the black brush
  EXPECT_EQ(img.at(42, 25), kBlue);
  EXPECT_EQ(img.at(25, 42), kBlue);
  EXPECT_EQ(img.at(10, 11), kBlue);
}

TEST_F(Canvas, ShadowIsOffsetByAnEighthOfTheCharacterHeightAndStateIsRestored) {
  TextMetric tm;
  ASSERT_TRUE(ui_.getTextMetrics(dc_, &tm));
  ASSERT_EQ(tm.height, kBaseUnitY);
  const int offset = tm.height / 8;

  // The glyph's coverage alone: white text on black, on a second canvas.
  Hwnd plain = ui_.createWindow({10, 20, 10 + kW, 20 + kH}, nullptr);
  Hdc plainDc = ui_.getDC(plain);
  ui_.selectObject(plainDc, ui_.getStockObject(BLACK_BRUSH));
  ui_.patBlt(plainDc, 0, 0, kW, kH, PATCOPY);
  drawShadowText(plainDc, "HEH", {10, 10, 90, 40}, 1, false, 0);
  const Image glyphs = ui_.framebuffer(plain);
  ui_.releaseDC(plain, plainDc);
  ui_.destroyWindow(plain);

  drawShadowText(dc_, "HEH", {10, 10, 90, 40}, 3, true, 0);
  const Image shadowed = pixels();
  int solid = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      if (red(glyphs.at(x, y)) < 200) continue;  // mostly covered pixels of the glyphs
      ++solid;
      // Under the text lies its shadow: black, or red where the text covers
      // it; nowhere the blue background.
      const COLORREF under = shadowed.at(x + offset, y + offset);
      EXPECT_LE(green(under), 60u) << x << "," << y;
      EXPECT_LE(blue(under), 60u) << x << "," << y;
      EXPECT_GE(red(shadowed.at(x, y)), 200u) << x << "," << y;
    }
  EXPECT_GT(solid, 20);
  // The context's text colour and background mode are as before.
  EXPECT_EQ(ui_.setTextColor(dc_, 0), 0u);
  EXPECT_EQ(ui_.setBkMode(dc_, OPAQUE), OPAQUE);
}

TEST(TextColours, ByIndex) {
  EXPECT_EQ(textColor(1), rgb(255, 255, 255));
  EXPECT_EQ(textColor(2), rgb(255, 255, 0));
  EXPECT_EQ(textColor(3), rgb(255, 0, 0));
  EXPECT_EQ(textColor(4), rgb(0, 255, 0));
  EXPECT_EQ(textColor(0), rgb(0, 0, 0));
  EXPECT_EQ(textColor(7), rgb(0, 0, 0));
}

TEST(Links, EdgesAreInclusiveAndInactiveLinksAreNeverHit) {
  WizardLink links[2];
  links[0].hit = {10, 20, 30, 40};
  links[0].active = false;
  links[1].hit = {10, 20, 30, 40};
  links[1].active = true;
  const struct {
    int x, y;
    bool inside;
  } cases[] = {{10, 20, true},  {30, 40, true},  {30, 20, true},  {10, 40, true},
               {20, 30, true},  {31, 40, false}, {30, 41, false}, {9, 30, false},
               {20, 19, false}, {500, 500, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(linkContains(links[1], c.x, c.y), c.inside);
    const WizardLink* hit = hitLink(links, 2, makeLParam(c.x, c.y));
    EXPECT_EQ(hit, c.inside ? &links[1] : nullptr);
  }
  // Only the inactive one: nothing is hit.
  EXPECT_EQ(hitLink(links, 1, makeLParam(20, 30)), nullptr);
}

TEST(DialogUnits, ConvertWithTheBaseUnitsOfTheDialogFonts) {
  const Rect page = dialogUnitsToPixels({0, 0, 345, 200});
  EXPECT_EQ(page.right, 518);  // 345 * 6 / 4 = 517.5, rounded
  EXPECT_EQ(page.bottom, 325);
  const Rect picture = dialogUnitsToPixels({7, 7, 92, 152});
  EXPECT_EQ(picture.left, 11);
  EXPECT_EQ(picture.top, 11);
  EXPECT_EQ(picture.right, 138);
  EXPECT_EQ(picture.bottom, 247);
}

}  // namespace
}  // namespace tvk::wizard
