// SPDX-License-Identifier: Apache-2.0
#include "raster/convert.h"

namespace vorn::raster {

// Loads the pages of a file and converts each into its own raster, in page order; a load error
// comes back unchanged.
Result<std::vector<Raster>> ConvertFile(const std::string& path, const ImageOptions& image,
                                        const RasterOptions& options) {
  auto pages = LoadImageFile(path, image);
  if (!pages) return std::unexpected(pages.error());
  std::vector<Raster> rasters;
  rasters.reserve(pages->size());
  for (Picture& page : *pages) {
    // A copy for each page, because the page's own content replaces the caller's and the other
    // options must stay.
    RasterOptions page_options = options;
    page_options.content = page.content;
    rasters.push_back(ToRaster(std::move(page.grey), page_options));
  }
  return rasters;
}

}  // namespace vorn::raster
