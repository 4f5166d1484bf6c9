// SPDX-License-Identifier: Apache-2.0
#pragma once
// From a file or a text to the rasters that go to the printer: grey picture, white
// point, tone, dither, placement on the line and padding to a printable length.
//
// ToRaster is the entry point for a grey picture made elsewhere (the printer
// application's pages, say): it is in vorn_raster, which needs neither libvips nor
// Pango. ConvertFile is in vorn_raster_image (libvips), ConvertText in
// vorn_raster_text (Pango), so that a program links only what it draws with.
//
// Threading: ConvertFile and ConvertText from one thread at a time (they use libvips);
// ToRaster from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "raster/content.h"
#include "raster/dither.h"
#include "raster/image_source.h"
#include "raster/raster.h"
#include "raster/text_render.h"
#include "raster/tone.h"

namespace vorn::raster {

// Greys at or above this count as paper in a drawing, unless a white point is given.
inline constexpr int kDrawingWhitePoint = 230;

struct RasterOptions {
  RasterMode mode = RasterMode::k1bpp;
  // Absent: Floyd-Steinberg for photographs, a threshold for drawings.
  std::optional<Dither> dither;
  Tone tone;
  Align align = Align::kLeft;  // where a picture narrower than the line sits
  // 1..255: greys at or above it become paper and the rest are stretched to match;
  // absent: kDrawingWhitePoint for drawings, none for photographs.
  std::optional<int> white_point;
  // What the picture is; kAuto finds it from the picture's greys.
  Content content = Content::kAuto;
};

// The dither and white point `options` give for a picture of `content`.
Dither ChosenDither(const RasterOptions& options, Content content);
int ChosenWhitePoint(const RasterOptions& options, Content content);

// A grey picture of at most kLineDots across to the raster of one job (padded to
// kMinJobLines), by the options.
Raster ToRaster(GreyImage grey, const RasterOptions& options);

// One raster per page of the file.
Result<std::vector<Raster>> ConvertFile(const std::string& path, const ImageOptions& image,
                                        const RasterOptions& options);

struct ConvertedText {
  Raster raster;
  std::vector<char32_t> missing;  // characters printed as boxes (text_render.h)
};

// Text is a drawing: thresholded unless a dither is given.
Result<ConvertedText> ConvertText(std::string_view text, const TextOptions& text_options,
                                  const RasterOptions& options);

}  // namespace vorn::raster
