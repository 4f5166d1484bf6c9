// SPDX-License-Identifier: Apache-2.0
#include "tools/vornctl/convert.h"

namespace vorn::vornctl {

// An explicit dither in the options wins over the content. Content must be settled by now: a
// leftover kAuto would count as a photograph here.
Dither ChosenDither(const RasterOptions& options, Content content) {
  if (options.dither) return *options.dither;
  return content == Content::kDrawing ? Dither::kThreshold : Dither::kFloydSteinberg;
}

int ChosenWhitePoint(const RasterOptions& options, Content content) {
  if (options.white_point) return *options.white_point;
  return content == Content::kDrawing ? kDrawingWhitePoint : 255;
}

Raster ToRaster(GreyImage grey, const RasterOptions& options) {
  // The picture is classified before the white point and tone steps rewrite its greys, and this
  // one verdict drives both the white point and the dither.
  const Content content =
      options.content == Content::kAuto ? ClassifyContent(grey) : options.content;
  ApplyWhitePoint(grey, ChosenWhitePoint(options, content));
  ApplyTone(grey, options.tone);
  const Dither dither = ChosenDither(options, content);
  const InkImage ink = options.mode == RasterMode::k4bpp ? DitherToGreys(grey, dither)
                                                         : DitherToDots(grey, dither);
  return PackRaster(ink, options.mode, options.align);
}

Result<std::vector<Raster>> ConvertFile(const std::string& path, const ImageOptions& image,
                                        const RasterOptions& options) {
  auto pages = LoadImageFile(path, image);
  if (!pages) return std::unexpected(pages.error());
  std::vector<Raster> rasters;
  rasters.reserve(pages->size());
  for (Picture& page : *pages) {
    // Each page works on its own copy, because its content replaces whatever options.content held.
    // A page left at kAuto is classified by ToRaster.
    RasterOptions page_options = options;
    page_options.content = page.content;
    rasters.push_back(ToRaster(std::move(page.grey), page_options));
  }
  return rasters;
}

Result<ConvertedText> ConvertText(std::string_view text, const TextOptions& text_options,
                                  const RasterOptions& options) {
  auto rendered = RenderText(text, text_options);
  if (!rendered) return std::unexpected(rendered.error());
  RasterOptions text_raster = options;
  // Setting the content skips ClassifyContent, so rendered text gets kThreshold and
  // kDrawingWhitePoint unless the options name their own dither or white point.
  text_raster.content = Content::kDrawing;
  ConvertedText converted;
  converted.raster = ToRaster(std::move(rendered->grey), text_raster);
  converted.missing = std::move(rendered->missing);
  return converted;
}

}  // namespace vorn::vornctl
