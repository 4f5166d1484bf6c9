// SPDX-License-Identifier: Apache-2.0
#pragma once
// Blank margins: the box that holds a picture's ink, and the picture cut to a box.
//
// Threading: pure functions; any thread.

#include <cstdint>
#include <optional>

#include "raster/grey_image.h"

namespace vorn::raster {

struct Box {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// The smallest box that holds every dot darker than `paper` (0..255), absent when there
// is none.
std::optional<Box> InkBounds(const GreyImage& image, std::uint8_t paper);

// The part of `image` inside `box`, which is clamped to the picture.
GreyImage Crop(const GreyImage& image, Box box);

}  // namespace vorn::raster
