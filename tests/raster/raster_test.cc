// SPDX-License-Identifier: Apache-2.0
// Placement of dots in the printer's raster, the dithers, the sixteen greys, tone
// adjustment, and the texts vornctl reads (dither names, page lists).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "raster/dither.h"
#include "raster/image_source.h"
#include "raster/raster.h"
#include "raster/tone.h"

namespace vorn::raster {
namespace {

// Makes a one-line picture that is blank except for the listed dots. Each x must be below width,
// since it indexes the levels unchecked; if an x is listed twice, the last level stays.
InkImage InkRow(int width, std::vector<std::pair<int, std::uint8_t>> dots, int max_level) {
  InkImage ink;
  ink.width = width;
  ink.height = 1;
  ink.max_level = max_level;
  ink.levels.assign(static_cast<std::size_t>(width), 0);
  for (auto [x, level] : dots) ink.levels[static_cast<std::size_t>(x)] = level;
  return ink;
}

// Here x is the dot's place in the picture, before alignment moves it, while byte and value
// describe the packed line.
struct DotCase {
  const char* name;
  RasterMode mode;
  int width;
  Align align;
  int x;
  std::uint8_t level;
  std::size_t byte;
  std::uint8_t value;
};

TEST(PackRaster, PutsEachDotInItsByteAndBit) {
  // In the centred case, 8 dots start at (384 - 8) / 2 = 188. Byte 23 holds dots 184 to 191, so
  // dot 188 is bit 4, or 0x10. In 4bpp, 2 centred dots start at 191, an odd dot and so the low
  // nibble of byte 95.
  const DotCase cases[] = {
      {"1bpp first dot is the low bit", RasterMode::k1bpp, 384, Align::kLeft, 0, 1, 0, 0x01},
      {"1bpp eighth dot is the high bit", RasterMode::k1bpp, 384, Align::kLeft, 7, 1, 0, 0x80},
      {"1bpp ninth dot starts byte 1", RasterMode::k1bpp, 384, Align::kLeft, 8, 1, 1, 0x01},
      {"1bpp last dot", RasterMode::k1bpp, 384, Align::kLeft, 383, 1, 47, 0x80},
      {"4bpp left dot is the high nibble", RasterMode::k4bpp, 384, Align::kLeft, 0, 15, 0, 0xF0},
      {"4bpp right dot is the low nibble", RasterMode::k4bpp, 384, Align::kLeft, 1, 15, 0, 0x0F},
      {"4bpp last dot mid grey", RasterMode::k4bpp, 384, Align::kLeft, 383, 7, 191, 0x07},
      {"centred 8 wide starts at dot 188", RasterMode::k1bpp, 8, Align::kCentre, 0, 1, 23, 0x10},
      {"right 8 wide fills byte 47", RasterMode::k1bpp, 8, Align::kRight, 7, 1, 47, 0x80},
      {"centred 4bpp 2 wide at dots 191,192", RasterMode::k4bpp, 2, Align::kCentre, 0, 9, 95,
       0x09},
  };
  for (const DotCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Raster raster = PackRaster(InkRow(c.width, {{c.x, c.level}}, 15), c.mode, c.align);
    // The height comes from the raster and not from the ink, because PackRaster pads a one-line
    // picture with blank lines.
    ASSERT_EQ(raster.bytes.size(), BytesPerLine(c.mode) * static_cast<std::size_t>(raster.height));
    for (std::size_t i = 0; i < BytesPerLine(c.mode); ++i) {
      // Every byte of the first line is compared, so a misplaced dot shows both where it is
      // missing and where it went.
      EXPECT_EQ(raster.bytes[i], i == c.byte ? c.value : 0) << "byte " << i;
    }
  }
}

TEST(PackRaster, PadsShortPicturesWithBlankLinesBelow) {
  InkImage ink;
  ink.width = 384;
  ink.height = 3;
  ink.levels.assign(384 * 3, 1);
  const Raster raster = PackRaster(ink, RasterMode::k1bpp, Align::kLeft);
  ASSERT_EQ(raster.height, kMinJobLines);
  // The last dot of the picture's last line is still there, so padding starts right after the
  // picture and overwrites nothing.
  EXPECT_EQ(raster.DotAt(383, 2), 1);
  for (int y = 3; y < kMinJobLines; ++y) EXPECT_EQ(raster.DotAt(0, y), 0) << y;

  ink.height = 200;
  ink.levels.assign(384 * 200, 0);
  // A picture that is already tall enough gets no padding.
  EXPECT_EQ(PackRaster(ink, RasterMode::k4bpp, Align::kLeft).height, 200);
}

TEST(RenderPrinted, ShowsDotsAsBlackAndNibblesAsEvenGreys) {
  InkImage ink = InkRow(384, {{0, 1}, {1, 0}}, 1);
  GreyImage printed = RenderPrinted(PackRaster(ink, RasterMode::k1bpp, Align::kLeft));
  EXPECT_EQ(printed.width, 384);
  EXPECT_EQ(printed.at(0, 0), 0);
  EXPECT_EQ(printed.at(1, 0), 255);

  // Each of the 15 steps is 255 / 15 = 17 greys, so level 8 prints as 255 - 136 = 119. Dot 3 is
  // not listed and stays paper.
  ink = InkRow(384, {{0, 15}, {1, 1}, {2, 8}}, 15);
  printed = RenderPrinted(PackRaster(ink, RasterMode::k4bpp, Align::kLeft));
  EXPECT_EQ(printed.at(0, 0), 0);
  EXPECT_EQ(printed.at(1, 0), 255 - 17);
  EXPECT_EQ(printed.at(2, 0), 255 - 8 * 17);
  EXPECT_EQ(printed.at(3, 0), 255);
}

GreyImage Flat(int width, int height, std::uint8_t grey) { return GreyImage(width, height, grey); }

int InkCount(const InkImage& ink) {
  // Sums levels, which equals the number of inked dots only for ink of levels 0 and 1. The int
  // start value keeps the sum from wrapping at 255.
  return std::accumulate(ink.levels.begin(), ink.levels.end(), 0);
}

// The order matters for reading failures: the messages name a dither by its value or by its index
// in this list.
const Dither kAllDithers[] = {Dither::kFloydSteinberg, Dither::kAtkinson, Dither::kStucki,
                              Dither::kOrdered, Dither::kThreshold};
// The dithers that pass the rounding error of a dot on to dots not yet visited.
const Dither kDiffusions[] = {Dither::kFloydSteinberg, Dither::kAtkinson, Dither::kStucki};

TEST(DitherToDots, KeepsBlackBlackAndWhiteBare) {
  for (Dither dither : kAllDithers) {
    SCOPED_TRACE(static_cast<int>(dither));
    EXPECT_EQ(InkCount(DitherToDots(Flat(64, 64, 0), dither)), 64 * 64);
    EXPECT_EQ(InkCount(DitherToDots(Flat(64, 64, 255), dither)), 0);
  }
}

TEST(DitherToDots, ReproducesAGreyAsAShareOfDots) {
  // A quarter grey (lightness 191) needs about a quarter of the dots inked.
  auto share = [](Dither dither) {
    // Grey 191 lacks 64 of 255, a share of 0.251. The picture has 16384 dots, enough for edge
    // effects to stay within the tolerance of 0.02.
    return InkCount(DitherToDots(Flat(128, 128, 191), dither)) / (128.0 * 128.0);
  };
  for (Dither dither : {Dither::kFloydSteinberg, Dither::kStucki, Dither::kOrdered}) {
    EXPECT_NEAR(share(dither), 0.25, 0.02) << static_cast<int>(dither);
  }
  // Atkinson passes on only three quarters of the error, so light greys come out lighter.
  EXPECT_GT(share(Dither::kAtkinson), 0.12);
  EXPECT_LT(share(Dither::kAtkinson), 0.22);
  // The ordered dither must give exactly half the dots of an 8 x 8 tile at mid grey, with no
  // tolerance.
  EXPECT_EQ(InkCount(DitherToDots(Flat(8, 8, 128), Dither::kOrdered)), 32);
  // The threshold dither looks at each dot alone: 191 is all paper and 127 all ink, so a flat grey
  // never gives a mixture.
  EXPECT_EQ(InkCount(DitherToDots(Flat(8, 8, 191), Dither::kThreshold)), 0);
  EXPECT_EQ(InkCount(DitherToDots(Flat(8, 8, 127), Dither::kThreshold)), 64);
}

TEST(DitherToDots, ErrorDiffusionAlternatesDirectionRowByRow) {
  // Row 0 runs left to right: 100 is inked, and its error lifts 120 to paper.
  // Row 1 runs right to left: 100 (on the right) is inked first, and lifts 120.
  GreyImage image(2, 2);
  // With the usual weights, the error of 100 lifts the 120 beside it to about 164 for
  // Floyd-Steinberg, 139 for Stucki and 132 for Atkinson, each above mid grey and so left as
  // paper.
  image.at(0, 0) = 100;
  image.at(1, 0) = 120;
  image.at(0, 1) = 120;
  image.at(1, 1) = 100;
  for (Dither dither : kDiffusions) {
    SCOPED_TRACE(static_cast<int>(dither));
    const InkImage ink = DitherToDots(image, dither);
    // Levels are stored row by row, so the expected ink is the top left and the bottom right dot.
    EXPECT_THAT(ink.levels, testing::ElementsAre(1, 0, 0, 1));
  }
}

TEST(QuantiseToGreys, RoundsToTheNearestOfSixteenLevels) {
  // The level is (255 - grey) / 17, rounded. The pairs sit on either side of a boundary: 247 gives
  // 8 / 17 = 0.47 and stays 0, while 246 gives 9 / 17 = 0.53 and becomes 1. As 17 is odd, no grey
  // falls exactly halfway.
  const std::pair<std::uint8_t, int> cases[] = {
      {255, 0}, {0, 15}, {247, 0}, {246, 1}, {128, 7}, {119, 8}, {9, 14}, {8, 15}};
  for (auto [grey, level] : cases) {
    EXPECT_EQ(QuantiseToGreys(Flat(1, 1, grey)).levels[0], level) << int(grey);
  }
}

// The printed grey (0..255, paper 255) of each dot of 16-level ink.
std::vector<double> PrintedGreys(const InkImage& ink) {
  // Keeps the order of ink.levels, so the result can be indexed row by row like the ink. It
  // assumes 16 levels; ink of levels 0 and 1 would come out almost white.
  std::vector<double> greys;
  for (std::uint8_t level : ink.levels) greys.push_back(255.0 - level * 255.0 / 15.0);
  return greys;
}

// The largest difference between the picture and the print, both seen through a
// blur of 4 x 4 dots, as an eye sees fine dots from a little way off.
double BlurredError(const GreyImage& image, const InkImage& ink) {
  // Compares sums over separate 4 x 4 blocks and keeps the worst difference, so one bad patch is
  // not averaged away. Picture and ink must have the same size, as one index serves both. Rows or
  // columns left over after the last full block are ignored.
  const std::vector<double> printed = PrintedGreys(ink);
  double worst = 0;
  for (int y = 0; y + 4 <= image.height; y += 4) {
    for (int x = 0; x + 4 <= image.width; x += 4) {
      double source = 0;
      double print = 0;
      for (int dy = 0; dy < 4; ++dy) {
        for (int dx = 0; dx < 4; ++dx) {
          source += image.at(x + dx, y + dy);
          print += printed[static_cast<std::size_t>((y + dy) * image.width + x + dx)];
        }
      }
      // Each sum covers 16 dots, so dividing by 16 gives the error as a grey of 0 to 255.
      worst = std::max(worst, std::abs(source - print) / 16.0);
    }
  }
  return worst;
}

TEST(DitherToGreys, DithersBetweenTheSixteenLevelsWithTheChosenDither) {
  // A ramp over the whole width: rounding alone prints 16 flat bands.
  GreyImage ramp(kLineDots, 64);
  for (int y = 0; y < ramp.height; ++y) {
    for (int x = 0; x < ramp.width; ++x) {
      // Dividing by kLineDots - 1 makes the ramp reach both ends: 0 at x = 0 and 255 at the last
      // dot.
      ramp.at(x, y) = static_cast<std::uint8_t>(x * 255 / (kLineDots - 1));
    }
  }
  const double rounded = BlurredError(ramp, QuantiseToGreys(ramp));
  // Rounding can be off by up to half a step, 8.5 greys, and its bands are wider than a block, so
  // the blur cannot hide them. This check keeps the limit of rounded / 2 below meaningful.
  EXPECT_GT(rounded, 6.0);
  std::vector<std::vector<std::uint8_t>> outputs;
  for (Dither dither : kAllDithers) {
    SCOPED_TRACE(static_cast<int>(dither));
    const InkImage ink = DitherToGreys(ramp, dither);
    EXPECT_EQ(ink.max_level, 15);
    if (dither == Dither::kThreshold) {
      // Threshold passes no error on and adds no pattern, so with sixteen levels it comes down to
      // plain rounding.
      EXPECT_EQ(ink.levels, QuantiseToGreys(ramp).levels);
    } else {
      EXPECT_LT(BlurredError(ramp, ink), rounded / 2);
    }
    // Full black and bare paper stay exactly that.
    EXPECT_EQ(DitherToGreys(Flat(16, 16, 0), dither).levels, std::vector<std::uint8_t>(256, 15));
    EXPECT_EQ(DitherToGreys(Flat(16, 16, 255), dither).levels, std::vector<std::uint8_t>(256, 0));
    outputs.push_back(ink.levels);
  }
  // Compares each pair of outputs once. It would catch a dither that is accepted but ignored in
  // favour of another, which the error limit above cannot see.
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      EXPECT_NE(outputs[i], outputs[j]) << "dithers " << i << " and " << j << " print alike";
    }
  }
}

TEST(ApplyWhitePoint, MakesNearWhitePaperAndStretchesTheRest) {
  const struct {
    int white_point;
    std::uint8_t in;
    std::uint8_t out;
  } cases[] = {{230, 230, 255}, {230, 250, 255}, {230, 229, 254}, {230, 115, 128},
               {230, 0, 0},     {255, 250, 250}, {128, 127, 253}};
  for (const auto& c : cases) {
    GreyImage image = Flat(1, 1, c.in);
    ApplyWhitePoint(image, c.white_point);
    EXPECT_EQ(image.pixels[0], c.out) << c.white_point << " " << int(c.in);
  }
}

TEST(ApplyTone, AdjustsEveryGrey) {
  struct Case {
    const char* name;
    Tone tone;
    std::uint8_t in;
    std::uint8_t out;
  };
  // Tone lists brightness, contrast, gamma and invert. Brightness -10 takes off 25.5, so 100
  // becomes 74.5, rounded to 75. Contrast 100 doubles the distance from 127.5, taking 100 to 72.5,
  // rounded to 73. Gamma 2 is a square root: 64 / 255 is about 0.25 and becomes 0.5. In the last
  // case, inverting first would end at 255 instead of 0.
  const Case cases[] = {
      {"identity", {}, 77, 77},
      {"invert", {0, 0, 1, true}, 0, 255},
      {"brightness up to white", {100, 0, 1, false}, 0, 255},
      {"brightness down", {-10, 0, 1, false}, 100, 75},
      {"no contrast is mid grey", {0, -100, 1, false}, 10, 128},
      {"double contrast", {0, 100, 1, false}, 100, 73},
      {"gamma 2 lifts a quarter to a half", {0, 0, 2, false}, 64, 128},
      {"invert applies last", {100, 0, 1, true}, 0, 0},
  };
  for (const Case& c : cases) {
    GreyImage image = Flat(1, 1, c.in);
    ApplyTone(image, c.tone);
    EXPECT_EQ(image.pixels[0], c.out) << c.name;
  }
}

TEST(ParseDither, KnowsTheFiveNames) {
  EXPECT_EQ(ParseDither("floyd-steinberg"), Dither::kFloydSteinberg);
  EXPECT_EQ(ParseDither("atkinson"), Dither::kAtkinson);
  EXPECT_EQ(ParseDither("stucki"), Dither::kStucki);
  EXPECT_EQ(ParseDither("ordered"), Dither::kOrdered);
  EXPECT_EQ(ParseDither("threshold"), Dither::kThreshold);
  // Names are case-sensitive, and an unknown one gives an empty optional, not a default dither.
  EXPECT_EQ(ParseDither("Floyd-Steinberg"), std::nullopt);
}

TEST(ParsePageList, ReadsPagesAndRanges) {
  EXPECT_EQ(ParsePageList("3").value(), PageList({3}));
  // Pages stay in the order written, so the 2 comes after the range; the list is not sorted.
  EXPECT_EQ(ParsePageList("1,3-5,2").value(), PageList({1, 3, 4, 5, 2}));
  // Pages count from 1, a range must not run backwards, and empty items, open ranges and stray
  // spaces are refused. One bad item fails the whole list.
  for (const char* bad : {"", "0", "1,", ",1", "5-3", "a", "1-", "-2", "1--2", "2 "}) {
    auto pages = ParsePageList(bad);
    // Must stop here if the text was accepted, since the next line reads the error, which exists
    // only after a failure.
    ASSERT_FALSE(pages.has_value()) << bad;
    EXPECT_EQ(pages.error().text(), std::string("invalid page list \"") + bad + "\"");
  }
}

}  // namespace
}  // namespace vorn::raster
