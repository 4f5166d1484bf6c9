// SPDX-License-Identifier: Apache-2.0
// Previews (vornctl print --preview) of a small set of inputs generated here match the
// goldens in tests/tools/vornctl/data: a QR-like code, a grey ramp, a line drawing on a
// near-white background, small text, and a long text (kept as a hash of its dots).
//
// VORNCTL_UPDATE_GOLDENS=1 rewrites the goldens from the current vornctl; look at the
// changed pictures before committing them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "raster/image_source.h"
#include "tests/support/generated_image.h"
#include "tests/support/scratch_dir.h"

namespace vorn::vornctl {
namespace {

namespace fs = std::filesystem;

using test::Generated;

// 33 modules at 2 pixels each: three finder squares, pseudo-random data, a quiet zone.
raster::GreyImage QrLike() {
  // The 33 modules include the quiet zone on both sides, which leaves 33 - 2 * 4 = 25 for the code
  // itself.
  constexpr int kModules = 33;
  constexpr int kQuiet = 4;
  auto dark = [](int mx, int my) {
    const int inner = kModules - 2 * kQuiet;
    // Coordinates count from the code's own corner, so the quiet zone is whatever falls below 0 or
    // past 24, and it stays light.
    if (mx < 0 || my < 0 || mx >= inner || my >= inner) return false;
    for (auto [fx, fy] : {std::pair{0, 0}, {inner - 7, 0}, {0, inner - 7}}) {
      const int dx = mx - fx;
      const int dy = my - fy;
      // The range runs one module past the 7 x 7 square on each side, so the light separator
      // around a finder is drawn here and not filled with data.
      if (dx >= -1 && dx <= 7 && dy >= -1 && dy <= 7) {
        // Rings count outwards from the finder's centre at offset 3: dx = 3 gives 0, dx = 0 gives
        // 3 and dx = -1 gives 4. Rings 0, 1 and 3 are dark; 2 and the separator, 4, are light.
        const int ring = std::max(std::abs(2 * dx - 6), std::abs(2 * dy - 6)) / 2;
        return ring == 3 || ring <= 1;
      }
    }
    // Unsigned arithmetic wraps by definition, so the pattern is the same on every run, as a
    // stored golden requires.
    return ((static_cast<unsigned>(mx * 7919 + my * 104729) * 2654435761u) >> 15) % 2 == 0;
  };
  return Generated(kModules * 2, kModules * 2, [&](int x, int y) {
    // Halving the pixel gives its module: pixels 0 to 7 map to -4 to -1, the quiet zone, and pixel
    // 8 starts module 0.
    return static_cast<std::uint8_t>(dark(x / 2 - kQuiet, y / 2 - kQuiet) ? 0 : 255);
  });
}

raster::GreyImage Ramp() {
  // At 256 wide, x fits the byte exactly, and each row holds every grey from 0 to 255 once.
  return Generated(256, 48, [](int x, int) { return static_cast<std::uint8_t>(x); });
}

// A circle and two lines, anti-aliased, on grey 250: 600 x 300, so it is shrunk.
raster::GreyImage LineDrawing() {
  return Generated(600, 300, [](int x, int y) {
    const double circle = std::abs(std::hypot(x - 300.0, y - 150.0) - 110.0);
    const double diagonal = std::abs(x - 2.0 * y) / std::sqrt(5.0);
    const double level = std::abs(y - 270.0);
    // Taking the nearest shape, not a sum, keeps crossings from getting darker than a single line.
    const double d = std::min({circle, diagonal, level});
    // Full ink up to 0.5 pixels from the line, none from 1.5 on; at a distance of 1 the ink is 0.5
    // and the grey 125.
    const double ink = std::clamp(1.5 - d, 0.0, 1.0);  // lines 2 to 3 pixels wide
    return static_cast<std::uint8_t>(std::lround(250.0 - ink * 250.0));
  });
}

std::string LongText() {
  std::ostringstream text;
  for (int line = 1; line <= 600; ++line) {
    // The line number makes each line different, so a lost, repeated or swapped line changes the
    // dots.
    text << line << ". This program is free software: you can redistribute it\n";
  }
  return text.str();
}

std::uint64_t Fnv1a(const raster::GreyImage& image) {
  std::uint64_t hash = 14695981039346656037ull;
  auto add = [&](std::uint8_t byte) {
    hash ^= byte;
    hash *= 1099511628211ull;
  };
  // The size is hashed before the dots, so the same bytes arranged at another width give another
  // hash. Shifting takes the low byte first whatever the host's byte order: 384 goes in as 0x80,
  // 0x01, 0, 0.
  for (int v : {image.width, image.height}) {
    for (int shift = 0; shift < 32; shift += 8) add(static_cast<std::uint8_t>(v >> shift));
  }
  for (std::uint8_t p : image.pixels) add(p);
  return hash;
}

class PreviewTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(raster::InitImaging("vornctl_preview_test").has_value());
  }
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }
  // Only the variable's presence counts: set to "0" or to nothing, it still rewrites the goldens.
  static bool Updating() { return std::getenv("VORNCTL_UPDATE_GOLDENS") != nullptr; }
  static std::string Golden(const std::string& file) {
    return std::string(VORNCTL_TEST_DATA) + "/" + file;
  }

  // The preview vornctl writes for `args`, with `input` on its standard input.
  raster::GreyImage Preview(const std::string& name, const std::string& args,
                    const std::string& input = "") {
    const std::string out = Path(name + ".png");
    const std::string stdin_file = Path(name + ".in");
    // Written even when `input` is empty, because the shell's redirection needs the file to exist.
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // command starts.
    std::ofstream(stdin_file) << input;
    const std::string command = std::string(VORNCTL_PROGRAM) +
                                " print --font 'DejaVu Sans' --preview " + out + " " + args +
                                " < " + stdin_file;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    auto preview = raster::ReadGreyPng(out);
    EXPECT_TRUE(preview.has_value()) << name;
    // A failed read is already recorded above; an empty image lets the caller go on to its own
    // checks.
    return preview.value_or(raster::GreyImage());
  }

  void ExpectGoldenPicture(const std::string& name, const raster::GreyImage& preview) {
    const std::string golden = Golden("preview-" + name + ".png");
    if (Updating()) {
      ASSERT_TRUE(raster::WriteGreyPng(preview, golden).has_value());
      return;
    }
    auto expected = raster::ReadGreyPng(golden);
    ASSERT_TRUE(expected.has_value()) << expected.error().text();
    // These must stop the test, not just record a failure: the loop below uses one index for both
    // pictures.
    ASSERT_EQ(preview.width, expected->width) << name;
    ASSERT_EQ(preview.height, expected->height) << name;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < preview.pixels.size(); ++i) {
      // Adds 1 for each unequal dot, so a mismatch is reported once with its extent rather than
      // dot by dot.
      differing += preview.pixels[i] != expected->pixels[i];
    }
    EXPECT_EQ(differing, 0u) << name << ": dots that differ from " << golden;
  }

  std::string SaveInput(const std::string& name, const raster::GreyImage& image) {
    // The suffix keeps the input apart from the preview of the same name: "qr-input.png" is read
    // while "qr.png" is written.
    const std::string path = Path(name + "-input.png");
    EXPECT_TRUE(raster::WriteGreyPng(image, path).has_value());
    return path;
  }

  test::ScratchDir dir_{"vornctl_preview"};
};

TEST_F(PreviewTest, PicturesAndTextPreviewAsTheGoldens) {
  const std::string qr = SaveInput("qr", QrLike());
  const std::string ramp = SaveInput("ramp", Ramp());
  const std::string drawing = SaveInput("drawing", LineDrawing());
  struct Case {
    const char* name;
    std::string args;
    std::string input;  // standard input
  };
  // The name also picks the golden, "preview-qr-fit.png" for instance, so renaming a case means
  // renaming its file.
  const Case cases[] = {
      {"qr", qr, ""},
      {"qr-fit", "--fit " + qr, ""},
      {"ramp", ramp, ""},
      {"ramp-4bpp", "--mode 4bpp " + ramp, ""},
      {"drawing", drawing, ""},
      {"text-small", "--size 11",
       "Small print at 11 dots: 0123456789\nIl1| O0o rn m \u00e9\u00e8 \u00df \u20ac 4.20\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectGoldenPicture(c.name, Preview(c.name, c.args, c.input));
  }
}

TEST_F(PreviewTest, ALongTextPreviewsAsTheGoldenHash) {
  const raster::GreyImage preview = Preview("text-long", "--text -", LongText());
  // 600 lines of text at 24 dots, cut into jobs as a picture would be.
  EXPECT_GT(preview.height, 600 * 24);
  char hash[32];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(preview)));
  // The size stands beside the hash so that a changed length can be read from the failure, which a
  // hash alone would not show.
  const std::string line = std::to_string(preview.width) + "x" + std::to_string(preview.height) +
                           " fnv1a64 " + hash + "\n";
  const std::string golden = Golden("preview-text-long.txt");
  if (Updating()) {
    std::ofstream(golden) << line;
    ASSERT_TRUE(raster::WriteGreyPng(preview, Path("text-long.png")).has_value());
    return;
  }
  std::ifstream in(golden);
  // A golden that cannot be opened reads as an empty string, so the comparison fails rather than
  // passing unnoticed.
  const std::string expected((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(line, expected);
}

}  // namespace
}  // namespace vorn::vornctl
