// SPDX-License-Identifier: Apache-2.0
#include "raster/tone.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace vorn::raster {

// Changes greys through a table of 256 entries, computed once per call and then applied to each
// pixel, so the arithmetic does not grow with the picture.
void ApplyWhitePoint(GreyImage& image, int white_point) {
  if (white_point >= 255 || white_point < 1) return;
  std::array<std::uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    // Rounded to nearest: with a white point of 240, grey 120 becomes (30600 + 120) / 240 = 128.
    table[static_cast<std::size_t>(v)] =
        v >= white_point ? 255
                         : static_cast<std::uint8_t>((v * 255 + white_point / 2) / white_point);
  }
  for (auto& p : image.pixels) p = table[p];
}

void ApplyTone(GreyImage& image, const Tone& tone) {
  if (tone.IsIdentity()) return;
  std::array<std::uint8_t, 256> table{};
  const double contrast = (100.0 + tone.contrast) / 100.0;
  const double offset = tone.brightness * 255.0 / 100.0;
  for (int v = 0; v < 256; ++v) {
    double x = 255.0 * std::pow(v / 255.0, 1.0 / tone.gamma);
    // With contrast 50 and brightness 10, grey 100 becomes -27.5 * 1.5 + 127.5 + 25.5 = 111.75,
    // stored as 112.
    x = (x - 127.5) * contrast + 127.5 + offset;
    auto level = static_cast<std::uint8_t>(std::lround(std::clamp(x, 0.0, 255.0)));
    table[static_cast<std::size_t>(v)] =
        tone.invert ? static_cast<std::uint8_t>(255 - level) : level;
  }
  for (auto& p : image.pixels) p = table[p];
}

}  // namespace vorn::raster
