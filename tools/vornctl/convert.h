#pragma once
// From a file or a text to the rasters that go to the printer: grey picture, tone,
// dither (or sixteen greys), placement on the line and padding to a printable length.
//
// Threading: call from one thread at a time (it uses libvips).

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "tools/vornctl/dither.h"
#include "tools/vornctl/image_source.h"
#include "tools/vornctl/raster.h"
#include "tools/vornctl/tone.h"

namespace vorn::vornctl {

struct RasterOptions {
  RasterMode mode = RasterMode::k1bpp;
  Dither dither = Dither::kFloydSteinberg;  // 1-bit mode only
  Tone tone;
  Align align = Align::kLeft;  // where a picture narrower than the line sits
};

Raster ToRaster(GreyImage grey, const RasterOptions& options);

// One raster per page of the file.
Result<std::vector<Raster>> ConvertFile(const std::string& path, const ImageOptions& image,
                                        const RasterOptions& options);

Result<Raster> ConvertText(std::string_view text, const TextOptions& text_options,
                           const RasterOptions& options);

}  // namespace vorn::vornctl
