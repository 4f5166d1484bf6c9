// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <set>

#include "ipc/protocol.h"
#include "tools/vorn-printer-app/device_uri.h"
#include "tools/vorn-printer-app/page_image.h"
#include "tools/vorn-printer-app/page_jobs.h"
#include "tools/vorn-printer-app/print_settings.h"
#include "tools/vorn-printer-app/printer_condition.h"
#include "tools/vornctl/commands.h"

namespace vorn::printer_app {
namespace {

using raster::Dither;
using raster::RasterMode;

TEST(DeviceUri, ReadsTheSocketAndTheAddressOfEachForm) {
  struct Case {
    const char* uri;
    const char* socket;
    const char* address;
  };
  // One and three slashes before a path mean the same socket, and a leading @ is kept as part of
  // the name. An address comes back in lower case: C0:12:34:AB:CD:EF is read as c0:12:34:ab:cd:ef.
  const Case cases[] = {
      {"vorn:", "", ""},
      {"vorn://", "", ""},
      {"vorn:/tmp/vornd.sock", "/tmp/vornd.sock", ""},
      {"vorn:///tmp/vornd.sock", "/tmp/vornd.sock", ""},
      {"vorn:@vornd", "@vornd", ""},
      {"vorn:?address=C0:12:34:AB:CD:EF", "", "c0:12:34:ab:cd:ef"},
      {"vorn:///run/vorn/vornd.sock?address=c0:12:34:ab:cd:ef", "/run/vorn/vornd.sock",
       "c0:12:34:ab:cd:ef"},
  };
  for (const Case& c : cases) {
    auto parsed = ParseDeviceUri(c.uri);
    ASSERT_TRUE(parsed) << c.uri << ": " << parsed.error().text();
    EXPECT_EQ(parsed->socket_path, c.socket) << c.uri;
    EXPECT_EQ(parsed->address, c.address) << c.uri;
    EXPECT_EQ(ParseDeviceUri(FormatDeviceUri(*parsed))->socket_path, c.socket) << c.uri;
  }
}

TEST(DeviceUri, RefusesOtherSchemesUnknownParametersAndMalformedAddresses) {
  struct Case {
    const char* uri;
    const char* error;
  };
  const Case cases[] = {
      {"usb://MXW01", "not a vorn: URI"},
      {"vorn:?printer=1", "unknown parameter 'printer' in the URI"},
      {"vorn:?address=c0:12:34:ab:cd", "invalid printer address 'c0:12:34:ab:cd'"},
      {"vorn:?address=c0-12-34-ab-cd-ef", "invalid printer address 'c0-12-34-ab-cd-ef'"},
  };
  for (const Case& c : cases) {
    auto parsed = ParseDeviceUri(c.uri);
    ASSERT_FALSE(parsed) << c.uri;
    EXPECT_EQ(parsed.error().text(), c.error);
  }
}

// A socket named in the URI wins over the directory in the second argument. With neither, the path
// under /run is used, and a directory that ends in a slash does not yield a double one.
TEST(DeviceUri, DefaultsToVorndsOwnSocketRules) {
  EXPECT_EQ(SocketPathOf({}, nullptr), "/run/vorn/vornd.sock");
  EXPECT_EQ(SocketPathOf({}, "/run/user/1000/"), "/run/user/1000/vorn/vornd.sock");
  EXPECT_EQ(SocketPathOf({"/tmp/v.sock", ""}, "/run/user/1000"), "/tmp/v.sock");
}

// Changing one of the two defaults alone fails here, which keeps a print through either program
// equally dark.
TEST(PrintSettings, DefaultDarknessIsVornctlsIntensity) {
  EXPECT_EQ(kDefaultDarkness, vornctl::PrintOptions{}.intensity);
}

TEST(PrintSettings, MapDarknessColourModeQualityAndDither) {
  struct Case {
    ColorMode color;
    Quality quality;
    int configured;
    int darkness;
    const char* dither;
    int intensity;
    RasterMode mode;
    Dither expected_dither;
  };
  // The intensity is configured plus darkness, held to 0 to 100: 60 + 10 = 70, 93 - 100 becomes 0
  // and 93 + 50 becomes 100. With "auto" the quality picks the dither; a known name overrides the
  // quality, an unknown one gives the normal choice, and bi-level thresholds even when "stucki" is
  // asked for.
  const Case cases[] = {
      {ColorMode::kMonochrome, Quality::kNormal, 93, 0, "auto", 93, RasterMode::k1bpp,
       Dither::kFloydSteinberg},
      {ColorMode::kMonochrome, Quality::kDraft, 93, 0, "auto", 93, RasterMode::k1bpp,
       Dither::kOrdered},
      {ColorMode::kMonochrome, Quality::kHigh, 93, 0, "auto", 93, RasterMode::k1bpp,
       Dither::kStucki},
      {ColorMode::kMonochrome, Quality::kDraft, 93, 0, "atkinson", 93, RasterMode::k1bpp,
       Dither::kAtkinson},
      {ColorMode::kMonochrome, Quality::kNormal, 93, 0, "no-such", 93, RasterMode::k1bpp,
       Dither::kFloydSteinberg},
      {ColorMode::kBiLevel, Quality::kHigh, 60, 10, "stucki", 70, RasterMode::k1bpp,
       Dither::kThreshold},
      {ColorMode::kGrey, Quality::kNormal, 93, -100, "auto", 0, RasterMode::k4bpp,
       Dither::kFloydSteinberg},
      {ColorMode::kMonochrome, Quality::kNormal, 93, 50, "auto", 100, RasterMode::k1bpp,
       Dither::kFloydSteinberg},
  };
  for (const Case& c : cases) {
    const PrintSettings settings = ChooseSettings(c.color, c.quality, c.configured, c.darkness, c.dither);
    EXPECT_EQ(settings.intensity, c.intensity) << c.dither << " " << c.darkness;
    EXPECT_EQ(settings.mode, c.mode) << c.dither;
    // In grey mode the dither is not compared, so the value in that row's last column has no
    // effect.
    if (c.mode == RasterMode::k1bpp) {
      EXPECT_EQ(settings.dither, c.expected_dither) << c.dither;
    }
  }
}

TEST(PageImage, TakesTheMiddleOfAWidePageAndCentresANarrowOne) {
  // A 464-dot page (the roll at 203 dpi): dot 40 is the line's first.
  std::vector<std::uint8_t> wide(464, 255);
  // The page is 464 - 384 = 80 dots too wide, so 40 go on each side and dots 40 to 423 remain. The
  // zeros just outside that range would show up as black at the edges if the cut were off by one.
  wide[39] = 0;
  wide[40] = 10;
  wide[423] = 20;
  wide[424] = 0;
  PageImage page({464, 2, 8, true});
  page.SetLine(0, wide.data());
  page.SetLine(5, wide.data());  // past the height: ignored
  EXPECT_EQ(page.grey().at(0, 0), 10);
  EXPECT_EQ(page.grey().at(383, 0), 20);
  // Row 1 was not set, so this also shows that lines which do not arrive stay white.
  EXPECT_EQ(page.grey().at(0, 1), 255);

  // 384 - 100 = 284 dots are left over, 142 on each side, which puts the black run on dots 142 to
  // 241. Both sides of each edge are checked.
  std::vector<std::uint8_t> narrow(100, 0);
  PageImage centred({100, 1, 8, true});
  centred.SetLine(0, narrow.data());
  EXPECT_EQ(centred.grey().at(141, 0), 255);
  EXPECT_EQ(centred.grey().at(142, 0), 0);
  EXPECT_EQ(centred.grey().at(241, 0), 0);
  EXPECT_EQ(centred.grey().at(242, 0), 255);
}

TEST(PageImage, ReadsEachSampleLayoutAsGrey) {
  struct Case {
    const char* name;
    LineFormat format;
    std::vector<std::uint8_t> line;  // dot 0, as the layout holds it
    std::uint8_t grey;
  };
  // Where the last field is false a high sample means ink, so 40 reads as 255 - 40 = 215. Dot 0 is
  // the top bit of its byte, a 16-bit sample keeps its first byte, and pure red becomes 76, as 255
  // * 0.299 = 76.2.
  const Case cases[] = {
      {"sGray 8", {384, 1, 8, true}, {40}, 40},
      {"K 8", {384, 1, 8, false}, {40}, 215},
      {"black 1, set", {384, 1, 1, false}, {0x80}, 0},
      {"black 1, clear", {384, 1, 1, false}, {0x7F}, 255},
      {"W 1, set", {384, 1, 1, true}, {0x80}, 255},
      {"sGray 16", {384, 1, 16, true}, {0x12, 0x34}, 0x12},
      {"sRGB 24, red", {384, 1, 24, true}, {255, 0, 0}, 76},
  };
  for (const Case& c : cases) {
    // SetLine gets a bare pointer, so the buffer must hold a whole line of the widest layout,
    // three bytes for each of 384 dots. The narrower layouts read only part of it.
    std::vector<std::uint8_t> line(384 * 3, 0);
    std::copy(c.line.begin(), c.line.end(), line.begin());
    PageImage page(c.format);
    page.SetLine(0, line.data());
    EXPECT_EQ(page.grey().at(0, 0), c.grey) << c.name;
  }
}

// Listed rows are inked over the full width, so a test can find them by looking at column 0 alone.
// The other rows keep the value the image starts with.
raster::GreyImage Page(int height, std::initializer_list<int> black_rows) {
  raster::GreyImage page(raster::kLineDots, height);
  for (int y : black_rows) {
    for (int x = 0; x < raster::kLineDots; ++x) page.at(x, y) = 0;
  }
  return page;
}

TEST(PageRaster, TrimsTheBlankEndDownToTheLeastThePrinterPrints) {
  struct Case {
    const char* name;
    raster::GreyImage page;
    Trim trim;
    int height;
    int first_inked;
  };
  // Trimming ends the page one row below its last ink, but not under 90 rows: ink on row 500 gives
  // 501, while ink on row 10 would give 11 and is raised to 90. Trim::kNone leaves the 800 rows
  // alone.
  const Case cases[] = {
      {"ink near the top", Page(800, {10}), Trim::kEnd, 90, 10},
      {"ink low on the page", Page(800, {500}), Trim::kEnd, 501, 500},
      {"blank page", Page(800, {}), Trim::kEnd, 90, -1},
      {"a page in the middle of a long picture keeps its blank end", Page(800, {300, 399}),
       Trim::kNone, 800, 300},
  };
  const PrintSettings settings;
  for (const Case& c : cases) {
    const raster::Raster raster = PageRaster(c.page, settings, c.trim);
    EXPECT_EQ(raster.height, c.height) << c.name;
    int first = -1;
    for (int y = 0; y < raster.height && first < 0; ++y) {
      if (raster.DotAt(0, y)) first = y;
    }
    EXPECT_EQ(first, c.first_inked) << c.name;
  }
}

// A flat grey between two of the printer's 16 levels prints as a mix of both, as
// vornctl dithers it, not as one flat band of the nearer level.
TEST(PageRaster, GreyModeDithersOntoTheSixteenLevels) {
  raster::GreyImage page(raster::kLineDots, 120);
  for (int y = 0; y < page.height; ++y) {
    // Sixteen levels lie 17 apart, so this grey holds (255 - 111) / 17 = 8.47 levels of ink.
    for (int x = 0; x < page.width; ++x) page.at(x, y) = 111;  // between levels 8 and 9
  }
  PrintSettings grey;
  grey.mode = RasterMode::k4bpp;
  const raster::Raster raster = PageRaster(page, grey);
  std::set<int> levels;
  for (int y = 0; y < raster.height; ++y) {
    for (int x = 0; x < raster::kLineDots; ++x) levels.insert(raster.DotAt(x, y));
  }
  EXPECT_EQ(levels, (std::set<int>{8, 9}));
}

TEST(PrintRequests, SplitALongPageSoEachRequestFitsOneLineAndWaitsForThePrint) {
  PrintSettings grey;
  grey.mode = RasterMode::k4bpp;
  // Ink on the very last row keeps the page at 10000 lines even if its blank end is trimmed. At
  // 192 bytes a line that is 1,920,000 bytes, or 2,560,000 in base64, which takes three requests.
  const raster::Raster raster = PageRaster(Page(10000, {9999}), grey);
  const auto lines = PrintRequests(raster, 93, std::string("c0:12:34:ab:cd:ef"), "job7-page1");
  ASSERT_EQ(lines.size(), 3u);
  int height = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The extra byte is the newline that ends a request on the socket; it is not part of `line`.
    EXPECT_LT(lines[i].line.size() + 1, ipc::MaxLineBytes);
    auto request = ipc::DecodeRequestLine(lines[i].line);
    ASSERT_TRUE(request) << request.error().text();
    EXPECT_EQ(request->Method, "print.start");
    EXPECT_EQ(request->ID, "job7-page1-" + std::to_string(i + 1));
    ASSERT_TRUE(request->Params);
    const ipc::Value params(*request->Params);
    EXPECT_EQ(params.Find("wait")->AsBool(), true);
    EXPECT_EQ(*params.Find("address")->AsString(), "c0:12:34:ab:cd:ef");
    EXPECT_EQ(*params.Find("mode")->AsString(), "4bpp");
    EXPECT_EQ(lines[i].lines, static_cast<int>(*params.Find("height")->AsNumber()));
    height += lines[i].lines;
  }
  // The heights must add up to the page, so a cut neither drops nor repeats a stretch of lines.
  EXPECT_EQ(height, 10000);
}

TEST(PrinterCondition, ReadsTheStatusIntoReasonsMessageAndBattery) {
  struct Case {
    const char* status;
    bool ready;
    std::vector<Reason> reasons;
    const char* message_part;
    int battery;
  };
  // A battery above 100 is capped, as 300 shows, and a missing one becomes -1. A state without a
  // reason of its own is quoted in the message, and an answer with no state counts as not ready.
  // The empty message_part in the first row matches any text, so that message is not checked.
  const Case cases[] = {
      {R"({"ok":true,"state":"Standby","battery":80,"temp":35})", true, {}, "", 80},
      {R"({"ok":false,"state":"No paper","battery":55,"temp":35})", false, {Reason::kMediaEmpty},
       "paper", 55},
      {R"({"ok":false,"state":"Overheated","battery":55,"temp":70})", false,
       {Reason::kOverheated}, "too hot", 55},
      {R"({"ok":false,"state":"Low battery","battery":3,"temp":30})", false,
       {Reason::kLowBattery}, "charge", 3},
      {R"({"ok":false,"state":"Unknown","battery":300})", false, {Reason::kOtherError},
       "(Unknown)", 100},
      {R"({"surprise":1})", false, {Reason::kOtherError}, "no state", -1},
  };
  for (const Case& c : cases) {
    const IppCondition condition = ReadStatus(ipc::DecodeValue(c.status).value());
    EXPECT_EQ(condition.ready, c.ready) << c.status;
    EXPECT_EQ(condition.reasons, c.reasons) << c.status;
    EXPECT_NE(condition.message.find(c.message_part), std::string::npos) << condition.message;
    EXPECT_EQ(condition.battery, c.battery) << c.status;
  }
}

TEST(PrinterCondition, ListsEachPrinterWithItsAddressAndSignal) {
  const auto listed = ReadPrinterList(ipc::DecodeValue(
      R"({"printers":[{"address":"c0:12:34:ab:cd:ef","name":"MXW01","rssi":-52},)"
      R"({"name":"no address"},{"address":"aa:bb:cc:dd:ee:ff","name":"MXW01"}]})").value());
  // The entry without an address is left out, so three become two. The address in `info` tells two
  // printers of the same name apart, and the signal is dropped when no rssi was given.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].address, "c0:12:34:ab:cd:ef");
  EXPECT_EQ(listed[0].info, "MXW01 c0:12:34:ab:cd:ef (-52 dBm)");
  EXPECT_EQ(listed[1].info, "MXW01 aa:bb:cc:dd:ee:ff");
  EXPECT_TRUE(ReadPrinterList(ipc::DecodeValue("[]").value()).empty());
}

}  // namespace
}  // namespace vorn::printer_app
