// SPDX-License-Identifier: Apache-2.0
#pragma once
// Text made into a grey picture through Pango and cairo, one line of layout at a time,
// so that a text of any length renders (a single cairo surface stops at 32767 dots).
// Glyphs are drawn with full hinting, and the characters that no installed font can
// draw are reported by name.
//
// Threading: call from one thread at a time.

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "raster/grey_image.h"
#include "raster/raster.h"

namespace vorn::raster {

struct TextOptions {
  std::string font = "sans";  // a Pango font description without its size
  int size = 24;              // in dots
  Align align = Align::kLeft;
  bool markup = false;    // when false, <, > and & are printed as they are
  int width = kLineDots;  // lines wrap at this many dots
};

// Text is refused beyond this many lines of dots (some 60 m of paper), rather than
// held in memory.
inline constexpr int kMaxTextLines = 500000;

struct RenderedText {
  GreyImage grey;  // black on paper, as wide as the text's lines and at most `width`
  // Characters drawn as a box for want of a glyph, each once, in order of appearance.
  std::vector<char32_t> missing;
};

Result<RenderedText> RenderText(std::string_view text, const TextOptions& options);

// "U+D55C 한", the form a warning names a character in.
std::string DescribeCharacter(char32_t c);

}  // namespace vorn::raster
