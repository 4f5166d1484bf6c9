/*
 * Turns pictures, documents and text into 8-bit grey images, 0 for black and 255 for white, by way
 * of libvips. InitImaging has to succeed before anything else here uses the library. A file is
 * read whole, recognised by its content, and each wanted page is fitted to the width, flattened,
 * turned and copied out; text is drawn as a mask, inverted and copied out the same way. libvips
 * computes pixels only when they are asked for, so the file's bytes must live until that copy is
 * made. Its exceptions are caught in the functions that return a Result and become error texts.
 */
#include "tools/vornctl/image_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <vips/vips8>

#include "tools/vornctl/system_reason.h"

namespace vorn::vornctl {
namespace {

// Large enough never to limit the free side of the fitting box.
constexpr int kUnbounded = 10000000;

// libvips can gather several lines in one error text; only the first goes into a message.
std::string FirstLine(std::string text) {
  if (auto end = text.find('\n'); end != std::string::npos) text.resize(end);
  return text;
}

Error VipsFailure(const vips::VError& e) { return Error(FirstLine(e.what())); }

Result<std::string> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("cannot read " + path + ": " + SystemReason(errno));
  std::string data;
  std::array<char, 65536> chunk;
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may change errno.
      const int err = errno;
      ::close(fd);
      return Fail("cannot read " + path + ": " + SystemReason(err));
    }
    data.append(chunk.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

enum class Format { kPng, kJpeg, kWebp, kGif, kTiff, kSvg, kPdf };

// Only the formats vornctl promises; libvips may know more (through ImageMagick, say),
// which are refused so that what prints does not depend on the host's modules.
Result<Format> DetectFormat(const std::string& path, const std::string& data) {
  // libvips picks the loader from the leading bytes, so the file's extension plays no part. The
  // result may be null when no loader fits.
  const char* loader = vips_foreign_find_load_buffer(data.data(), data.size());
  // A failed search leaves a text in libvips's error buffer, which would otherwise turn up in a
  // later, unrelated message.
  vips_error_clear();
  const std::string name = loader ? loader : "";
  static constexpr std::array<std::pair<std::string_view, Format>, 8> kLoaders{{
      {"VipsForeignLoadPngBuffer", Format::kPng},
      {"VipsForeignLoadJpegBuffer", Format::kJpeg},
      {"VipsForeignLoadWebpBuffer", Format::kWebp},
      {"VipsForeignLoadNsgifBuffer", Format::kGif},
      {"VipsForeignLoadGifBuffer", Format::kGif},
      {"VipsForeignLoadTiffBuffer", Format::kTiff},
      {"VipsForeignLoadSvgBuffer", Format::kSvg},
      {"VipsForeignLoadPdfBuffer", Format::kPdf},
  }};
  for (const auto& [loader_name, format] : kLoaders) {
    if (name == loader_name) return format;
  }
  return Fail(path +
              ": unknown image format (vornctl reads PNG, JPEG, WebP, GIF, TIFF, SVG and PDF)");
}

int PageCount(const std::string& data) {
  // Opening reads the header and decodes no pixels yet. A file without the "n-pages" field counts
  // as one page, and the result is never below 1.
  vips::VImage header = vips::VImage::new_from_buffer(
      data.data(), data.size(), "", vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
  if (header.get_typeof("n-pages") == 0) return 1;
  return std::max(1, header.get_int("n-pages"));
}

// The largest shrink a JPEG decoder can apply (1/2, 1/4 or 1/8 in the DCT) that still
// leaves at least `width` dots along the side that becomes the paper's width. Decoding
// at 1/8 skips most of the work of a camera's photograph.
int JpegShrink(const vips::VImage& header, bool sideways, int width) {
  int orientation = 1;
  if (header.get_typeof(VIPS_META_ORIENTATION) != 0) {
    orientation = header.get_int(VIPS_META_ORIENTATION);
  }
  // EXIF orientations 5 to 8 include a quarter turn, which swaps width and height just as a
  // sideways rotation does; the two together cancel out.
  const bool swapped = sideways != (orientation >= 5 && orientation <= 8);
  const int across = swapped ? header.height() : header.width();
  // Largest shrink first. For a width of 384, a side of 4000 gives 4000 / 8 = 500 and is shrunk by
  // 8; a side of 3000 gives only 375, so it is shrunk by 4, to 750.
  for (int shrink : {8, 4, 2}) {
    if (across / shrink >= width) return shrink;
  }
  return 1;
}

// The page, fitted to the width (before rotation, to the side that becomes the width),
// flattened onto white and made 8-bit grey.
vips::VImage LoadPage(VipsBlob* blob, Format format, int page, const ImageOptions& options) {
  // For a quarter turn the height is fitted, as it becomes the width afterwards. With a width of
  // 384 and a rotation of 90, an 800 by 600 picture is fitted to 512 by 384 and then turned to 384
  // by 512.
  const bool sideways = options.rotate == 90 || options.rotate == 270;
  const int fit_width = sideways ? kUnbounded : options.width;
  // VIPS_SIZE_BOTH lets small pictures be enlarged as well as large ones reduced. The libvips call
  // that receives these options also deletes them, so they may go to only one call.
  vips::VOption* fit = vips::VImage::option()
                           ->set("height", sideways ? options.width : kUnbounded)
                           ->set("size", VIPS_SIZE_BOTH);
  vips::VImage image;
  if (format == Format::kJpeg) {
    const void* data = VIPS_AREA(blob)->data;
    const std::size_t length = VIPS_AREA(blob)->length;
    const vips::VImage header = vips::VImage::new_from_buffer(data, length, "");
    // The decoder's shrink is a coarse first step that leaves at least the wanted width;
    // thumbnail_image then does the exact fit.
    const int shrink = JpegShrink(header, sideways, options.width);
    const vips::VImage shrunk = vips::VImage::new_from_buffer(
        data, length, "", vips::VImage::option()->set("shrink", shrink));
    image = shrunk.thumbnail_image(fit_width, fit);
  } else {
    const bool paged = format == Format::kPdf || format == Format::kTiff ||
                       format == Format::kGif || format == Format::kWebp;
    // Pages count from 1 here and from 0 in libvips. The option is set only for loaders that know
    // pages, as others would refuse it.
    if (paged) fit->set("option_string", ("page=" + std::to_string(page - 1)).c_str());
    image = vips::VImage::thumbnail_buffer(blob, fit_width, fit);
  }
  // 8-bit grey first (16-bit pictures included, their alpha scaled alike), so that
  // white paper behind transparency is 255.
  image = image.colourspace(VIPS_INTERPRETATION_B_W);
  if (image.has_alpha()) {
    image = image.flatten(vips::VImage::option()->set("background", std::vector<double>{255.0}));
  }
  if (image.bands() > 1) image = image.extract_band(0);
  if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
  // Turning comes after the fit, which was worked out for the unturned page. An angle other than
  // these three leaves the page as it is.
  switch (options.rotate) {
    case 90: image = image.rot(VIPS_ANGLE_D90); break;
    case 180: image = image.rot(VIPS_ANGLE_D180); break;
    case 270: image = image.rot(VIPS_ANGLE_D270); break;
    default: break;
  }
  if (image.width() != options.width) {
    // Rounding in the fit can leave a dot more or less; never hand on a wrong width.
    image = image.resize(static_cast<double>(options.width) / image.width());
    // The resize rounds too, so its result is checked once more: extra dots are cut off at the
    // right, missing ones are filled with white there.
    if (image.width() > options.width) image = image.crop(0, 0, options.width, image.height());
    if (image.width() < options.width) {
      image = image.embed(0, 0, options.width, image.height(),
                          vips::VImage::option()->set("extend", VIPS_EXTEND_WHITE));
    }
  }
  return image;
}

// Expects a single band of 8-bit values, which callers arrange beforehand; the bytes are copied as
// they lie, row after row.
GreyImage ToGrey(const vips::VImage& image) {
  GreyImage grey(image.width(), image.height());
  std::size_t size = 0;
  // This is where libvips runs the whole chain of operations, so decoding errors can surface here
  // as exceptions. The memory belongs to the caller and must go back through g_free.
  void* memory = image.write_to_memory(&size);
  std::memcpy(grey.pixels.data(), memory, std::min(size, grey.pixels.size()));
  g_free(memory);
  return grey;
}

// The text renderer reads Pango markup, so plain text must have these characters replaced to print
// literally. One pass over the input keeps the ampersands of the replacements from being replaced
// again.
std::string EscapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

Result<void> InitImaging(const char* program) {
  static std::once_flag once;
  static bool ok = false;
  // Only the first call starts the library and uses its program name; later calls report that same
  // outcome, and a failed start is not tried again.
  std::call_once(once, [&] {
    ok = VIPS_INIT(program) == 0;
    // Loads read from file contents that vornctl frees once a picture is converted; a
    // cached operation would still point at them, so nothing is cached.
    if (ok) vips_cache_set_max(0);
  });
  if (!ok) return Fail("cannot start libvips: " + FirstLine(vips_error_buffer()));
  return {};
}

// Keeps the order and the repeats as typed: "3,1-2,3" gives 3, 1, 2, 3. Whether the pages exist is
// checked later, against the file, by LoadImageFile.
Result<PageList> ParsePageList(std::string_view text) {
  PageList pages;
  auto bad = [&] { return Fail("invalid page list \"" + std::string(text) + "\""); };
  auto number = [](std::string_view s) -> std::optional<int> {
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole piece has to be a number, so "2x", an empty piece and "0" are refused, and so is
    // "1-2-3", whose second part is "2-3".
    if (ec != std::errc() || end != s.data() + s.size() || v < 1) return std::nullopt;
    return v;
  };
  if (text.empty()) return bad();
  std::size_t start = 0;
  // The "<=" matters for a comma at the end: for "1," the start becomes 2, equal to the size, and
  // the empty last piece is then refused.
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

Result<std::vector<GreyImage>> LoadImageFile(const std::string& path,
                                             const ImageOptions& options) {
  auto data = ReadWholeFile(path);
  if (!data) return std::unexpected(data.error());
  auto format = DetectFormat(path, *data);
  if (!format) return std::unexpected(format.error());

  // With no free function the blob only borrows the bytes, so data must outlive it. The reference
  // taken here is given back on each way out below.
  VipsBlob* blob = vips_blob_new(nullptr, data->data(), data->size());
  std::vector<GreyImage> pages;
  try {
    const bool paged = *format == Format::kPdf || *format == Format::kTiff ||
                       *format == Format::kGif || *format == Format::kWebp;
    // The other formats count as one page, so asking for page 2 of a PNG fails as it would for a
    // one-page document.
    const int count = paged ? PageCount(*data) : 1;
    PageList wanted;
    if (options.pages) {
      wanted = *options.pages;
    } else if (*format == Format::kPdf || *format == Format::kTiff) {
      for (int p = 1; p <= count; ++p) wanted.push_back(p);
    } else {
      wanted.push_back(1);
    }
    for (int page : wanted) {
      // One missing page fails the whole file, even when earlier pages were already converted.
      if (page > count) {
        vips_area_unref(VIPS_AREA(blob));
        return Fail(path + ": no page " + std::to_string(page) + " (it has " +
                    std::to_string(count) + ")");
      }
      const vips::VImage fitted = LoadPage(blob, *format, page, options);
      // The height is known before the pixels are computed, so an overlong page is refused without
      // rendering it in full.
      if (fitted.height() > kMaxPictureLines) {
        vips_area_unref(VIPS_AREA(blob));
        return Fail(path + ": too long to print (" + std::to_string(fitted.height()) +
                    " lines at this width, at most " + std::to_string(kMaxPictureLines) + ")");
      }
      pages.push_back(ToGrey(fitted));
    }
  } catch (const vips::VError& e) {
    vips_area_unref(VIPS_AREA(blob));
    // The exception holds its own copy of the text, so the buffer can be cleared before the
    // message is built.
    vips_error_clear();
    return Fail(VipsFailure(e).Wrap("cannot load " + path));
  }
  vips_area_unref(VIPS_AREA(blob));
  return pages;
}

Result<GreyImage> RenderText(std::string_view text, const TextOptions& options) {
  std::string body(text);
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  // Only line ends are stripped, so a text of blanks alone is not refused here.
  if (body.empty()) return Fail("no text to print");
  const std::string markup = options.markup ? body : EscapeMarkup(body);
  const std::string font = options.font + " " + std::to_string(options.size);
  VipsAlign align = VIPS_ALIGN_LOW;
  if (options.align == Align::kCentre) align = VIPS_ALIGN_CENTRE;
  if (options.align == Align::kRight) align = VIPS_ALIGN_HIGH;
  try {
    // At 72 dpi a point is one dot, so the font size is in printer dots. The width is where lines
    // wrap.
    vips::VImage mask = vips::VImage::text(markup.c_str(), vips::VImage::option()
                                                               ->set("font", font.c_str())
                                                               ->set("width", options.width)
                                                               ->set("align", align)
                                                               ->set("dpi", 72));
    // The mask has 255 where there is ink, hence the inversion to dark on white. The arithmetic
    // yields floating point, so it is cast back to 8 bits. A word too long to wrap can exceed the
    // width and is cut at the right; narrower text stays narrower.
    vips::VImage paper = (255 - mask).cast(VIPS_FORMAT_UCHAR);
    if (paper.width() > options.width) paper = paper.crop(0, 0, options.width, paper.height());
    return ToGrey(paper);
  } catch (const vips::VError& e) {
    vips_error_clear();
    return Fail(VipsFailure(e).Wrap("cannot render text"));
  }
}

Result<void> WriteGreyPng(const GreyImage& image, const std::string& path) {
  try {
    // libvips borrows the pixels without copying them; that holds because pngsave finishes before
    // this function returns. It needs width times height bytes.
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
    // Colour is turned to grey and the first band kept, so an alpha band is dropped and not
    // blended onto white as in LoadPage.
    if (in.bands() > 1) in = in.colourspace(VIPS_INTERPRETATION_B_W).extract_band(0);
    return ToGrey(in.cast(VIPS_FORMAT_UCHAR));
  } catch (const vips::VError& e) {
    vips_error_clear();
    return Fail(VipsFailure(e).Wrap("cannot read " + path));
  }
}

}  // namespace vorn::vornctl
