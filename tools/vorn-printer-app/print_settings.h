// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the IPP job options mean for the printer: the intensity of the head, 1-bit dots
// or 16 greys, and the dither that makes the dots.
//
// Threading: pure functions; any thread.

#include <optional>
#include <string_view>

#include "raster/dither.h"
#include "raster/raster.h"

namespace vorn::printer_app {

// As vornctl prints by default.
inline constexpr int kDefaultDarkness = 93;

// print-color-mode, as far as the printer tells the modes apart.
enum class ColorMode { kMonochrome, kBiLevel, kGrey };
// print-quality: 3 draft, 4 normal, 5 high (RFC 8011, 5.2.13).
enum class Quality { kDraft = 3, kNormal = 4, kHigh = 5 };

// The vendor option that picks the dither, "auto" by default; its other values are
// vornctl's dither names.
inline constexpr std::string_view kDitherOption = "vorn-dither";
inline constexpr std::string_view kDitherAuto = "auto";

struct PrintSettings {
  int intensity = kDefaultDarkness;
  raster::RasterMode mode = raster::RasterMode::k1bpp;
  raster::Dither dither = raster::Dither::kFloydSteinberg;
};

// `darkness_configured` is printer-darkness-configured (0 to 100), `print_darkness` the
// job's print-darkness (-100 to 100, relative to it); the sum, within 0 to 100, is the
// intensity. Monochrome dithers (by `dither_name`, or by the quality when that is
// "auto" or unknown: ordered for draft, Floyd-Steinberg for normal, Stucki for high),
// bi-level thresholds, grey prints 16 levels.
PrintSettings ChooseSettings(ColorMode color, Quality quality, int darkness_configured,
                             int print_darkness, std::string_view dither_name);

}  // namespace vorn::printer_app
