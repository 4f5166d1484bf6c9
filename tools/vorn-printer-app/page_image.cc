// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-printer-app/page_image.h"

#include "raster/raster.h"

namespace vorn::printer_app {

PageImage::PageImage(LineFormat format)
    : format_(format), grey_(raster::kLineDots, static_cast<int>(format.height)) {}

std::uint8_t PageImage::GreyAt(const std::uint8_t* line, unsigned x) const {
  switch (format_.bits_per_pixel) {
    case 1: {
      // Most significant bit first, as in every CUPS and PWG raster.
      const bool set = (line[x / 8] >> (7 - x % 8)) & 1;
      return set == format_.additive ? 255 : 0;
    }
    case 16: {
      const std::uint8_t high = line[x * 2];
      return format_.additive ? high : static_cast<std::uint8_t>(255 - high);
    }
    case 24: {
      const std::uint8_t* rgb = line + x * 3;
      // ITU-R BT.601 luma, in integers.
      return static_cast<std::uint8_t>((rgb[0] * 299 + rgb[1] * 587 + rgb[2] * 114) / 1000);
    }
    default: {
      const std::uint8_t value = line[x];
      return format_.additive ? value : static_cast<std::uint8_t>(255 - value);
    }
  }
}

void PageImage::SetLine(unsigned y, const std::uint8_t* line) {
  if (y >= format_.height) return;
  const int dots = raster::kLineDots;
  const int width = static_cast<int>(format_.width);
  // Source column of output dot 0: the middle of a wide page, or a negative offset that
  // centres a narrow one.
  const int first = (width - dots) / 2;
  for (int x = 0; x < dots; ++x) {
    const int source = first + x;
    if (source < 0 || source >= width) continue;
    grey_.at(x, static_cast<int>(y)) = GreyAt(line, static_cast<unsigned>(source));
  }
}

}  // namespace vorn::printer_app
