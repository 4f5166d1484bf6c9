// SPDX-License-Identifier: Apache-2.0
// Drawings stay black and white: what counts as a drawing, whole-factor scaling that
// keeps cells square and thin lines continuous, no enlargement unless asked, the white
// point, and trimmed margins.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <queue>
#include <vips/vips8>

#include "raster/content.h"
#include "raster/convert.h"
#include "raster/drawing_scale.h"
#include "raster/image_source.h"
#include "raster/raster.h"
#include "raster/trim.h"
#include "tests/support/generated_image.h"
#include "tests/support/scratch_dir.h"

namespace vorn::raster {
namespace {

namespace fs = std::filesystem;

using test::Generated;

// A pseudo-random pattern of square cells, as a QR code is made of.
GreyImage Cells(int cells_across, int cell) {
  // Integer division maps each pixel to the index of its cell, so all cell x cell pixels of one
  // cell share a colour. 33 cells of 2 pixels make a picture of 66 x 66.
  return Generated(cells_across * cell, cells_across * cell, [&](int x, int y) {
    // The seed is unsigned so that the multiplication on the next line wraps modulo 2^32 instead
    // of overflowing. The pattern depends on the cell indices alone, so every run and every cell
    // size draws the same cells.
    const unsigned seed = static_cast<unsigned>((x / cell) * 7919 + (y / cell) * 104729);
    return static_cast<std::uint8_t>(((seed * 2654435761u) >> 13) % 2 == 0 ? 0 : 255);
  });
}

TEST(ClassifyContent, TellsDrawingsFromPhotographs) {
  struct Case {
    const char* name;
    GreyImage image;
    Content expected;
  };
  const Case cases[] = {
      {"black and white cells", Cells(25, 2), Content::kDrawing},
      {"a few flat greys",
       Generated(64, 64, [](int x, int) { return static_cast<std::uint8_t>(x / 8 * 30); }),
       Content::kDrawing},
      // Text on a light background: ink and paper, with grey edges between them.
      {"anti-aliased strokes",
       Generated(200, 50,
                 [](int x, int y) {
                   // The strokes repeat every 20 pixels along x + y: phases 0 and 1 are the edge,
                   // 2 to 4 are ink of grey 30, and 5 to 19 are paper of 245. Adding y spreads the
                   // edges over 20 to 69 and 110 to 159, so the picture holds about a hundred
                   // greys and must still count as a drawing.
                   const int phase = (x + y) % 20;
                   if (phase < 2) return static_cast<std::uint8_t>(20 + phase * 90 + y);
                   return static_cast<std::uint8_t>(phase < 5 ? 30 : 245);
                 }),
       Content::kDrawing},
      {"a smooth ramp", Generated(256, 10, [](int x, int) { return static_cast<std::uint8_t>(x); }),
       Content::kPhoto},
      // The blank paper around a picture does not make it a drawing.
      {"a ramp on a wide white page",
       Generated(1000, 1000,
                 [](int x, int y) {
                   // The ramp covers 256 x 100 pixels, about 2.6 percent of the page. A rule that
                   // looked only at the share of white pixels would take this page for a drawing.
                   const bool inside = x >= 400 && x < 656 && y >= 450 && y < 550;
                   return static_cast<std::uint8_t>(inside ? x - 400 : 255);
                 }),
       Content::kPhoto},
      {"noise",
       Generated(
           100, 100,
           [](int x, int y) { return static_cast<std::uint8_t>((x * 37 + y * 91 + x * y) % 251); }),
       Content::kPhoto},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyContent(c.image), c.expected) << c.name;
  }
}

TEST(ScaleDrawing, BringsCellsBackToOneDotAndEnlargesByWholeFactors) {
  struct Case {
    const char* name;
    int cells;
    int cell;
    int max_width;
    bool fit;
    int expected_cell;  // dots a cell in the result
  };
  // The result takes the largest whole number of dots a cell that fits: 185 cells of 4 are 740
  // wide, and 384 / 185 rounds down to 2, giving 370. At a width of 200 only 1 fits. Without fit,
  // a code that already fits keeps its cell size.
  const Case cases[] = {
      {"kept at its own size", 33, 2, 384, false, 2},
      {"three dots a cell kept", 41, 3, 384, false, 3},
      {"enlarged to fill the line", 33, 2, 384, true, 11},  // 33 x 11 = 363
      {"narrower line: fewer dots a cell", 185, 4, 384, false, 2},
      {"never a fraction of a dot", 185, 2, 200, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GreyImage source = Cells(c.cells, c.cell);
    // Checks the pattern itself first: the expected sizes below hold only if CellSize finds the
    // cell that Cells drew.
    EXPECT_EQ(CellSize(source), c.cell);
    const GreyImage scaled = ScaleDrawing(source, c.max_width, c.fit);
    // The size must be right before the dots are compared, because the loop derives its positions
    // in the source from positions in the result. A larger result would lead it outside the
    // source.
    ASSERT_EQ(scaled.width, c.cells * c.expected_cell);
    ASSERT_EQ(scaled.height, c.cells * c.expected_cell);
    // Differences are counted and reported once; an expectation for each dot could print over a
    // hundred thousand failures for the 363 x 363 result.
    int wrong = 0;
    for (int y = 0; y < scaled.height; ++y) {
      for (int x = 0; x < scaled.width; ++x) {
        // Finds the dot's cell and then the middle of that cell in the source. Going from 4 to 2
        // dots a cell, x = 5 is in cell 2, whose middle is 2 * 4 + 2 = 10, within its pixels 8 to
        // 11.
        const int cx = x / c.expected_cell * c.cell + c.cell / 2;
        const int cy = y / c.expected_cell * c.cell + c.cell / 2;
        wrong += scaled.at(x, y) != source.at(cx, cy);
      }
    }
    EXPECT_EQ(wrong, 0) << "dots unlike their cell";
  }
}

// Ink dots are all reachable from one another through their eight neighbours.
bool InkIsConnected(const GreyImage& image) {
  // Floods outwards from the first ink dot, breadth first, and compares the number of dots reached
  // with the number of all ink dots. Ink is any grey below 128, the same limit the caller uses to
  // count it.
  std::vector<bool> seen(image.pixels.size());
  int ink = 0;
  int first = -1;
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    if (image.pixels[i] < 128) {
      ++ink;
      if (first < 0) first = static_cast<int>(i);
    }
  }
  // A picture without ink counts as not connected, so a line that vanished in scaling fails the
  // test. The return also keeps first = -1 from being used as an index below.
  if (ink == 0) return false;
  std::queue<int> next;
  next.push(first);
  seen[static_cast<std::size_t>(first)] = true;
  int reached = 0;
  while (!next.empty()) {
    const int at = next.front();
    next.pop();
    ++reached;
    const int x = at % image.width;
    const int y = at / image.width;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = x + dx;
        const int ny = y + dy;
        // Neighbours over the edge must be dropped before the index is computed: x = -1 would
        // otherwise land on the last dot of the row above and join ink at opposite sides of the
        // picture.
        if (nx < 0 || ny < 0 || nx >= image.width || ny >= image.height) continue;
        const auto n = static_cast<std::size_t>(ny * image.width + nx);
        if (seen[n] || image.pixels[n] >= 128) continue;
        // A dot is marked when it is queued, not when it is taken out. Otherwise several
        // neighbours could queue it and reached would count it more than once.
        seen[n] = true;
        next.push(static_cast<int>(n));
      }
    }
  }
  return reached == ink;
}

TEST(ScaleDrawing, KeepsAOneDotLineContinuousWhenShrinking) {
  struct Case {
    const char* name;
    double slope;  // rise over run; infinite is upright
  };
  const Case cases[] = {
      {"level", 0}, {"shallow", 0.3}, {"diagonal", 1}, {"steep", 3.7}, {"upright", INFINITY}};
  // All widths exceed the 384 dots of a line, so each case shrinks. Plain averaging from 1900 to
  // 384 would turn an upright black line on white into a grey of about 203, too light to count as
  // ink. The paper of 220 checks that a light background is not darkened instead.
  for (auto [width, paper] : {std::pair{700, 255}, {1000, 255}, {1900, 255}, {1900, 220}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(width) + " on grey " +
                   std::to_string(paper));
      const int height = 400;
      // One dot of each column (or, when steeper than diagonal, of each row).
      const GreyImage line = Generated(width, height, [&](int x, int y) {
        bool on = false;
        // Upright needs its own branch, since y / infinity is 0 and would put the line on the left
        // edge.
        if (std::isinf(c.slope)) {
          on = x == width / 3;
        } else if (c.slope <= 1) {
          // With a slope of at most 1, neighbouring columns differ by at most one row, so the
          // source line has no gaps. Steeper lines go row by row for the same reason; at 3.7 a dot
          // for each column would skip rows.
          on = y == static_cast<int>(std::lround(10 + x * c.slope));
        } else {
          on = x == static_cast<int>(std::lround(y / c.slope));
        }
        return static_cast<std::uint8_t>(on ? 0 : paper);
      });
      const GreyImage scaled = ScaleDrawing(line, kLineDots, false);
      EXPECT_LE(scaled.width, kLineDots);
      EXPECT_TRUE(InkIsConnected(scaled));
      // Only the line is inked, not the light background around it.
      const auto ink = std::count_if(scaled.pixels.begin(), scaled.pixels.end(),
                                     [](std::uint8_t p) { return p < 128; });
      // Leaves room for a line about two dots thick. For a result of 384 x 81 the limit would be
      // 930 of 31104 dots, so an inked background cannot pass.
      EXPECT_LE(ink, 2 * (scaled.width + scaled.height));
    }
  }
}

class DrawingFileTest : public testing::Test {
 protected:
  // Runs once before the first test of the suite, because the tests share one process and the
  // imaging library is set up for all of it.
  static void SetUpTestSuite() { ASSERT_TRUE(InitImaging("raster_drawing_test").has_value()); }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
  // write the path is still returned, and the test goes on to load it.
  std::string Save(const GreyImage& image, const std::string& name) {
    const std::string path = (dir_.path() / name).string();
    EXPECT_TRUE(WriteGreyPng(image, path).has_value());
    return path;
  }
  // Google Test builds a new fixture for each test, so each test has its own ScratchDir object.
  test::ScratchDir dir_{"raster_drawing"};
};

int InkDots(const Raster& raster) {
  int ink = 0;
  for (int y = 0; y < raster.height; ++y) {
    // Any level above 0 counts as one dot, so the result is a number of dots in 4bpp too, not a
    // sum of greys.
    for (int x = 0; x < kLineDots; ++x) ink += raster.DotAt(x, y) != 0;
  }
  return ink;
}

TEST_F(DrawingFileTest, NeverEnlargesAPictureUnlessAsked) {
  // A 10 x 15 photograph-like picture printed as it is: 10 dots, not 384.
  const std::string small = Save(
      Generated(10, 15, [](int x, int y) { return static_cast<std::uint8_t>(x * 20 + y * 3); }),
      "small.png");
  auto as_is = LoadImageFile(small, {});
  ASSERT_TRUE(as_is.has_value()) << as_is.error().text();
  EXPECT_EQ(as_is->front().content, Content::kPhoto);
  EXPECT_EQ(as_is->front().grey.width, 10);
  EXPECT_EQ(as_is->front().grey.height, 15);

  ImageOptions fit;
  fit.fit = true;
  auto filled = LoadImageFile(small, fit);
  ASSERT_TRUE(filled.has_value()) << filled.error().text();
  EXPECT_EQ(filled->front().grey.width, kLineDots);
  // The height follows the width: 15 * 384 / 10 = 576.
  EXPECT_EQ(filled->front().grey.height, 576);

  const std::string code = Save(Cells(33, 2), "cells.png");
  auto drawing = LoadImageFile(code, fit);
  ASSERT_TRUE(drawing.has_value()) << drawing.error().text();
  EXPECT_EQ(drawing->front().content, Content::kDrawing);
  EXPECT_EQ(drawing->front().grey.width, 363);  // 11 dots a cell, not 384 / 33

  // Told it is a photograph, the same picture is scaled smoothly to the whole line.
  ImageOptions as_photo = fit;
  // A content given in the options overrides the classification, which has just called the same
  // file a drawing.
  as_photo.content = Content::kPhoto;
  auto photo = LoadImageFile(code, as_photo);
  ASSERT_TRUE(photo.has_value()) << photo.error().text();
  EXPECT_EQ(photo->front().content, Content::kPhoto);
  EXPECT_EQ(photo->front().grey.width, kLineDots);
  // 66 pixels to 384 dots is a factor of about 5.8, so cell edges fall between dots and are
  // blended. The limits leave out values that are merely close to black or white.
  const auto greys =
      std::count_if(photo->front().grey.pixels.begin(), photo->front().grey.pixels.end(),
                    [](std::uint8_t p) { return p > 20 && p < 235; });
  EXPECT_GT(greys, 0) << "smooth scaling leaves grey edges";
}

TEST_F(DrawingFileTest, ADrawingOnNearWhitePrintsNoStrayDots) {
  // Black strokes with grey edges on a background of grey 250.
  const GreyImage drawing = Generated(384, 200, [](int x, int y) {
    // The distance from a circle of radius 80 around (192, 100), measured in squared units: d <
    // 160 is about one dot either side of the circle, d < 400 about two and a half. The edge greys
    // run from 130 to 189.
    const int d = std::abs((x - 192) * (x - 192) + (y - 100) * (y - 100) - 80 * 80);
    if (d < 160) return std::uint8_t{0};
    if (d < 400) return static_cast<std::uint8_t>(90 + d / 4);
    return std::uint8_t{250};
  });
  const std::string path = Save(drawing, "ring.png");
  for (RasterMode mode : {RasterMode::k1bpp, RasterMode::k4bpp}) {
    RasterOptions options;
    options.mode = mode;
    auto rasters = ConvertFile(path, {}, options);
    ASSERT_TRUE(rasters.has_value()) << rasters.error().text();
    const Raster& r = rasters->front();
    int stray = 0;
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < kLineDots; ++x) {
        const int d = std::abs((x - 192) * (x - 192) + (y - 100) * (y - 100) - 80 * 80);
        // Looks only at the background, as the grey edges may print. The picture is as wide as the
        // line, so raster and picture share coordinates and the same formula finds the ring.
        // Dithered as it stands, grey 250 would ink about 2 percent of the background in 1bpp.
        stray += d >= 400 && r.DotAt(x, y) != 0;
      }
    }
    EXPECT_EQ(stray, 0) << ModeName(mode);
    // Guards against a blank print, which would also have no stray dots. The black part covers
    // roughly 1000 dots, so 400 leaves a wide margin.
    EXPECT_GT(InkDots(r), 400) << ModeName(mode);  // the ring itself prints
  }
}

TEST_F(DrawingFileTest, TrimCutsBlankMarginsWhenAsked) {
  // A 300 x 200 page with a 60 x 20 black bar at (100, 80).
  const std::string page =
      Save(Generated(300, 200,
                     [](int x, int y) {
                       return static_cast<std::uint8_t>(
                           x >= 100 && x < 160 && y >= 80 && y < 100 ? 0 : 255);
                     }),
           "page.png");
  ImageOptions trim;
  trim.trim = true;
  auto trimmed = LoadImageFile(page, trim);
  ASSERT_TRUE(trimmed.has_value()) << trimmed.error().text();
  // Exactly the bar remains, with no margin kept around it.
  EXPECT_EQ(trimmed->front().grey.width, 60);
  EXPECT_EQ(trimmed->front().grey.height, 20);

  auto untouched = LoadImageFile(page, {});
  ASSERT_TRUE(untouched.has_value()) << untouched.error().text();
  EXPECT_EQ(untouched->front().grey.width, 300);

  const GreyImage blank(50, 40);
  // A page without ink has no bounds at all, which callers must tell apart from a box.
  EXPECT_FALSE(InkBounds(blank, kTrimPaper).has_value());
}

}  // namespace
}  // namespace vorn::raster
