// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-printer-app/print_settings.h"

#include <algorithm>

namespace vorn::printer_app {

// Grey and bi-level return early, so the dither name and the quality matter to monochrome alone.
PrintSettings ChooseSettings(ColorMode color, Quality quality, int darkness_configured,
                             int print_darkness, std::string_view dither_name) {
  PrintSettings settings;
  // A configured 93 with a job's +20 makes 113 and is held at 100; with -100 it is held at 0.
  settings.intensity = std::clamp(darkness_configured + print_darkness, 0, 100);
  switch (color) {
    case ColorMode::kGrey:
      settings.mode = raster::RasterMode::k4bpp;
      return settings;
    case ColorMode::kBiLevel:
      // The mode keeps its 1-bit default here.
      settings.dither = raster::Dither::kThreshold;
      return settings;
    case ColorMode::kMonochrome:
      break;
  }
  if (auto named = raster::ParseDither(dither_name)) {
    settings.dither = *named;
    return settings;
  }
  // A quality outside the three values matches no case and keeps the default Floyd-Steinberg.
  switch (quality) {
    case Quality::kDraft: settings.dither = raster::Dither::kOrdered; break;
    case Quality::kNormal: settings.dither = raster::Dither::kFloydSteinberg; break;
    case Quality::kHigh: settings.dither = raster::Dither::kStucki; break;
  }
  return settings;
}

}  // namespace vorn::printer_app
