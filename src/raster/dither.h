// SPDX-License-Identifier: Apache-2.0
#pragma once
// Reduction of a grey picture to the printer's ink levels: two levels (dot or no dot)
// or sixteen grey levels, by one of several dithers.
//
// Threading: pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "raster/grey_image.h"

namespace vorn::raster {

enum class Dither { kFloydSteinberg, kAtkinson, kStucki, kOrdered, kThreshold };

// "floyd-steinberg", "atkinson", "stucki", "ordered", "threshold".
std::optional<Dither> ParseDither(std::string_view name);

// Ink per dot, row after row: 0 is bare paper, `max_level` is full black.
struct InkImage {
  int width = 0;
  int height = 0;
  int max_level = 1;
  std::vector<std::uint8_t> levels;

  std::uint8_t at(int x, int y) const {
    return levels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

// One bit of ink per dot. The error diffusions run serpentine (rows alternate in
// direction) so that their error does not drift to one side.
InkImage DitherToDots(const GreyImage& image, Dither dither);

// Sixteen levels of ink per dot (0..15) by the same dithers, spreading each dot's
// rounding error onto its neighbours (or, ordered, choosing between the two nearest
// levels). kThreshold rounds each grey to the nearest level (QuantiseToGreys).
InkImage DitherToGreys(const GreyImage& image, Dither dither);

// Sixteen levels of ink per dot (0..15), each grey rounded to the nearest.
InkImage QuantiseToGreys(const GreyImage& image);

}  // namespace vorn::raster
