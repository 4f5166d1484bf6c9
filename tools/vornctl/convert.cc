#include "tools/vornctl/convert.h"

namespace vorn::vornctl {

Raster ToRaster(GreyImage grey, const RasterOptions& options) {
  ApplyTone(grey, options.tone);
  const InkImage ink = options.mode == RasterMode::k4bpp ? QuantiseToGreys(grey)
                                                         : DitherToDots(grey, options.dither);
  return PackRaster(ink, options.mode, options.align);
}

Result<std::vector<Raster>> ConvertFile(const std::string& path, const ImageOptions& image,
                                        const RasterOptions& options) {
  auto pages = LoadImageFile(path, image);
  if (!pages) return std::unexpected(pages.error());
  std::vector<Raster> rasters;
  rasters.reserve(pages->size());
  for (GreyImage& page : *pages) rasters.push_back(ToRaster(std::move(page), options));
  return rasters;
}

Result<Raster> ConvertText(std::string_view text, const TextOptions& text_options,
                           const RasterOptions& options) {
  auto grey = RenderText(text, text_options);
  if (!grey) return std::unexpected(grey.error());
  return ToRaster(std::move(*grey), options);
}

}  // namespace vorn::vornctl
