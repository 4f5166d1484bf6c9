// SPDX-License-Identifier: Apache-2.0
#include "raster/image_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vips/vips8>

#include "common/system_error.h"
#include "raster/drawing_scale.h"
#include "raster/trim.h"

namespace vorn::raster {
namespace {

std::string FirstLine(std::string text) {
  if (auto end = text.find('\n'); end != std::string::npos) text.resize(end);
  return text;
}

// Some loaders fail with no message at all (Debian 12's libvips on a PNG cut short
// says nothing but a warning), and "cannot load x.png: " with nothing after it tells
// the user nothing.
Error VipsFailure(const vips::VError& e) {
  std::string reason = FirstLine(e.what());
  if (reason.empty()) {
    reason = "the image library failed and gave no reason (is the file damaged or cut short?)";
  }
  return Error(std::move(reason));
}

// The first bytes of the file: enough to tell text from a picture. The picture itself is
// read by libvips from the file, as it decodes, never whole into memory.
constexpr std::size_t kHeadBytes = 4096;

Result<std::string> ReadHead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("cannot read " + path + ": " + SystemErrorText(errno));
  std::string head(kHeadBytes + 1, '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Fail("cannot read " + path + ": " + SystemErrorText(err));
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  head.resize(got);
  return head;
}

// UTF-8 without control characters other than white space, in its first 4 KiB (a
// character cut at that edge is allowed).
bool LooksLikeText(std::string_view data) {
  constexpr std::size_t kLooked = kHeadBytes;
  const std::string_view head = data.substr(0, kLooked);
  if (head.empty()) return false;
  const char* end = nullptr;
  if (!g_utf8_validate(head.data(), static_cast<gssize>(head.size()), &end)) {
    const auto valid = static_cast<std::size_t>(end - head.data());
    // A character of up to four bytes may straddle the edge of what was looked at.
    if (data.size() <= kLooked || head.size() - valid >= 4) return false;
  }
  for (char c : head) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f') || byte == 0x7F) {
      return false;
    }
  }
  return true;
}

enum class Format { kPng, kJpeg, kWebp, kGif, kTiff, kSvg, kPdf };

// Only the formats vornctl promises; libvips may know more (through ImageMagick, say),
// which are refused so that what prints does not depend on the host's modules.
Result<Format> DetectFormat(const std::string& path, const std::string& head) {
  const char* loader = vips_foreign_find_load(path.c_str());
  vips_error_clear();
  const std::string name = loader ? loader : "";
  static constexpr std::array<std::pair<std::string_view, Format>, 8> kLoaders{{
      {"VipsForeignLoadPngFile", Format::kPng},
      {"VipsForeignLoadJpegFile", Format::kJpeg},
      {"VipsForeignLoadWebpFile", Format::kWebp},
      {"VipsForeignLoadNsgifFile", Format::kGif},
      {"VipsForeignLoadGifFile", Format::kGif},
      {"VipsForeignLoadTiffFile", Format::kTiff},
      {"VipsForeignLoadSvgFile", Format::kSvg},
      {"VipsForeignLoadPdfFile", Format::kPdf},
  }};
  for (const auto& [loader_name, format] : kLoaders) {
    if (name == loader_name) return format;
  }
  if (LooksLikeText(head)) {
    return Fail(path + ": this is text, not a picture; print it with: vornctl print --text - < " +
                path);
  }
  return Fail(path +
              ": unknown image format (vornctl reads PNG, JPEG, WebP, GIF, TIFF, SVG and PDF)");
}

bool IsPaged(Format format) {
  return format == Format::kPdf || format == Format::kTiff || format == Format::kGif ||
         format == Format::kWebp;
}

bool IsVector(Format format) { return format == Format::kPdf || format == Format::kSvg; }

bool Sideways(const ImageOptions& options) { return options.rotate == 90 || options.rotate == 270; }

// A load that refuses a damaged file instead of printing what could be decoded of it.
vips::VOption* LoadOptions(Format format, int page) {
  vips::VOption* load = vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
  if (IsPaged(format)) load->set("page", page - 1);
  return load;
}

int PageCount(const std::string& path) {
  vips::VImage header = vips::VImage::new_from_file(
      path.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
  if (header.get_typeof("n-pages") == 0) return 1;
  return std::max(1, header.get_int("n-pages"));
}

int Orientation(const vips::VImage& header) {
  if (header.get_typeof(VIPS_META_ORIENTATION) == 0) return 1;
  return header.get_int(VIPS_META_ORIENTATION);
}

// Dots along the side that becomes the paper's width, as the picture is shown.
int Across(const vips::VImage& header, const ImageOptions& options) {
  const int orientation = Orientation(header);
  const bool swapped = Sideways(options) != (orientation >= 5 && orientation <= 8);
  return swapped ? header.height() : header.width();
}

// The largest shrink a JPEG decoder can apply (1/2, 1/4 or 1/8 in the DCT) that still
// leaves at least `width` dots across. Decoding at 1/8 skips most of the work of a
// camera's photograph.
int JpegShrink(int across, int width) {
  for (int shrink : {8, 4, 2}) {
    if (across / shrink >= width) return shrink;
  }
  return 1;
}

// Flattened onto white, 8-bit grey, turned as asked, as a GreyImage.
GreyImage ToPaperGrey(vips::VImage image, int rotate) {
  // 8-bit grey first (16-bit pictures included, their alpha scaled alike), so that
  // white paper behind transparency is 255.
  image = image.colourspace(VIPS_INTERPRETATION_B_W);
  if (image.has_alpha()) {
    image = image.flatten(vips::VImage::option()->set("background", std::vector<double>{255.0}));
  }
  if (image.bands() > 1) image = image.extract_band(0);
  if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
  switch (rotate) {
    case 90: image = image.rot(VIPS_ANGLE_D90); break;
    case 180: image = image.rot(VIPS_ANGLE_D180); break;
    case 270: image = image.rot(VIPS_ANGLE_D270); break;
    default: break;
  }
  GreyImage grey(image.width(), image.height());
  std::size_t size = 0;
  void* memory = image.write_to_memory(&size);
  std::memcpy(grey.pixels.data(), memory, std::min(size, grey.pixels.size()));
  g_free(memory);
  return grey;
}

// Smooth scaling to exactly `width` dots across.
GreyImage ResizeSmoothly(const GreyImage& grey, int width) {
  if (grey.width == width) return grey;
  vips::VImage image = vips::VImage::new_from_memory(
      const_cast<std::uint8_t*>(grey.pixels.data()), grey.pixels.size(), grey.width,
      grey.height, 1, VIPS_FORMAT_UCHAR);
  image = image.resize(static_cast<double>(width) / grey.width);
  // Rounding in the scale can leave a dot more or less; never hand on a wrong width.
  if (image.width() > width) image = image.crop(0, 0, width, image.height());
  if (image.width() < width) {
    image = image.embed(0, 0, width, image.height(),
                        vips::VImage::option()->set("extend", VIPS_EXTEND_WHITE));
  }
  return ToPaperGrey(image, 0);
}

GreyImage TrimMargins(GreyImage grey) {
  auto ink = InkBounds(grey, kTrimPaper);
  if (!ink) return grey;  // a blank page keeps its size
  return Crop(grey, *ink);
}

// The lines a picture `width` x `height` takes at `across` dots across.
long long LinesAt(int width, int height, int across) {
  return static_cast<long long>(height) * across / std::max(width, 1);
}

std::string TooLong(const std::string& path, long long lines) {
  return path + ": too long to print (" + std::to_string(lines) + " lines at this width, at most " +
         std::to_string(kMaxPictureLines) + ")";
}

// A vector page is drawn at the scale that makes its inked part (the whole page
// without trimming) as wide as it is to be printed, so that nothing is scaled twice.
Result<GreyImage> LoadVectorPage(const std::string& path, Format format, int page,
                                 const ImageOptions& options, bool trim) {
  const vips::VImage header = vips::VImage::new_from_file(path.c_str(), LoadOptions(format, page));
  const double natural_across = Across(header, options);
  const double natural_along = Sideways(options) ? header.width() : header.height();
  auto draw = [&](double scale) {
    return ToPaperGrey(
        vips::VImage::new_from_file(path.c_str(), LoadOptions(format, page)->set("scale", scale)),
        options.rotate);
  };
  // Trimming can only make the page longer at the width, so a page too long untrimmed
  // is refused before anything of it is drawn.
  const double untrimmed_scale = (options.fit ? static_cast<double>(options.width)
                                              : std::min(natural_across, static_cast<double>(options.width))) /
                                 std::max(natural_across, 1.0);
  if (const auto lines = std::llround(natural_along * untrimmed_scale); lines > kMaxPictureLines) {
    return Fail(TooLong(path, lines));
  }
  double across = natural_across;
  std::optional<Box> ink;
  double probe_scale = 1;
  if (trim) {
    probe_scale = options.width / natural_across;
    ink = InkBounds(draw(probe_scale), kTrimPaper);
    if (ink) across = ink->width / probe_scale;
  }
  const int target = options.fit ? options.width
                                 : std::min(static_cast<int>(std::lround(across)), options.width);
  const double scale = std::max(target, 1) / across;
  if (const auto lines = std::llround((ink ? ink->height / probe_scale : natural_along) * scale);
      lines > kMaxPictureLines) {
    return Fail(TooLong(path, lines));
  }
  GreyImage drawn = draw(scale);
  if (ink) {
    const double to_drawn = scale / probe_scale;
    drawn = Crop(drawn, Box{static_cast<int>(std::floor(ink->left * to_drawn)),
                            static_cast<int>(std::floor(ink->top * to_drawn)),
                            static_cast<int>(std::ceil(ink->width * to_drawn)),
                            static_cast<int>(std::ceil(ink->height * to_drawn))});
  }
  if (drawn.width > options.width) drawn = Crop(drawn, Box{0, 0, options.width, drawn.height});
  return drawn;
}

std::string Megapixels(double pixels) {
  return std::to_string(std::llround(pixels / 1e6)) + " megapixels";
}

// A picture of at most kWorkPixels is read whole, at its own size. A larger one is
// shrunk while it is read (in the decoder where the format allows it: JPEG's DCT,
// WebP's scaled decoding; otherwise line by line as it comes off the file) to the
// working size (kWorkAcross, kWorkPixels), never below the width it prints at. What
// follows (trimming, telling drawings from photographs, the last scaling) works on that.
Result<GreyImage> LoadRasterPage(const std::string& path, Format format, int page,
                                 const ImageOptions& options) {
  const vips::VImage header = vips::VImage::new_from_file(
      path.c_str(), LoadOptions(format, page)->set("access", VIPS_ACCESS_SEQUENTIAL));
  const double pixels = static_cast<double>(header.width()) * header.height();
  if (pixels > static_cast<double>(kMaxPicturePixels)) {
    return Fail(path + ": too large to print (" + std::to_string(header.width()) + " x " +
                std::to_string(header.height()) + " pixels, " + Megapixels(pixels) +
                "; at most " + Megapixels(static_cast<double>(kMaxPicturePixels)) + ")");
  }
  const int across = Across(header, options);
  const int along = static_cast<int>(pixels / std::max(across, 1));
  const int target = options.fit ? options.width : std::min(across, options.width);
  if (const long long lines = LinesAt(across, along, target); lines > kMaxPictureLines) {
    return Fail(TooLong(path, lines));
  }
  if (pixels <= static_cast<double>(kWorkPixels)) {
    vips::VImage image = vips::VImage::new_from_file(path.c_str(), LoadOptions(format, page));
    if (format == Format::kJpeg) {
      const int shrink = JpegShrink(across, target);
      if (shrink > 1) {
        image = vips::VImage::new_from_file(path.c_str(),
                                            LoadOptions(format, page)->set("shrink", shrink));
      }
    }
    return ToPaperGrey(image.autorot(), options.rotate);
  }
  const double kept =
      std::clamp(std::min(static_cast<double>(kWorkAcross) / across,
                          std::sqrt(static_cast<double>(kWorkPixels) / pixels)),
                 static_cast<double>(target) / across, 1.0);
  // The box the upright picture is shrunk into; the picture's shape decides which side
  // fills it.
  const bool upright_swapped = Orientation(header) >= 5 && Orientation(header) <= 8;
  const int upright_width = upright_swapped ? header.height() : header.width();
  const int upright_height = upright_swapped ? header.width() : header.height();
  vips::VOption* thumbnail =
      vips::VImage::option()
          ->set("height", std::max(1, static_cast<int>(std::ceil(upright_height * kept))))
          ->set("size", VIPS_SIZE_DOWN)
          ->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
  if (IsPaged(format)) thumbnail->set("option_string", ("page=" + std::to_string(page - 1)).c_str());
  vips::VImage shrunk = vips::VImage::thumbnail_source(
      vips::VSource::new_from_file(path.c_str()),
      std::max(1, static_cast<int>(std::ceil(upright_width * kept))), thumbnail);
  return ToPaperGrey(shrunk.copy_memory(), options.rotate);
}

Result<Picture> LoadPage(const std::string& path, Format format, int page,
                         const ImageOptions& options) {
  const bool trim = options.trim.value_or(format == Format::kPdf);
  auto loaded = IsVector(format) ? LoadVectorPage(path, format, page, options, trim)
                                 : LoadRasterPage(path, format, page, options);
  if (!loaded) return std::unexpected(loaded.error());
  Picture picture;
  picture.grey = std::move(*loaded);
  if (trim && !IsVector(format)) picture.grey = TrimMargins(std::move(picture.grey));
  picture.content =
      options.content == Content::kAuto ? ClassifyContent(picture.grey) : options.content;
  const int target = options.fit ? options.width : std::min(picture.grey.width, options.width);
  // Checked before scaling, so that a ribbon of a picture is refused without first
  // filling memory with it.
  if (const long long lines = LinesAt(picture.grey.width, picture.grey.height, target);
      lines > kMaxPictureLines) {
    return Fail(TooLong(path, lines));
  }
  if (IsVector(format)) return picture;  // drawn at its size already
  if (picture.content == Content::kDrawing) {
    picture.grey = ScaleDrawing(picture.grey, options.width, options.fit);
  } else {
    picture.grey = ResizeSmoothly(picture.grey, target);
  }
  return picture;
}

GreyImage ToGrey(const vips::VImage& image) { return ToPaperGrey(image, 0); }

// libvips and the libraries under it report through GLib's log. Their warnings ("error
// in tile 0 x 96") repeat what the failed operation's error says, or are notes about a
// file that still loads; either way they are not for the terminal. Errors and
// critical messages, which mean a fault in the program, still get through.
constexpr int kVipsWorkers = 4;

void DropWarning(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) {
    g_log_default_handler(domain, level, message, nullptr);
  }
}

}  // namespace

Result<void> InitImaging(const char* program) {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [&] {
    g_log_set_default_handler(DropWarning, nullptr);
    ok = VIPS_INIT(program) == 0;
    // Decoding is serial in every loader; more workers than this only add a buffer of
    // the picture's width each, which on a large picture is most of the memory used.
    if (ok && std::getenv("VIPS_CONCURRENCY") == nullptr) vips_concurrency_set(kVipsWorkers);
    // A cached operation keeps its file and its pixels; each picture is read once.
    if (ok) vips_cache_set_max(0);
  });
  if (!ok) return Fail("cannot start libvips: " + FirstLine(vips_error_buffer()));
  return {};
}

Result<PageList> ParsePageList(std::string_view text) {
  PageList pages;
  auto bad = [&] { return Fail("invalid page list \"" + std::string(text) + "\""); };
  auto number = [](std::string_view s) -> std::optional<int> {
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v < 1) return std::nullopt;
    return v;
  };
  if (text.empty()) return bad();
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view item = text.substr(start, comma - start);
    const std::size_t dash = item.find('-');
    if (dash == std::string_view::npos) {
      auto page = number(item);
      if (!page) return bad();
      pages.push_back(*page);
    } else {
      auto first = number(item.substr(0, dash));
      auto last = number(item.substr(dash + 1));
      if (!first || !last || *last < *first) return bad();
      for (int p = *first; p <= *last; ++p) pages.push_back(p);
    }
    start = comma + 1;
  }
  return pages;
}

Result<std::vector<Picture>> LoadImageFile(const std::string& path,
                                           const ImageOptions& options) {
  auto head = ReadHead(path);
  if (!head) return std::unexpected(head.error());
  auto format = DetectFormat(path, *head);
  if (!format) return std::unexpected(format.error());

  std::vector<Picture> pages;
  try {
    const int count = IsPaged(*format) ? PageCount(path) : 1;
    PageList wanted;
    if (options.pages) {
      wanted = *options.pages;
    } else if (*format == Format::kPdf || *format == Format::kTiff) {
      for (int p = 1; p <= count; ++p) wanted.push_back(p);
    } else {
      wanted.push_back(1);
    }
    for (int page : wanted) {
      if (page > count) {
        return Fail(path + ": no page " + std::to_string(page) + " (it has " +
                    std::to_string(count) + ")");
      }
      auto picture = LoadPage(path, *format, page, options);
      if (!picture) return std::unexpected(picture.error());
      pages.push_back(std::move(*picture));
    }
  } catch (const vips::VError& e) {
    vips_error_clear();
    return Fail(VipsFailure(e).Wrap("cannot load " + path));
  }
  return pages;
}

Result<void> WriteGreyPng(const GreyImage& image, const std::string& path) {
  try {
    vips::VImage out = vips::VImage::new_from_memory(
        const_cast<std::uint8_t*>(image.pixels.data()), image.pixels.size(), image.width,
        image.height, 1, VIPS_FORMAT_UCHAR);
    out.pngsave(path.c_str());
  } catch (const vips::VError& e) {
    vips_error_clear();
    return Fail(VipsFailure(e).Wrap("cannot write " + path));
  }
  return {};
}

Result<GreyImage> ReadGreyPng(const std::string& path) {
  try {
    vips::VImage in = vips::VImage::new_from_file(path.c_str());
    if (in.bands() > 1) in = in.colourspace(VIPS_INTERPRETATION_B_W).extract_band(0);
    return ToGrey(in.cast(VIPS_FORMAT_UCHAR));
  } catch (const vips::VError& e) {
    vips_error_clear();
    return Fail(VipsFailure(e).Wrap("cannot read " + path));
  }
}

}  // namespace vorn::raster
