// SPDX-License-Identifier: Apache-2.0
#include "raster/convert.h"

namespace vorn::raster {

// Renders the text to a grey picture and rasters it as a drawing, passing back a rendering error
// unchanged.
Result<ConvertedText> ConvertText(std::string_view text, const TextOptions& text_options,
                                  const RasterOptions& options) {
  auto rendered = RenderText(text, text_options);
  if (!rendered) return std::unexpected(rendered.error());
  RasterOptions text_raster = options;
  // Replaces the caller's content, so classification is skipped and the white point defaults to
  // 230.
  text_raster.content = Content::kDrawing;
  ConvertedText converted;
  converted.raster = ToRaster(std::move(rendered->grey), text_raster);
  converted.missing = std::move(rendered->missing);
  return converted;
}

}  // namespace vorn::raster
