// SPDX-License-Identifier: Apache-2.0
#include "raster/content.h"

#include <array>
#include <cstdint>
#include <cstdlib>

#include "raster/trim.h"

namespace vorn::raster {
namespace {

// Flat-colour art (charts, logos, screenshots of a user interface) has few greys.
constexpr int kMaxDrawingGreys = 16;
// Two tones this far apart, holding this share of the picture within kToneSpread of
// their centres, are ink and paper; the rest is the edges between them.
constexpr int kMinToneSeparation = 96;
constexpr int kToneSpread = 8;
constexpr double kMinTwoToneShare = 0.90;
// Lighter than this is blank paper around the picture.
constexpr std::uint8_t kBlankPaper = 250;

}  // namespace

std::optional<Content> ParseContent(std::string_view name) {
  if (name == "auto") return Content::kAuto;
  if (name == "photo") return Content::kPhoto;
  if (name == "drawing") return Content::kDrawing;
  return std::nullopt;
}

Content ClassifyContent(const GreyImage& image) {
  // Blank margins are left out: a page's paper around a photograph would otherwise
  // make it two-toned.
  const std::optional<Box> inked = InkBounds(image, kBlankPaper);
  if (!inked) return Content::kDrawing;
  std::array<std::size_t, 256> histogram{};
  for (int y = inked->top; y < inked->top + inked->height; ++y) {
    for (int x = inked->left; x < inked->left + inked->width; ++x) ++histogram[image.at(x, y)];
  }
  const auto area =
      static_cast<std::size_t>(inked->width) * static_cast<std::size_t>(inked->height);

  int greys = 0;
  for (std::size_t count : histogram) greys += count != 0;
  if (greys <= kMaxDrawingGreys) return Content::kDrawing;

  auto peak_away_from = [&](int avoid) {
    int best = -1;
    for (int v = 0; v < 256; ++v) {
      if (avoid >= 0 && std::abs(v - avoid) < kMinToneSeparation) continue;
      if (best < 0 ||
          histogram[static_cast<std::size_t>(v)] > histogram[static_cast<std::size_t>(best)]) {
        best = v;
      }
    }
    return best;
  };
  const int first = peak_away_from(-1);
  const int second = peak_away_from(first);
  if (second < 0) return Content::kPhoto;
  std::size_t near_peaks = 0;
  for (int v = 0; v < 256; ++v) {
    if (std::abs(v - first) <= kToneSpread || std::abs(v - second) <= kToneSpread) {
      near_peaks += histogram[static_cast<std::size_t>(v)];
    }
  }
  const double share = static_cast<double>(near_peaks) / static_cast<double>(area);
  return share >= kMinTwoToneShare ? Content::kDrawing : Content::kPhoto;
}

}  // namespace vorn::raster
