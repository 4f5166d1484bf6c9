// SPDX-License-Identifier: Apache-2.0
#include "raster/trim.h"

#include <algorithm>

namespace vorn::raster {

// Finds the box around a picture's ink and copies a box out of a picture; a box from InkBounds can
// go straight to Crop for the same picture.
std::optional<Box> InkBounds(const GreyImage& image, std::uint8_t paper) {
  int left = image.width;
  int right = -1;
  int top = image.height;
  int bottom = -1;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (image.at(x, y) >= paper) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      // Rows are visited downwards, so the latest one with ink is the lowest.
      bottom = y;
    }
  }
  if (right < 0) return std::nullopt;
  return Box{left, top, right - left + 1, bottom - top + 1};
}

GreyImage Crop(const GreyImage& image, Box box) {
  const int left = std::clamp(box.left, 0, image.width);
  const int top = std::clamp(box.top, 0, image.height);
  // Limited by what remains right of `left`: in a picture 100 wide, a box at 80 of width 50 yields
  // 20.
  const int width = std::clamp(box.width, 0, image.width - left);
  const int height = std::clamp(box.height, 0, image.height - top);
  GreyImage out(width, height);
  for (int y = 0; y < height; ++y) {
    // An empty row has no first pixel to point at.
    if (width == 0) break;
    const auto from = image.pixels.begin() +
                      static_cast<std::ptrdiff_t>(static_cast<std::size_t>(top + y) *
                                                      static_cast<std::size_t>(image.width) +
                                                  static_cast<std::size_t>(left));
    std::copy(from, from + width, &out.at(0, y));
  }
  return out;
}

}  // namespace vorn::raster
