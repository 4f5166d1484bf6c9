// SPDX-License-Identifier: Apache-2.0
// Pictures far larger than the paper: converted in bounded memory (shrunk as they are
// read), with the same placement, rotation and trimming as small ones, and refused
// before decoding past the pixel or length limit.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vips/vips8>

#include "raster/convert.h"
#include "raster/image_source.h"
#include "tests/support/scratch_dir.h"

extern char** environ;

namespace vorn::vornctl {
namespace {

class LargePictureTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(raster::InitImaging("vornctl_large_picture_test")); }

  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

  test::ScratchDir dir_{"vornctl_large_picture_test"};
};

std::uint32_t Crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string BigEndian(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string Chunk(std::string_view type, std::string_view data) {
  const std::string typed = std::string(type) + std::string(data);
  return BigEndian(static_cast<std::uint32_t>(data.size())) + typed + BigEndian(Crc32(typed));
}

// A PNG whose header claims `width` x `height` grey pixels and whose data is a few
// bytes: what a hostile upload looks like. Decoding it would fail at once, so a
// refusal that names the size shows the picture was judged before it was decoded.
std::string ClaimedPng(std::uint32_t width, std::uint32_t height) {
  const std::string header = BigEndian(width) + BigEndian(height) + std::string{8, 0, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", header) +
         Chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + Chunk("IEND", "");
}

TEST_F(LargePictureTest, RefusesAPictureTooLargeOrTooLongBeforeDecodingIt) {
  struct Case {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::string message;
  };
  const Case cases[] = {
      {"past the pixel limit", 60000, 60000,
       ": too large to print (60000 x 60000 pixels, 3600 megapixels; at most 2500 megapixels)"},
      {"within it but longer than the paper takes", 384, 300000,
       ": too long to print (300000 lines at this width, at most 200000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("claimed.png");
    std::ofstream(path, std::ios::binary) << ClaimedPng(c.width, c.height);
    auto rasters = raster::ConvertFile(path, {}, {});
    ASSERT_FALSE(rasters.has_value());
    EXPECT_EQ(rasters.error().text(), path + c.message);
  }
}

// 4000 x 2000 (8 megapixels, so shrunk as it is read): white, with a black box
// 2000 x 1000 in its middle. Taken as a photograph, so that it is scaled to the line
// exactly rather than by whole factors.
TEST_F(LargePictureTest, AShrunkPictureIsPlacedTurnedAndTrimmedAsASmallOne) {
  const std::string path = Path("boxed.png");
  vips::VImage::black(2000, 1000)
      .embed(1000, 500, 4000, 2000, vips::VImage::option()->set("extend", VIPS_EXTEND_WHITE))
      .pngsave(path.c_str());
  struct Case {
    const char* name;
    int rotate;
    bool trim;
    int width;
    int height;
    bool corner_inked;
  };
  const Case cases[] = {
      {"as it is", 0, false, 384, 192, false},
      {"turned a quarter", 90, false, 384, 768, false},
      {"trimmed to the box", 0, true, 384, 192, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    raster::ImageOptions options;
    options.rotate = c.rotate;
    options.trim = c.trim;
    options.content = raster::Content::kPhoto;
    auto pages = raster::LoadImageFile(path, options);
    ASSERT_TRUE(pages.has_value()) << pages.error().text();
    const raster::GreyImage& page = pages->front().grey;
    EXPECT_EQ(page.width, c.width);
    EXPECT_NEAR(page.height, c.height, 1);
    EXPECT_EQ(page.at(page.width / 2, page.height / 2), 0);
    EXPECT_EQ(page.at(2, 2) < 128, c.corner_inked);
  }
}

// The whole of vornctl, measured from outside: its largest resident set while it
// previews a 30000 x 30000 PNG (900 megapixels, 3.6 GB as RGBA pixels; 1.8 GB of
// memory when it was read whole).
TEST_F(LargePictureTest, AHugePngPreviewsInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  // The figure would be the sanitizer's: its shadow memory and its quarantine of freed
  // blocks (256 MB by default) are vornctl's resident memory too.
  GTEST_SKIP() << "built with AddressSanitizer";
#endif
  const std::string picture = Path("huge.png");
  // Left half black, right half white.
  vips::VImage::black(15000, 30000)
      .embed(0, 0, 30000, 30000, vips::VImage::option()->set("extend", VIPS_EXTEND_WHITE))
      .pngsave(picture.c_str());
  const std::string preview = Path("preview.png");
  std::array<std::string, 5> args{VORNCTL_PROGRAM, "print", "--preview", preview, picture};
  std::array<char*, 6> argv{args[0].data(), args[1].data(), args[2].data(),
                            args[3].data(), args[4].data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, VORNCTL_PROGRAM, nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  rusage usage{};
  ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  constexpr long kBoundKiB = 256 * 1024;
  EXPECT_LT(usage.ru_maxrss, kBoundKiB) << "peak resident set " << usage.ru_maxrss << " KiB";

  auto shown = raster::ReadGreyPng(preview);
  ASSERT_TRUE(shown.has_value()) << shown.error().text();
  EXPECT_EQ(shown->width, raster::kLineDots);
  EXPECT_EQ(shown->at(10, shown->height / 2), 0);
  EXPECT_EQ(shown->at(raster::kLineDots - 10, shown->height / 2), 255);
}

}  // namespace
}  // namespace vorn::vornctl
