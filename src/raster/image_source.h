// SPDX-License-Identifier: Apache-2.0
#pragma once
// Pictures made into grey pictures that fit the paper's width, through libvips: PNG,
// JPEG, WebP, GIF, TIFF, SVG and PDF pages.
//
// Threading: call from one thread at a time (libvips itself may use worker threads).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "raster/content.h"
#include "raster/grey_image.h"
#include "raster/raster.h"

namespace vorn::raster {

// Starts libvips once per process; later calls return the first outcome.
Result<void> InitImaging(const char* program);

// Pages counted from 1, in the order to print.
using PageList = std::vector<int>;

// "1", "2-4", "1,3,5-6". Ranges run upward; "0" and empty items are refused.
Result<PageList> ParsePageList(std::string_view text);

// Longer pictures are refused rather than held in memory: this is some 25 m of paper.
inline constexpr int kMaxPictureLines = 200000;

// Pictures of more pixels are refused before they are decoded (50000 x 50000 still
// loads, in a few seconds): a small file can claim any size, and reading it would take
// minutes.
inline constexpr long long kMaxPicturePixels = 2'500'000'000;

// Larger pictures are shrunk as they are read, to at most kWorkAcross dots across
// (four times the line, so that trimming their margins still leaves detail to print)
// and about kWorkPixels in all, so that converting one takes about the same memory
// whatever its size.
inline constexpr long long kWorkPixels = 4'000'000;
inline constexpr int kWorkAcross = 4 * kLineDots;

struct ImageOptions {
  int width = kLineDots;  // the most dots across, 1..kLineDots
  int rotate = 0;         // clockwise: 0, 90, 180 or 270
  // Absent: every page of a PDF or TIFF, the first frame of a GIF or WebP.
  std::optional<PageList> pages;
  bool fit = false;  // enlarge pictures narrower than `width` to it
  Content content = Content::kAuto;
  std::optional<bool> trim;  // cut blank margins; absent: PDF pages only
};

// Lighter than this counts as blank paper when margins are trimmed.
inline constexpr std::uint8_t kTrimPaper = 240;

struct Picture {
  GreyImage grey;
  Content content = Content::kPhoto;  // as found, or as the options said
};

// One grey picture per page, each at most `width` wide and kMaxPictureLines long, and
// never wider than the picture itself unless `fit`. Photographs are scaled smoothly,
// drawings by whole factors (drawing_scale.h). Transparent areas become paper. A
// damaged file (a truncated JPEG, say) is an error.
Result<std::vector<Picture>> LoadImageFile(const std::string& path,
                                           const ImageOptions& options);

// Writes a grey picture as PNG.
Result<void> WriteGreyPng(const GreyImage& image, const std::string& path);

// Reads a PNG back as grey (for the tests' stored pictures).
Result<GreyImage> ReadGreyPng(const std::string& path);

}  // namespace vorn::raster
