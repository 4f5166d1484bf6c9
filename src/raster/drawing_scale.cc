// SPDX-License-Identifier: Apache-2.0
#include "raster/drawing_scale.h"

#include <algorithm>
#include <numeric>

namespace vorn::raster {
namespace {

bool IsBilevel(const GreyImage& image) {
  int first = -1;
  int second = -1;
  for (std::uint8_t p : image.pixels) {
    if (p == first || p == second) continue;
    if (first < 0) {
      first = p;
    } else if (second < 0) {
      second = p;
    } else {
      return false;
    }
  }
  return true;
}

// One dot from the centre of every cell.
GreyImage SampleCells(const GreyImage& image, int cell) {
  GreyImage out(image.width / cell, image.height / cell);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      out.at(x, y) = image.at(x * cell + cell / 2, y * cell + cell / 2);
    }
  }
  return out;
}

// Ink of one dot, in 1/kFullInk: greys from kNoInk up are paper (a light background,
// the faint edge of a glyph), black is full ink.
constexpr int kNoInk = 192;
constexpr int kFullInk = 128;

int InkOf(std::uint8_t grey) { return std::clamp(kNoInk - grey, 0, kFullInk); }

// Each block of `factor` x `factor` dots (smaller at the right and bottom edges)
// becomes black when its ink adds up to half a line through it, else paper.
GreyImage Shrink(const GreyImage& image, int factor) {
  GreyImage out((image.width + factor - 1) / factor, (image.height + factor - 1) / factor);
  for (int by = 0; by < out.height; ++by) {
    const int y0 = by * factor;
    const int y1 = std::min(y0 + factor, image.height);
    for (int bx = 0; bx < out.width; ++bx) {
      const int x0 = bx * factor;
      const int x1 = std::min(x0 + factor, image.width);
      int ink = 0;
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) ink += InkOf(image.at(x, y));
      }
      const int line = std::min(x1 - x0, y1 - y0) * kFullInk;
      out.at(bx, by) = 2 * ink >= line ? 0 : 255;
    }
  }
  return out;
}

}  // namespace

int CellSize(const GreyImage& image) {
  if (image.pixels.empty() || !IsBilevel(image)) return 1;
  int cell = 0;
  auto add_run = [&](int length) { cell = std::gcd(cell, length); };
  for (int y = 0; y < image.height && cell != 1; ++y) {
    int run = 1;
    for (int x = 1; x < image.width; ++x) {
      if (image.at(x, y) == image.at(x - 1, y)) {
        ++run;
      } else {
        add_run(run);
        run = 1;
      }
    }
    add_run(run);
  }
  for (int x = 0; x < image.width && cell != 1; ++x) {
    int run = 1;
    for (int y = 1; y < image.height; ++y) {
      if (image.at(x, y) == image.at(x, y - 1)) {
        ++run;
      } else {
        add_run(run);
        run = 1;
      }
    }
    add_run(run);
  }
  return std::max(cell, 1);
}

GreyImage Enlarge(const GreyImage& image, int factor) {
  if (factor <= 1) return image;
  GreyImage out(image.width * factor, image.height * factor);
  for (int y = 0; y < out.height; ++y) {
    const int sy = y / factor;
    for (int x = 0; x < out.width; ++x) out.at(x, y) = image.at(x / factor, sy);
  }
  return out;
}

GreyImage ScaleDrawing(const GreyImage& image, int max_width, bool fit) {
  if (image.pixels.empty() || max_width < 1) return image;
  const int cell = CellSize(image);
  const GreyImage cells = cell > 1 ? SampleCells(image, cell) : image;
  const int target = fit ? max_width : std::min(image.width, max_width);
  if (cells.width <= target) return Enlarge(cells, target / cells.width);
  return Shrink(cells, (cells.width + target - 1) / target);
}

}  // namespace vorn::raster
