#pragma once
// Pictures and text made into grey pictures of the paper's width, through libvips:
// PNG, JPEG, WebP, GIF, TIFF, SVG and PDF pages, and Pango text.
//
// Threading: call from one thread at a time (libvips itself may use worker threads).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "tools/vornctl/grey_image.h"
#include "tools/vornctl/raster.h"

namespace vorn::vornctl {

// Starts libvips once per process; later calls return the first outcome.
Result<void> InitImaging(const char* program);

// Pages counted from 1, in the order to print.
using PageList = std::vector<int>;

// "1", "2-4", "1,3,5-6". Ranges run upward; "0" and empty items are refused.
Result<PageList> ParsePageList(std::string_view text);

// Longer pictures are refused rather than held in memory: this is some 25 m of paper.
inline constexpr int kMaxPictureLines = 200000;

struct ImageOptions {
  int width = kLineDots;  // dots across after scaling, 1..kLineDots
  int rotate = 0;         // clockwise: 0, 90, 180 or 270
  // Absent: every page of a PDF or TIFF, the first frame of a GIF or WebP.
  std::optional<PageList> pages;
};

// One grey picture per page, each exactly `width` wide and at most kMaxPictureLines
// long. Transparent areas become paper.
Result<std::vector<GreyImage>> LoadImageFile(const std::string& path,
                                             const ImageOptions& options);

struct TextOptions {
  std::string font = "sans";  // a Pango font description without its size
  int size = 24;              // in dots
  Align align = Align::kLeft;
  bool markup = false;        // when false, <, > and & are printed as they are
  int width = kLineDots;      // lines wrap at this many dots
};

// The text in black on paper, as wide as its longest line and at most `width`.
Result<GreyImage> RenderText(std::string_view text, const TextOptions& options);

// Writes a grey picture as PNG.
Result<void> WriteGreyPng(const GreyImage& image, const std::string& path);

// Reads a PNG back as grey (for the tests' stored pictures).
Result<GreyImage> ReadGreyPng(const std::string& path);

}  // namespace vorn::vornctl
