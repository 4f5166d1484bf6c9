// SPDX-License-Identifier: Apache-2.0
// Pictures, documents and text through to the printer's raster: golden rasters for
// small generated pictures and a line of text in both modes with every dither, each
// input format, pages, and the errors for files that cannot be printed.
//
// Goldens live in tests/raster/data as PNG pictures of the printed raster;
// VORNCTL_UPDATE_GOLDENS=1 rewrites them from the current conversion.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vips/vips8>

#include "raster/convert.h"
#include "raster/image_source.h"
#include "raster/raster.h"
#include "tests/support/pdf_file.h"
#include "tests/support/scratch_dir.h"

namespace vorn::raster {
namespace {

namespace fs = std::filesystem;

RasterOptions WithDither(Dither dither, RasterMode mode = RasterMode::k1bpp) {
  RasterOptions options;
  options.mode = mode;
  options.dither = dither;
  return options;
}

const RasterOptions kThresholdDots = WithDither(Dither::kThreshold);

// A photograph filling the line, turned by `degrees`.
ImageOptions PhotoFitted(int degrees = 0) {
  ImageOptions options;
  options.rotate = degrees;
  options.fit = true;
  options.content = Content::kPhoto;
  return options;
}

class ConvertTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(InitImaging("raster_convert_test").has_value()); }

  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

  // A left-to-right ramp from black to white, 128 x 40.
  std::string Ramp() {
    const std::string path = Path("ramp.png");
    (vips::VImage::xyz(128, 40)[0] * 2).cast(VIPS_FORMAT_UCHAR).pngsave(path.c_str());
    return path;
  }

  // A black disc on light grey, 100 x 60, with a transparent left quarter.
  vips::VImage Disc() {
    vips::VImage grey = vips::VImage::black(100, 60) + 200;
    grey.draw_circle(std::vector<double>{0.0}, 50, 30, 25,
                     vips::VImage::option()->set("fill", true));
    vips::VImage alpha = (vips::VImage::xyz(100, 60)[0] < 25).ifthenelse(0, 255);
    return grey.cast(VIPS_FORMAT_UCHAR).bandjoin(alpha.cast(VIPS_FORMAT_UCHAR));
  }
  std::string DiscPng() {
    const std::string path = Path("disc.png");
    Disc().pngsave(path.c_str());
    return path;
  }

  void ExpectGolden(const std::string& name, const std::vector<Raster>& rasters) {
    const GreyImage printed = RenderPrinted(Concatenate(rasters));
    const std::string golden = std::string(RASTER_TEST_DATA) + "/" + name + ".png";
    if (std::getenv("VORNCTL_UPDATE_GOLDENS") != nullptr) {
      ASSERT_TRUE(WriteGreyPng(printed, golden).has_value());
      return;
    }
    auto expected = ReadGreyPng(golden);
    ASSERT_TRUE(expected.has_value()) << expected.error().text();
    ASSERT_EQ(printed.width, expected->width) << name;
    ASSERT_EQ(printed.height, expected->height) << name;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < printed.pixels.size(); ++i) {
      differing += printed.pixels[i] != expected->pixels[i];
    }
    EXPECT_EQ(differing, 0u) << name << ": dots that differ from the golden";
  }

  test::ScratchDir dir_{"raster_convert"};
};

struct GoldenCase {
  const char* name;
  RasterMode mode;
  Dither dither;
};

const GoldenCase kEveryMode[] = {
    {"floyd-steinberg", RasterMode::k1bpp, Dither::kFloydSteinberg},
    {"atkinson", RasterMode::k1bpp, Dither::kAtkinson},
    {"stucki", RasterMode::k1bpp, Dither::kStucki},
    {"ordered", RasterMode::k1bpp, Dither::kOrdered},
    {"threshold", RasterMode::k1bpp, Dither::kThreshold},
    {"4bpp", RasterMode::k4bpp, Dither::kFloydSteinberg},
};

TEST_F(ConvertTest, RampMatchesGoldenInEveryModeAndDither) {
  const std::string ramp = Ramp();
  for (const GoldenCase& c : kEveryMode) {
    SCOPED_TRACE(c.name);
    RasterOptions options;
    options.mode = c.mode;
    options.dither = c.dither;
    ImageOptions fit;
    fit.fit = true;
    auto rasters = ConvertFile(ramp, fit, options);
    ASSERT_TRUE(rasters.has_value()) << rasters.error().text();
    ASSERT_EQ(rasters->size(), 1u);
    EXPECT_EQ(rasters->front().height, 120);  // scaled 3x to the full 384 dots
    ExpectGolden(std::string("ramp-") + c.name, *rasters);
  }
}

TEST_F(ConvertTest, TextLineMatchesGoldenInEveryModeAndDither) {
  TextOptions style;
  style.font = "DejaVu Sans";
  style.size = 28;
  style.align = Align::kCentre;
  for (const GoldenCase& c : kEveryMode) {
    SCOPED_TRACE(c.name);
    RasterOptions options;
    options.mode = c.mode;
    options.dither = c.dither;
    options.align = Align::kCentre;
    auto raster = ConvertText("Thermal <print> & 0123", style, options);
    ASSERT_TRUE(raster.has_value()) << raster.error().text();
    EXPECT_EQ(raster->raster.height, kMinJobLines);  // one line of text, padded
    EXPECT_TRUE(raster->missing.empty());
    ExpectGolden(std::string("text-") + c.name, {raster->raster});
  }
}

TEST_F(ConvertTest, PlacementRotationAndToneMatchGoldens) {
  const std::string disc = DiscPng();
  struct Case {
    const char* name;
    ImageOptions image;
    RasterOptions raster;
  };
  Case rotated{"disc-rotated-centred", {}, WithDither(Dither::kAtkinson)};
  rotated.image.width = 200;
  rotated.image.rotate = 90;
  rotated.image.fit = true;
  rotated.raster.align = Align::kCentre;
  Case inverted{"disc-right-inverted", {}, WithDither(Dither::kFloydSteinberg, RasterMode::k4bpp)};
  inverted.image.width = 100;
  inverted.raster.tone = {0, 50, 1, true};
  inverted.raster.align = Align::kRight;
  Case darker{"disc-darker-gamma", {}, WithDither(Dither::kStucki)};
  darker.image.rotate = 180;
  darker.image.fit = true;
  darker.raster.tone = {-20, 0, 0.5, false};
  const Case cases[] = {rotated, inverted, darker};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rasters = ConvertFile(disc, c.image, c.raster);
    ASSERT_TRUE(rasters.has_value()) << rasters.error().text();
    ExpectGolden(c.name, *rasters);
  }
}

TEST_F(ConvertTest, TransparencyBecomesPaperAndSizeFollowsTheWidth) {
  auto rasters = ConvertFile(DiscPng(), PhotoFitted(), kThresholdDots);
  ASSERT_TRUE(rasters.has_value()) << rasters.error().text();
  const Raster& r = rasters->front();
  EXPECT_EQ(r.height, 230);  // 60 lines at 384/100
  EXPECT_EQ(r.DotAt(10, 115), 0);   // the transparent quarter is paper, not black
  EXPECT_EQ(r.DotAt(192, 115), 1);  // the disc
  EXPECT_EQ(r.DotAt(370, 10), 0);   // light grey thresholds to paper
}

TEST_F(ConvertTest, ReadsEveryPromisedFormat) {
  const vips::VImage disc = Disc();
  struct Case {
    const char* file;
    std::function<void(const std::string&)> save;
  };
  const Case cases[] = {
      {"d.png", [&](const std::string& p) { disc.pngsave(p.c_str()); }},
      {"d16.png",
       [&](const std::string& p) {
         (disc * 257)
             .cast(VIPS_FORMAT_USHORT)
             .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_GREY16))
             .pngsave(p.c_str(), vips::VImage::option()->set("bitdepth", 16));
       }},
      {"d.jpg", [&](const std::string& p) { disc.flatten().jpegsave(p.c_str()); }},
      {"d.webp", [&](const std::string& p) { disc.webpsave(p.c_str()); }},
      {"d.gif", [&](const std::string& p) { disc.gifsave(p.c_str()); }},
      {"d.tif", [&](const std::string& p) { disc.tiffsave(p.c_str()); }},
      {"d.svg",
       [](const std::string& p) {
         std::ofstream(p) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="60">)"
                          << R"(<rect width="100" height="60" fill="#c8c8c8"/>)"
                          << R"(<circle cx="50" cy="30" r="25" fill="black"/></svg>)";
       }},
      // Named without its extension: the format comes from the content.
      {"disc-without-extension", [&](const std::string& p) { disc.pngsave(p.c_str(), vips::VImage::option()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = Path(c.file);
    c.save(path);
    auto rasters = ConvertFile(path, PhotoFitted(), kThresholdDots);
    ASSERT_TRUE(rasters.has_value()) << rasters.error().text();
    ASSERT_EQ(rasters->size(), 1u);
    EXPECT_EQ(rasters->front().height, 230);
    EXPECT_EQ(rasters->front().DotAt(192, 115), 1);
    EXPECT_EQ(rasters->front().DotAt(370, 10), 0);
  }
}

TEST_F(ConvertTest, AppliesThePhotographsOwnOrientationBeforeTheRotation) {
  // Stored 4000 x 1000 with a black band along its left edge, and tagged to be shown
  // turned a quarter clockwise: the band is then along the top.
  vips::VImage x = vips::VImage::xyz(4000, 1000)[0];
  vips::VImage photo = (x < 400).ifthenelse(0, 255).cast(VIPS_FORMAT_UCHAR).copy();
  photo.set(VIPS_META_ORIENTATION, 6);
  const std::string path = Path("tagged.jpg");
  photo.jpegsave(path.c_str());

  auto upright = ConvertFile(path, PhotoFitted(), kThresholdDots);
  ASSERT_TRUE(upright.has_value()) << upright.error().text();
  const Raster& tall = upright->front();
  EXPECT_EQ(tall.height, 1536);  // 1000 x 4000 as shown, at 384 dots across
  EXPECT_EQ(tall.DotAt(192, 50), 1);
  EXPECT_EQ(tall.DotAt(192, 1500), 0);

  auto turned = ConvertFile(path, PhotoFitted(90), kThresholdDots);
  ASSERT_TRUE(turned.has_value()) << turned.error().text();
  const Raster& wide = turned->front();
  EXPECT_EQ(wide.height, 96);  // 4000 x 1000 again
  EXPECT_EQ(wide.DotAt(380, 48), 1);  // the band went from the top to the right
  EXPECT_EQ(wide.DotAt(10, 48), 0);
}

// A PDF of two 100 x 60 point pages: a black bar across the top half of page 1, across
// the bottom half of page 2.
std::string TwoPagePdf() {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 60] /Contents 5 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 60] /Contents 6 0 R >>",
  };
  for (const char* ops : {"0 30 100 30 re f", "0 0 100 30 re f"}) {
    objects.push_back("<< /Length " + std::to_string(std::strlen(ops)) + " >>\nstream\n" + ops +
                      "\nendstream");
  }
  return test::PdfFile(objects);
}

TEST_F(ConvertTest, PrintsEveryPdfPageOrTheChosenOnes) {
  const std::string path = Path("two.pdf");
  std::ofstream(path) << TwoPagePdf();
  auto top_is_black = [](const Raster& r) { return r.DotAt(192, 20) == 1; };
  auto bottom_is_black = [](const Raster& r) { return r.DotAt(192, r.height - 20) == 1; };

  // Untrimmed and filling the line, so that both halves of every page print.
  ImageOptions whole_pages;
  whole_pages.fit = true;
  whole_pages.trim = false;
  auto all = ConvertFile(path, whole_pages, kThresholdDots);
  ASSERT_TRUE(all.has_value()) << all.error().text();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_TRUE(top_is_black((*all)[0]));
  EXPECT_FALSE(bottom_is_black((*all)[0]));
  EXPECT_FALSE(top_is_black((*all)[1]));
  EXPECT_TRUE(bottom_is_black((*all)[1]));

  ImageOptions second_then_first = whole_pages;
  second_then_first.pages = PageList{2, 1};
  auto chosen = ConvertFile(path, second_then_first, kThresholdDots);
  ASSERT_TRUE(chosen.has_value()) << chosen.error().text();
  ASSERT_EQ(chosen->size(), 2u);
  EXPECT_TRUE(bottom_is_black((*chosen)[0]));
  EXPECT_TRUE(top_is_black((*chosen)[1]));

  ImageOptions too_far;
  too_far.pages = PageList{3};
  auto missing = ConvertFile(path, too_far, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), path + ": no page 3 (it has 2)");
}

// One page of 200 x 300 points, blank but for a 100 x 50 black box at (50, 125).
std::string MarginedPdf() {
  const std::string ops = "0 0 0 rg 50 125 100 50 re f";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(ops.size()) + " >>\nstream\n" + ops + "\nendstream",
  };
  return test::PdfFile(objects);
}

TEST_F(ConvertTest, TrimsTheBlankMarginsOfPdfPagesUnlessTold) {
  const std::string path = Path("margins.pdf");
  std::ofstream(path) << MarginedPdf();
  struct Case {
    const char* name;
    std::optional<bool> trim;
    bool fit;
    int width;
    int height;
  };
  const Case cases[] = {
      {"trimmed by default, at the box's own size", std::nullopt, false, 100, 50},
      {"trimmed and fitted: the box fills the line", std::nullopt, true, 384, 192},
      {"the whole page when told", false, false, 200, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageOptions options;
    options.trim = c.trim;
    options.fit = c.fit;
    auto pages = LoadImageFile(path, options);
    ASSERT_TRUE(pages.has_value()) << pages.error().text();
    const GreyImage& page = pages->front().grey;
    EXPECT_NEAR(page.width, c.width, 1);
    EXPECT_NEAR(page.height, c.height, 1);
    EXPECT_EQ(pages->front().content, Content::kDrawing);
    // Corners: ink when trimmed to the box, paper for the whole page.
    const std::uint8_t corner = c.trim.value_or(true) ? 0 : 255;
    EXPECT_EQ(page.at(1, 1), corner);
    EXPECT_EQ(page.at(page.width - 2, page.height - 2), corner);
  }
}

TEST_F(ConvertTest, RefusesFilesItCannotPrint) {
  const std::string text_file = Path("notes.txt");
  std::ofstream(text_file) << "just words\n";
  const std::string bmp = Path("d.bmp");
  std::ofstream(bmp) << "BM" << std::string(60, '\0');  // a format vornctl does not promise
  const std::string truncated = Path("cut.png");
  {
    const std::string whole = DiscPng();
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, 60);
  }
  // A photograph cut short: what could be decoded of it is not printed.
  const std::string cut_jpeg = Path("cut.jpg");
  {
    const std::string whole = Path("whole.jpg");
    vips::VImage::gaussnoise(600, 400).cast(VIPS_FORMAT_UCHAR).jpegsave(whole.c_str());
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(cut_jpeg, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  const std::string kFormats = "PNG, JPEG, WebP, GIF, TIFF, SVG and PDF";
  struct Case {
    std::string path;
    testing::Matcher<std::string> message;
  };
  // A damaged file's reason is the library's own first line, whose words change from
  // one release of it to the next; what is ours is the prefix, and that a reason comes.
  const auto cannot_load = [](const std::string& path) {
    const std::string prefix = "cannot load " + path + ": ";
    return testing::Matcher<std::string>(
        testing::AllOf(testing::StartsWith(prefix), testing::SizeIs(testing::Gt(prefix.size()))));
  };
  const std::string ribbon = Path("ribbon.png");  // 1 x 200001 dots, never enlarged
  (vips::VImage::black(1, 200001) + 128).cast(VIPS_FORMAT_UCHAR).pngsave(ribbon.c_str());
  const Case cases[] = {
      {ribbon, testing::Eq(ribbon + ": too long to print (200001 lines at this width, at most 200000)")},
      {Path("absent.png"),
       testing::Eq("cannot read " + Path("absent.png") + ": no such file or directory")},
      {dir_.path().string(),
       testing::StartsWith("cannot read " + dir_.path().string() + ": is a directory")},
      {text_file, testing::Eq(text_file + ": this is text, not a picture; print it with: "
                                          "vornctl print --text - < " + text_file)},
      {bmp, testing::Eq(bmp + ": unknown image format (vornctl reads " + kFormats + ")")},
      {truncated, cannot_load(truncated)},
      {cut_jpeg, cannot_load(cut_jpeg)},
  };
  for (const Case& c : cases) {
    auto rasters = ConvertFile(c.path, {}, {});
    ASSERT_FALSE(rasters.has_value()) << c.path;
    EXPECT_THAT(rasters.error().text(), c.message);
    EXPECT_EQ(rasters.error().text().find('\n'), std::string::npos);
  }
}

TEST_F(ConvertTest, LongTextDrawsAsOneLayoutWouldPastTheSurfaceLimit) {
  // Plain text is laid out in pieces; markup is laid out whole. Without markup in it,
  // the two must draw the same dots, well past cairo's 32767 rows for one surface.
  std::string text;
  for (int line = 1; line <= 1300; ++line) {
    text += "Line " + std::to_string(line) +
            (line % 7 == 0 ? " wraps onto a second line of the paper\n" : "\n");
  }
  TextOptions style;
  style.font = "DejaVu Sans";
  auto pieces = RenderText(text, style);
  style.markup = true;
  auto whole = RenderText(text, style);
  ASSERT_TRUE(pieces.has_value() && whole.has_value());
  EXPECT_GT(pieces->grey.height, 32767);
  EXPECT_EQ(pieces->grey.width, whole->grey.width);
  EXPECT_EQ(pieces->grey.height, whole->grey.height);
  EXPECT_TRUE(pieces->grey.pixels == whole->grey.pixels);
}

TEST_F(ConvertTest, TextWrapsToTheWidthAndRefusesWhatCannotPrint) {
  TextOptions style;
  style.size = 24;
  auto one = RenderText("word", style);
  auto many = RenderText("word word word word word word word word word word word word", style);
  ASSERT_TRUE(one.has_value() && many.has_value());
  EXPECT_LE(many->grey.width, kLineDots);
  EXPECT_GE(many->grey.height, 3 * one->grey.height);

  auto empty = RenderText("\n", style);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().text(), "no text to print");

  auto not_utf8 = RenderText("caf\xe9", style);
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error().text(), "cannot render text: it is not UTF-8");

  // Past the bound, refused before anything is drawn.
  TextOptions huge = style;
  huge.size = 1000;
  std::string tall;
  for (int i = 0; i < 600; ++i) tall += "x\n";
  auto refused = RenderText(tall, huge);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(
      refused.error().text(),
      testing::MatchesRegex("text too long to print \\([0-9]+ lines of dots, at most 500000\\)"));

  style.markup = true;
  auto broken = RenderText("<b>unclosed", style);
  ASSERT_FALSE(broken.has_value());
  EXPECT_THAT(broken.error().text(), testing::StartsWith("cannot render text: "));
}

}  // namespace
}  // namespace vorn::raster
