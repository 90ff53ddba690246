/*
 * Checks the tray label's style table, spoken text and drawn image for calls and dictation. The
 * drawing tests render an image and pass it to count(), which sorts its pixels into symbol, dot
 * and everything else. They compare those counts with loose bounds instead of a reference picture,
 * so small differences in rendering do not matter. Tests that draw call application() first,
 * because rendering and the tray icon need a running Qt application.
 */
#include "ui/AudioMenuBarLabel.h"

#include <gtest/gtest.h>

#include <QSystemTrayIcon>

#include "UiTestSupport.h"

namespace tovrin::ui {
namespace {

using Product = AudioMenuBarLabel::Product;

const QColor kGrey(0x8E, 0x8E, 0x93);
const QColor kRed(0xFF, 0x3B, 0x30);
const QColor kBlue(0x00, 0x7A, 0xFF);

// Solid pixels are counted by region; the soft, partly transparent edges of the symbol and the dot
// go uncounted.
struct Pixels {
  int symbol = 0;      // opaque pixels inside the symbol's 17 by 16 rectangle
  int offColour = 0;   // of those, pixels not in the expected colour
  int dot = 0;         // opaque pixels of the expected red inside the dot's square
  int outside = 0;     // pixels that are not transparent anywhere else
};

// Allows a difference of up to 3 per channel, so a red value of 142 accepts 139 to 145. Alpha is
// not compared, which is why count() tests it separately.
bool near(QColor a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
         std::abs(a.blue() - b.blue()) <= 3;
}

// The rectangles are in points, so the image must have one pixel per point. The symbol covers x 1
// to 17 and the dot x 22 to 27; on the 19 wide canvas the dot's square lies beyond the edge and
// its count stays 0.
Pixels count(const QImage& image, const QColor& symbolColour) {
  Pixels result;
  const QRect symbolArea(1, 1, 17, 16);
  const QRect dotArea(22, 6, 6, 6);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (symbolArea.contains(x, y)) {
        if (pixel.alpha() == 255) {
          ++result.symbol;
          if (!near(pixel, symbolColour)) ++result.offColour;
        }
      } else if (dotArea.contains(x, y)) {
        if (pixel.alpha() == 255 && near(pixel, kRed)) ++result.dot;
      } else if (pixel.alpha() != 0) {
        ++result.outside;
      }
    }
  }
  return result;
}

// Muted wins over active for both products and gives the red slashed microphone. Only an active,
// unmuted call has the dot, and with it the wider canvas of 29 instead of 19.
TEST(AudioMenuBarLabel, PicksSymbolColourWidthAndDotFromTheTable) {
  const struct {
    Product product;
    bool active;
    bool muted;
    const char* symbol;
    QColor colour;
    int width;
    bool dot;
  } cases[] = {
      {Product::calls, true, false, "waveform", kGrey, 29, true},
      {Product::calls, true, true, "mic.slash.fill", kRed, 19, false},
      {Product::calls, false, false, "waveform", kGrey, 19, false},
      {Product::calls, false, true, "mic.slash.fill", kRed, 19, false},
      {Product::dictation, true, false, "mic.fill", kBlue, 19, false},
      {Product::dictation, true, true, "mic.slash.fill", kRed, 19, false},
      {Product::dictation, false, false, "mic.fill", kGrey, 19, false},
      {Product::dictation, false, true, "mic.slash.fill", kRed, 19, false},
  };
  for (const auto& c : cases) {
    const auto style = AudioMenuBarLabel::styleFor(c.product, c.active, c.muted);
    const auto name = ::testing::Message() << static_cast<int>(c.product) << c.active << c.muted;
    EXPECT_EQ(style.symbol, c.symbol) << name;
    EXPECT_EQ(style.colour.light, c.colour) << name;
    EXPECT_EQ(style.width, c.width) << name;
    EXPECT_EQ(style.dot, c.dot) << name;
  }
}

TEST(AudioMenuBarLabel, SaysWhatItShows) {
  const struct {
    Product product;
    bool active;
    bool muted;
    const char* label;
  } cases[] = {
      {Product::calls, true, false, "Tovrin Calls, active"},
      {Product::calls, false, false, "Tovrin Calls, idle"},
      {Product::calls, true, true, "Tovrin Calls, microphone muted"},
      {Product::dictation, false, true, "Tovrin Dictation, microphone muted"},
      {Product::dictation, true, false, "Tovrin Dictation, active"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AudioMenuBarLabel(c.product, c.active, c.muted).accessibilityLabel(), c.label);
  }
}

TEST(AudioMenuBarLabel, AnActiveCallShowsAGreyWaveformAndARedDot) {
  tovrin::testing::application();
  const QImage image = AudioMenuBarLabel::statusImage(Product::calls, true, false);
  ASSERT_EQ(image.size(), QSize(29, 18));
  const Pixels pixels = count(image, kGrey);
  // A low bound that proves something was drawn, without fixing the exact shape.
  EXPECT_GT(pixels.symbol, 20);
  EXPECT_EQ(pixels.offColour, 0);
  // A circle 6 wide covers about 28 pixels, and those on its rim are only partly filled, so 16
  // solid ones are enough.
  EXPECT_GE(pixels.dot, 16) << "a filled circle of 6 points";
  EXPECT_EQ(pixels.outside, 0);
  // The middle of the dot's square, which starts at (22, 6) and is 6 wide.
  EXPECT_TRUE(near(image.pixelColor(25, 9), kRed));
  EXPECT_EQ(image.pixelColor(20, 9).alpha(), 0) << "a gap between symbol and dot";
}

TEST(AudioMenuBarLabel, MutedDictationShowsARedSlashedMicrophoneOnTheNarrowCanvas) {
  tovrin::testing::application();
  const QImage image = AudioMenuBarLabel::statusImage(Product::dictation, false, true);
  ASSERT_EQ(image.size(), QSize(19, 18));
  const Pixels pixels = count(image, kRed);
  EXPECT_GT(pixels.symbol, 20);
  EXPECT_EQ(pixels.offColour, 0);
  EXPECT_EQ(pixels.outside, 0);

  const Pixels unmuted = count(AudioMenuBarLabel::statusImage(Product::dictation, false, false), kGrey);
  EXPECT_EQ(unmuted.offColour, 0);
  // Both images hold a microphone, so the differing count is what shows that the slashed one was
  // used.
  EXPECT_NE(unmuted.symbol, pixels.symbol) << "another symbol";
}

TEST(AudioMenuBarLabel, DrawsAtTwicePixelsPerPoint) {
  tovrin::testing::application();
  const QImage image = AudioMenuBarLabel::statusImage(Product::calls, true, false, 2);
  EXPECT_EQ(image.size(), QSize(58, 36));
  // The dot's centre (25, 9) doubled. count() does not fit here, as its rectangles assume one
  // pixel per point.
  EXPECT_TRUE(near(image.pixelColor(50, 18), kRed));
}

TEST(AudioMenuBarLabel, AnUnknownSymbolLeavesOnlyTheDot) {
  tovrin::testing::application();
  // The style is given directly, past styleFor(), because the table has no row with a missing
  // symbol. The canvas and dot must still be drawn.
  const QImage image = AudioMenuBarLabel::render({"no.such.symbol", {kGrey, kGrey}, 29, true});
  const Pixels pixels = count(image, kGrey);
  EXPECT_EQ(pixels.symbol, 0);
  EXPECT_GE(pixels.dot, 16);
  EXPECT_EQ(pixels.outside, 0);
}

TEST(AudioMenuBarLabel, GivesATrayIconItsImageAndSpokenLabel) {
  tovrin::testing::application();
  QSystemTrayIcon tray;
  AudioMenuBarLabel(Product::dictation, true, false).apply(tray);
  EXPECT_EQ(tray.toolTip(), "Tovrin Dictation, active");
  const QImage shown = tray.icon().pixmap(QSize(19, 18)).toImage();
  // Converted to a plain 32-bit format with alpha, since the format that comes back from a pixmap
  // depends on the platform.
  EXPECT_EQ(count(shown.convertToFormat(QImage::Format_ARGB32), kBlue).offColour, 0);
  EXPECT_GT(count(shown.convertToFormat(QImage::Format_ARGB32), kBlue).symbol, 20);
}

}  // namespace
}  // namespace tovrin::ui
