// SPDX-License-Identifier: Apache-2.0
#pragma once
// The printer's raster: 384 dots a line, one line after the other.
// 1 bit a dot: 48 bytes a line, the least significant bit of each byte is the leftmost
// of its eight dots, and a set bit is black.
// 4 bits a dot: 192 bytes a line, the high nibble is the left of its two dots, and 15
// is full black.
//
// Threading: pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "raster/dither.h"

namespace vorn::raster {

inline constexpr int kLineDots = 384;
// The printer leaves a job of fewer lines unprinted.
inline constexpr int kMinJobLines = 90;

enum class RasterMode { k1bpp, k4bpp };

// "1bpp" or "4bpp", the texts the daemon takes.
std::string_view ModeName(RasterMode mode);
std::size_t BytesPerLine(RasterMode mode);

struct Raster {
  RasterMode mode = RasterMode::k1bpp;
  int height = 0;
  std::vector<std::uint8_t> bytes;  // height * BytesPerLine(mode)
  int padding = 0;  // the last lines, blank, added only to reach kMinJobLines

  // Ink of one dot: 0 or 1 in 1-bit mode, 0..15 in 4-bit mode.
  int DotAt(int x, int y) const;
};

enum class Align { kLeft, kCentre, kRight };

// Places `ink` (at most kLineDots wide) on full lines at the alignment, bare paper
// around it, and adds bare lines below to reach kMinJobLines. A 1-bit raster takes
// ink of two levels, a 4-bit raster ink of sixteen.
Raster PackRaster(const InkImage& ink, RasterMode mode, Align align);

// The rasters one after the other, as they come out of the printer.
Raster Concatenate(const std::vector<Raster>& rasters);

// The rasters (all of one mode) as one continuous print: the padding of each is
// dropped, and the whole is padded again to kMinJobLines.
Raster JoinPrint(const std::vector<Raster>& rasters);

// `lines` lines of bare paper.
Raster BlankRaster(RasterMode mode, int lines);

// The raster as printed: black where a 1-bit dot is set, and in 4-bit mode sixteen
// even steps of grey from paper (0) to black (15).
GreyImage RenderPrinted(const Raster& raster);

}  // namespace vorn::raster
