// SPDX-License-Identifier: Apache-2.0
// QR codes still scan once printed: codes made by qrencode at every size a table gives,
// with each error-correction level and 1 to 4 pixels a module, are converted with the
// default options and the printed raster is read back with zbarimg. The raster must
// also hold each module as a square of whole dots.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "raster/convert.h"
#include "raster/drawing_scale.h"
#include "raster/image_source.h"
#include "raster/raster.h"
#include "tests/support/scratch_dir.h"

namespace vorn::raster {
namespace {

namespace fs = std::filesystem;

bool HasProgram(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Standard output of a shell command, and whether it exited with 0.
std::pair<bool, std::string> RunShell(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {false, ""};
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, out};
}

class QrTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(InitImaging("raster_qr_test").has_value()); }
  void SetUp() override {
    if (!HasProgram("qrencode") || !HasProgram("zbarimg")) {
      GTEST_SKIP() << "qrencode and zbarimg are needed (scripts/setup installs them)";
    }
  }
  test::ScratchDir dir_{"raster_qr"};
};

struct QrCase {
  int version;  // 1 to 40: 21 to 177 modules a side
  int pixels;   // pixels a module in qrencode's picture
  bool fit;
};

// Modules a side with qrencode's default quiet zone of 4 modules each side.
int ModulesWithMargin(int version) { return 17 + 4 * version + 8; }

TEST_F(QrTest, EveryCodeScansAfterConversion) {
  const QrCase cases[] = {
      {1, 1, false},  {1, 2, false},  {1, 3, false},  {2, 2, false},  {3, 2, false},
      {5, 1, false},  {5, 2, false},  {5, 4, false},  {10, 1, false}, {10, 2, false},
      {15, 2, false}, {20, 1, false}, {20, 2, false}, {25, 2, false}, {30, 1, false},
      {40, 1, false}, {40, 2, false}, {40, 4, false}, {1, 2, true},   {10, 1, true},
      {40, 1, true},
  };
  for (const QrCase& c : cases) {
    for (const char* level : {"L", "M", "Q", "H"}) {
      const std::string name = "v" + std::to_string(c.version) + "-" + level + "-" +
                               std::to_string(c.pixels) + (c.fit ? "-fit" : "");
      SCOPED_TRACE(name);
      const std::string text = "vornd " + name;
      const std::string code = (dir_.path() / (name + ".png")).string();
      ASSERT_TRUE(RunShell("qrencode -v " + std::to_string(c.version) + " -l " + level + " -s " +
                           std::to_string(c.pixels) + " -o " + code + " '" + text + "'")
                      .first);

      ImageOptions image;
      image.fit = c.fit;
      auto rasters = ConvertFile(code, image, {});
      ASSERT_TRUE(rasters.has_value()) << rasters.error().text();
      const Raster& raster = rasters->front();

      // As many dots a module as the picture had, or the most that fit (fewer when it
      // is too wide, more when asked to fill the line). qrencode takes a larger version
      // than asked when the text needs it, so the modules are counted in its picture.
      auto source = ReadGreyPng(code);
      ASSERT_TRUE(source.has_value()) << source.error().text();
      const int modules = source->width / c.pixels;
      ASSERT_GE(modules, ModulesWithMargin(c.version));
      const int limit = kLineDots / modules;
      const int expected = c.fit ? limit : std::min(c.pixels, limit);
      const GreyImage printed = RenderPrinted(raster);
      ASSERT_GE(printed.height, modules * expected);
      GreyImage symbol(modules * expected, modules * expected);
      for (int y = 0; y < symbol.height; ++y) {
        for (int x = 0; x < symbol.width; ++x) symbol.at(x, y) = printed.at(x, y);
      }
      EXPECT_EQ(CellSize(symbol), expected) << "modules are not squares of whole dots";
      for (int y = symbol.height; y < printed.height; ++y) {
        for (int x = 0; x < kLineDots; ++x) ASSERT_EQ(printed.at(x, y), 255);
      }

      // zbarimg needs two pixels a module; a magnifier shows it the printed dots.
      const std::string scanned = (dir_.path() / (name + "-printed.png")).string();
      ASSERT_TRUE(WriteGreyPng(Enlarge(printed, expected == 1 ? 3 : 1), scanned).has_value());
      auto [ok, out] = RunShell("zbarimg -q --raw " + scanned + " 2>/dev/null");
      EXPECT_TRUE(ok);
      EXPECT_EQ(out, text + "\n");
    }
  }
}

}  // namespace
}  // namespace vorn::raster
