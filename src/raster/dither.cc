// SPDX-License-Identifier: Apache-2.0
#include "raster/dither.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace vorn::raster {
namespace {

// Reduces greys, 0 black to 255 white, to levels of ink, where 0 is paper and the top level is 1
// for dots or 15 for greys. DitherToDots and DitherToGreys choose the method: the diffusing ones
// share one loop driven by a table of weights, the ordered ones compare each pixel with a tiled
// matrix, and the rest judge each pixel alone. Each method fills a fresh ink picture and leaves
// the source unchanged. Only in diffusion does a pixel's result depend on the pixels visited
// before it.
struct Tap {
  int dx;
  int dy;
  int weight;
};

struct Diffusion {
  std::span<const Tap> taps;
  // Each tap receives weight / divisor of the error; weights that add up to less than the divisor
  // lose the remainder.
  int divisor;
};

constexpr std::array<Tap, 4> kFloydSteinbergTaps{{{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}}};
// Atkinson passes on only six eighths of the error, which keeps highlights clean.
constexpr std::array<Tap, 6> kAtkinsonTaps{
    {{1, 0, 1}, {2, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}}};
// The weights add up to 42, the divisor given with this table, so all the error is passed on.
constexpr std::array<Tap, 12> kStuckiTaps{{{1, 0, 8},
                                           {2, 0, 4},
                                           {-2, 1, 2},
                                           {-1, 1, 4},
                                           {0, 1, 8},
                                           {1, 1, 4},
                                           {2, 1, 2},
                                           {-2, 2, 1},
                                           {-1, 2, 2},
                                           {0, 2, 4},
                                           {1, 2, 2},
                                           {2, 2, 1}}};

// The classic 8x8 Bayer index matrix.
constexpr std::array<std::array<std::uint8_t, 8>, 8> kBayer8{{
    {0, 32, 8, 40, 2, 34, 10, 42},
    {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},
    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},
    {63, 31, 55, 23, 61, 29, 53, 21},
}};

// Must exceed the largest dy in the tap tables, which is 2; otherwise a tap would land in the row
// being read.
constexpr int kRowsKept = 3;  // the current row and the two below that taps reach

InkImage EmptyInk(const GreyImage& image, int max_level) {
  InkImage ink;
  ink.width = image.width;
  ink.height = image.height;
  ink.max_level = max_level;
  ink.levels.assign(image.pixels.size(), 0);
  return ink;
}

std::size_t Index(int width, int x, int y) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
         static_cast<std::size_t>(x);
}

// Error diffusion onto `max_level` + 1 even steps of ink, 0 (paper) to `max_level`.
InkImage Diffuse(const GreyImage& image, Diffusion diffusion, int max_level) {
  InkImage ink = EmptyInk(image, max_level);
  const int w = image.width;
  // 255 for two levels, 17 for sixteen.
  const float step = 255.0f / static_cast<float>(max_level);
  // Rolling rows of accumulated error, indexed by y % kRowsKept.
  std::vector<float> error(static_cast<std::size_t>(w) * kRowsKept, 0.0f);
  auto error_at = [&](int x, int y) -> float& {
    return error[Index(w, x, y % kRowsKept)];
  };
  for (int y = 0; y < image.height; ++y) {
    // Odd rows run right to left, and the taps' dx is mirrored below so that error still goes to
    // pixels not yet visited.
    const bool leftward = y % 2 == 1;
    for (int i = 0; i < w; ++i) {
      const int x = leftward ? w - 1 - i : i;
      const float value = static_cast<float>(image.at(x, y)) + error_at(x, y);
      // The slot serves row y + 3 next, so error left here would be counted again there.
      error_at(x, y) = 0.0f;
      // The nearest level; a darkness just above 127 is the first dot in two levels.
      const float darkness = 255.0f - value;
      // With max_level 1, value 127 gives ceil(128.5 / 255 - 0.5) = 1 and value 128 gives ceil(0)
      // = 0. Accumulated error can push value outside 0..255, hence the clamp.
      const int level =
          std::clamp(static_cast<int>(std::ceil((darkness + 0.5f) / step - 0.5f)), 0, max_level);
      ink.levels[Index(w, x, y)] = static_cast<std::uint8_t>(level);
      // Measured from the unclamped value, so any excess is carried on too. Value 127 printed as a
      // dot leaves 127, of which Floyd-Steinberg gives the next pixel 127 * 7 / 16, about 55.6.
      const float residual = value - (255.0f - static_cast<float>(level) * step);
      for (const Tap& tap : diffusion.taps) {
        const int tx = leftward ? x - tap.dx : x + tap.dx;
        const int ty = y + tap.dy;
        // Error falling outside the picture is dropped; without the tx tests it would index a cell
        // of another row.
        if (tx < 0 || tx >= w || ty >= image.height) continue;
        error_at(tx, ty) += residual * static_cast<float>(tap.weight) /
                            static_cast<float>(diffusion.divisor);
      }
    }
  }
  return ink;
}

// Each grey lies between two steps of ink; the matrix decides, dot by dot, which of the
// two it takes, in proportion to how near the grey is to each.
InkImage OrderedGreys(const GreyImage& image, int max_level) {
  InkImage ink = EmptyInk(image, max_level);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // Grey 100 gives 155 * 15 = 2325, so below is 9 and fraction 30. A cell with threshold 2
      // raises it to 10, one with 130 leaves it at 9.
      const int scaled = (255 - image.at(x, y)) * max_level;  // in 1/255 of a step
      const int below = scaled / 255;
      const int fraction = scaled % 255;
      const int threshold =
          kBayer8[static_cast<std::size_t>(y % 8)][static_cast<std::size_t>(x % 8)] * 4 + 2;
      ink.levels[Index(image.width, x, y)] =
          static_cast<std::uint8_t>(std::min(below + (fraction > threshold ? 1 : 0), max_level));
    }
  }
  return ink;
}

InkImage Ordered(const GreyImage& image) {
  InkImage ink = EmptyInk(image, 1);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // Thresholds spread evenly over 0..255, one per cell of the matrix.
      const int threshold = kBayer8[static_cast<std::size_t>(y % 8)][static_cast<std::size_t>(x % 8)] * 4 + 2;
      // Thresholds run from 2 to 254, so black always prints and white never does. Grey 100 prints
      // in the 39 cells of 64 whose index is 25 or more.
      ink.levels[Index(image.width, x, y)] = image.at(x, y) < threshold ? 1 : 0;
    }
  }
  return ink;
}

InkImage Threshold(const GreyImage& image) {
  InkImage ink = EmptyInk(image, 1);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    ink.levels[i] = image.pixels[i] < 128 ? 1 : 0;
  }
  return ink;
}

}  // namespace

std::optional<Dither> ParseDither(std::string_view name) {
  if (name == "floyd-steinberg") return Dither::kFloydSteinberg;
  if (name == "atkinson") return Dither::kAtkinson;
  if (name == "stucki") return Dither::kStucki;
  if (name == "ordered") return Dither::kOrdered;
  if (name == "threshold") return Dither::kThreshold;
  return std::nullopt;
}

InkImage DitherToDots(const GreyImage& image, Dither dither) {
  switch (dither) {
    case Dither::kFloydSteinberg:
      return Diffuse(image, {kFloydSteinbergTaps, 16}, 1);
    case Dither::kAtkinson:
      return Diffuse(image, {kAtkinsonTaps, 8}, 1);
    case Dither::kStucki:
      return Diffuse(image, {kStuckiTaps, 42}, 1);
    case Dither::kOrdered:
      return Ordered(image);
    case Dither::kThreshold:
      return Threshold(image);
  }
  // Reached only by a value that is none of the enumerators.
  return Threshold(image);
}

InkImage DitherToGreys(const GreyImage& image, Dither dither) {
  constexpr int kGreyLevels = 15;
  switch (dither) {
    case Dither::kFloydSteinberg:
      return Diffuse(image, {kFloydSteinbergTaps, 16}, kGreyLevels);
    case Dither::kAtkinson:
      return Diffuse(image, {kAtkinsonTaps, 8}, kGreyLevels);
    case Dither::kStucki:
      return Diffuse(image, {kStuckiTaps, 42}, kGreyLevels);
    case Dither::kOrdered:
      return OrderedGreys(image, kGreyLevels);
    case Dither::kThreshold:
      return QuantiseToGreys(image);
  }
  return QuantiseToGreys(image);
}

InkImage QuantiseToGreys(const GreyImage& image) {
  InkImage ink = EmptyInk(image, 15);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    const int darkness = 255 - image.pixels[i];
    // Adding 127 before the division rounds to the nearest level: grey 110 has darkness 145, and
    // (2175 + 127) / 255 gives 9 where plain division would give 8.
    ink.levels[i] = static_cast<std::uint8_t>((darkness * 15 + 127) / 255);
  }
  return ink;
}

}  // namespace vorn::raster
