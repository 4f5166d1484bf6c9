// SPDX-License-Identifier: Apache-2.0
#pragma once
// One page as the framework hands it over, line by line, gathered into the grey picture
// of the printer's 384-dot line: the middle 384 dots of a wider page (the roll's
// margins), a narrower page centred on paper.
//
// Threading: one job thread uses a page at a time.

#include <cstdint>

#include "raster/grey_image.h"

namespace vorn::printer_app {

// The layout of the framework's raster lines (from the page header).
struct LineFormat {
  unsigned width = 0;           // dots
  unsigned height = 0;          // lines
  unsigned bits_per_pixel = 8;  // 1, 8, 16 or 24
  // True when a sample of 0 is black (sGray, W, RGB); false when it is no ink (K).
  bool additive = true;
};

class PageImage {
 public:
  explicit PageImage(LineFormat format);

  // Takes line `y`, of the format's length in bytes; lines past the height are ignored.
  void SetLine(unsigned y, const std::uint8_t* line);

  const raster::GreyImage& grey() const { return grey_; }

 private:
  std::uint8_t GreyAt(const std::uint8_t* line, unsigned x) const;

  LineFormat format_;
  raster::GreyImage grey_;
};

}  // namespace vorn::printer_app
