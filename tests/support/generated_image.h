// SPDX-License-Identifier: Apache-2.0
#pragma once
// Grey pictures for the raster and vornctl tests, drawn pixel by pixel from a formula.

#include <cstdint>
#include <functional>

#include "raster/grey_image.h"

namespace vorn::test {

// A `width` x `height` picture whose pixel (x, y) is grey(x, y).
inline raster::GreyImage Generated(int width, int height,
                                    const std::function<std::uint8_t(int, int)>& grey) {
  raster::GreyImage image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.at(x, y) = grey(x, y);
  }
  return image;
}

}  // namespace vorn::test
