// SPDX-License-Identifier: Apache-2.0
#include "raster/raster.h"

#include <algorithm>

namespace vorn::raster {

// Packs ink levels into the printer's line format and reads them back. PackRaster makes a raster
// from one picture and records how many blank lines it added; JoinPrint relies on that count to
// drop them between pictures, while Concatenate keeps every line. DotAt undoes the packing for
// RenderPrinted, so it must agree with PackRaster on bit and nibble order.
std::string_view ModeName(RasterMode mode) {
  return mode == RasterMode::k4bpp ? "4bpp" : "1bpp";
}

std::size_t BytesPerLine(RasterMode mode) {
  return mode == RasterMode::k4bpp ? kLineDots / 2 : kLineDots / 8;
}

// Does no range check: x must be 0..383 and y below the height. Dot 10 is bit 2 of byte 1 in 1-bit
// mode and the high nibble of byte 5 in 4-bit mode.
int Raster::DotAt(int x, int y) const {
  const std::size_t line = static_cast<std::size_t>(y) * BytesPerLine(mode);
  const auto ux = static_cast<std::size_t>(x);
  if (mode == RasterMode::k4bpp) {
    const std::uint8_t pair = bytes[line + ux / 2];
    return ux % 2 == 0 ? pair >> 4 : pair & 0x0F;
  }
  return (bytes[line + ux / 8] >> (ux % 8)) & 1;
}

Raster PackRaster(const InkImage& ink, RasterMode mode, Align align) {
  // Ink wider than the line loses its right-hand dots.
  const int width = std::min(ink.width, kLineDots);
  int left = 0;
  if (align == Align::kCentre) left = (kLineDots - width) / 2;
  if (align == Align::kRight) left = kLineDots - width;

  Raster raster;
  raster.mode = mode;
  // Ink of 60 lines becomes a raster of 90 with padding 30.
  raster.height = std::max(ink.height, kMinJobLines);
  raster.padding = raster.height - ink.height;
  const std::size_t bpl = BytesPerLine(mode);
  raster.bytes.assign(static_cast<std::size_t>(raster.height) * bpl, 0);
  for (int y = 0; y < ink.height; ++y) {
    std::uint8_t* line = raster.bytes.data() + static_cast<std::size_t>(y) * bpl;
    for (int x = 0; x < width; ++x) {
      const auto dot = static_cast<std::size_t>(left + x);
      const std::uint8_t level = ink.at(x, y);
      if (mode == RasterMode::k4bpp) {
        // Two dots share a byte, so each is ORed into the zeroed line; the mask keeps a level
        // above 15 out of its neighbour.
        line[dot / 2] |= static_cast<std::uint8_t>(dot % 2 == 0 ? (level & 0x0F) << 4 : level & 0x0F);
      } else if (level != 0) {
        line[dot / 8] |= static_cast<std::uint8_t>(1u << (dot % 8));
      }
    }
  }
  return raster;
}

Raster Concatenate(const std::vector<Raster>& rasters) {
  Raster all;
  if (rasters.empty()) return all;
  all.mode = rasters.front().mode;
  for (const Raster& r : rasters) {
    all.height += r.height;
    all.bytes.insert(all.bytes.end(), r.bytes.begin(), r.bytes.end());
  }
  return all;
}

Raster JoinPrint(const std::vector<Raster>& rasters) {
  Raster all;
  if (rasters.empty()) return all;
  all.mode = rasters.front().mode;
  const std::size_t bpl = BytesPerLine(all.mode);
  for (const Raster& r : rasters) {
    // Two rasters of 60 ink lines, each padded to 90, join into 120 lines without padding.
    const int lines = r.height - r.padding;
    all.bytes.insert(
        all.bytes.end(), r.bytes.begin(),
        r.bytes.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(lines) * bpl));
    all.height += lines;
  }
  if (all.height < kMinJobLines) {
    all.padding = kMinJobLines - all.height;
    all.height = kMinJobLines;
    all.bytes.resize(static_cast<std::size_t>(all.height) * bpl, 0);
  }
  return all;
}

// Padding stays 0, so JoinPrint keeps these lines as part of the print.
Raster BlankRaster(RasterMode mode, int lines) {
  Raster blank;
  blank.mode = mode;
  blank.height = lines;
  blank.bytes.assign(static_cast<std::size_t>(lines) * BytesPerLine(mode), 0);
  return blank;
}

GreyImage RenderPrinted(const Raster& raster) {
  GreyImage printed(kLineDots, raster.height);
  const int full = raster.mode == RasterMode::k4bpp ? 15 : 1;
  for (int y = 0; y < raster.height; ++y) {
    for (int x = 0; x < kLineDots; ++x) {
      // 255 / 15 is exactly 17, so level 8 gives 255 - 136 = 119.
      printed.at(x, y) = static_cast<std::uint8_t>(255 - raster.DotAt(x, y) * 255 / full);
    }
  }
  return printed;
}

}  // namespace vorn::raster
