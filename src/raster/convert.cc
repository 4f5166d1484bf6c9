// SPDX-License-Identifier: Apache-2.0
#include "raster/convert.h"

namespace vorn::raster {

// Turns a grey picture into a packed raster, settling the kind of content once so that white point
// and dither follow the same choice. A dither or white point set in the options wins over the
// content's default.
Dither ChosenDither(const RasterOptions& options, Content content) {
  if (options.dither) return *options.dither;
  return content == Content::kDrawing ? Dither::kThreshold : Dither::kFloydSteinberg;
}

int ChosenWhitePoint(const RasterOptions& options, Content content) {
  if (options.white_point) return *options.white_point;
  return content == Content::kDrawing ? kDrawingWhitePoint : 255;
}

Raster ToRaster(GreyImage grey, const RasterOptions& options) {
  const Content content =
      options.content == Content::kAuto ? ClassifyContent(grey) : options.content;
  // White point and tone change the greys in place, so both must come before the dither, which
  // leaves only ink levels.
  ApplyWhitePoint(grey, ChosenWhitePoint(options, content));
  ApplyTone(grey, options.tone);
  const Dither dither = ChosenDither(options, content);
  const InkImage ink = options.mode == RasterMode::k4bpp ? DitherToGreys(grey, dither)
                                                         : DitherToDots(grey, dither);
  return PackRaster(ink, options.mode, options.align);
}

}  // namespace vorn::raster
