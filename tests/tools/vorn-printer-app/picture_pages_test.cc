// SPDX-License-Identifier: Apache-2.0
// A picture made into a job's pages as print-scaling asks, and a damaged one refused
// with its reason alone.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vips/vips8>

#include "raster/image_source.h"
#include "tests/support/scratch_dir.h"
#include "tools/vorn-printer-app/picture_pages.h"

namespace vorn::printer_app {
namespace {

class PicturePagesTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(raster::InitImaging("picture_pages_test")); }

  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

  test::ScratchDir dir_{"picture_pages_test"};
};

// 200 x 250: black, but for a white band across rows 100 to 149 (a drawing of two
// tones, so scaled by whole factors).
TEST_F(PicturePagesTest, LaysThePictureOutAsPrintScalingAsks) {
  const std::string path = Path("tall.png");
  vips::VImage black = vips::VImage::black(200, 250);
  black.draw_rect(std::vector<double>{255.0}, 0, 100, 200, 50,
                  vips::VImage::option()->set("fill", true));
  black.pngsave(path.c_str());
  struct Case {
    const char* name;
    Scaling scaling;
    std::vector<std::pair<int, int>> pages;  // width, height of each
  };
  const Case cases[] = {
      // At its own size (vornctl never enlarges), cut every 100 lines: the white band
      // is the second page, the blank end of a page kept.
      {"own length", Scaling::kOwnLength, {{200, 100}, {200, 100}, {200, 50}}},
      // Drawn again to fit 100 lines: 200 * 100 / 250 = 80 dots wide.
      {"fit", Scaling::kFit, {{80, 100}}},
      // As wide as the line, cut at one page.
      {"fill", Scaling::kFill, {{384, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pages = PicturePages(path, c.scaling, 100);
    ASSERT_TRUE(pages.has_value()) << pages.error().text();
    ASSERT_EQ(pages->size(), c.pages.size());
    for (std::size_t i = 0; i < pages->size(); ++i) {
      EXPECT_EQ((*pages)[i].width, c.pages[i].first) << "page " << i;
      EXPECT_EQ((*pages)[i].height, c.pages[i].second) << "page " << i;
    }
  }
  auto own = PicturePages(path, Scaling::kOwnLength, 100);
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ((*own)[1].at(10, 10), 255);  // the white band
  EXPECT_EQ((*own)[1].at(10, 60), 0);
}

TEST_F(PicturePagesTest, ADamagedPictureIsOneErrorWithoutItsPath) {
  const std::string whole = Path("whole.png");
  vips::VImage::black(300, 300).pngsave(whole.c_str());
  std::ifstream in(whole, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const std::string cut = Path("cut.png");
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  auto pages = PicturePages(cut, Scaling::kOwnLength, 799);
  ASSERT_FALSE(pages.has_value());
  EXPECT_EQ(pages.error().text().find(cut), std::string::npos) << pages.error().text();
  EXPECT_FALSE(pages.error().text().empty());
}

}  // namespace
}  // namespace vorn::printer_app
