// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-printer-app/picture_pages.h"

#include <algorithm>
#include <limits>

#include "raster/image_source.h"
#include "raster/trim.h"

namespace vorn::printer_app {
namespace {

// The file's path means nothing to the user who sent the job: the spool file is a
// name the framework chose. Its reason is what is kept.
Error WithoutPath(const Error& error, const std::string& path) {
  std::string text = error.text();
  for (const std::string& prefix : {"cannot load " + path + ": ", path + ": "}) {
    if (text.starts_with(prefix)) {
      text.erase(0, prefix.size());
      break;
    }
  }
  return Error(text);
}

Result<raster::GreyImage> LoadAt(const std::string& path, int width, bool fit) {
  raster::ImageOptions options;
  options.width = width;
  options.fit = fit;
  options.trim = false;
  auto pages = raster::LoadImageFile(path, options);
  if (!pages) return std::unexpected(WithoutPath(pages.error(), path));
  return std::move(pages->front().grey);
}

std::vector<raster::GreyImage> CutIntoPages(const raster::GreyImage& picture, int page_lines,
                                            std::size_t most) {
  std::vector<raster::GreyImage> pages;
  for (int top = 0; top < picture.height && pages.size() < most; top += page_lines) {
    pages.push_back(raster::Crop(
        picture, raster::Box{0, top, picture.width, std::min(page_lines, picture.height - top)}));
  }
  if (pages.empty()) pages.push_back(picture);
  return pages;
}

}  // namespace

Result<std::vector<raster::GreyImage>> PicturePages(const std::string& path, Scaling scaling,
                                                    int page_lines) {
  page_lines = std::max(page_lines, 1);
  auto picture = LoadAt(path, raster::kLineDots, scaling != Scaling::kOwnLength);
  if (!picture) return std::unexpected(picture.error());
  switch (scaling) {
    case Scaling::kOwnLength:
      return CutIntoPages(*picture, page_lines, std::numeric_limits<std::size_t>::max());
    case Scaling::kFill:
      return CutIntoPages(*picture, page_lines, 1);
    case Scaling::kFit:
      break;
  }
  if (picture->height <= page_lines) return std::vector<raster::GreyImage>{std::move(*picture)};
  // Drawn again at the width that makes it one page long: a drawing's whole-factor
  // scaling may make it narrower still, never longer.
  const int width = std::max(
      1, static_cast<int>(static_cast<long long>(picture->width) * page_lines / picture->height));
  auto fitted = LoadAt(path, width, true);
  if (!fitted) return std::unexpected(fitted.error());
  return CutIntoPages(*fitted, page_lines, 1);
}

}  // namespace vorn::printer_app
