// SPDX-License-Identifier: Apache-2.0
#include "raster/text_render.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace vorn::raster {
namespace {

// Lays text out with Pango and paints it line by line into one grey picture. RenderText checks the
// text, makes one layout for markup or one for each piece of plain text, and measures them all
// before it allocates the picture. It then walks the layouts a second time, stacking them by
// logical height while DrawLine paints each line and MissingCharacters collects what the fonts
// lack. The smart pointers here release the C objects on every return path, early failures
// included.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
// Takes void* so that one Deleter serves both layouts and contexts, whose pointers convert to it.
void UnrefObject(void* object) { g_object_unref(object); }
using LayoutPtr = std::unique_ptr<PangoLayout, Deleter<void, UnrefObject>>;
using ContextPtr = std::unique_ptr<PangoContext, Deleter<void, UnrefObject>>;
using FontPtr = std::unique_ptr<PangoFontDescription,
                                Deleter<PangoFontDescription, pango_font_description_free>>;
using IterPtr = std::unique_ptr<PangoLayoutIter, Deleter<PangoLayoutIter, pango_layout_iter_free>>;
using SurfacePtr =
    std::unique_ptr<cairo_surface_t, Deleter<cairo_surface_t, cairo_surface_destroy>>;
using CairoPtr = std::unique_ptr<cairo_t, Deleter<cairo_t, cairo_destroy>>;
using OptionsPtr = std::unique_ptr<cairo_font_options_t,
                                   Deleter<cairo_font_options_t, cairo_font_options_destroy>>;

// Pango counts PANGO_SCALE (1024) units to a dot. Integer division would round towards zero, but
// ink above the origin is negative: -1 unit must give dot -1, or its top row is lost.
int FloorUnits(int units) {
  return static_cast<int>(std::floor(units / static_cast<double>(PANGO_SCALE)));
}
int CeilUnits(int units) {
  return static_cast<int>(std::ceil(units / static_cast<double>(PANGO_SCALE)));
}

std::string EncodeUtf8(char32_t c) {
  char bytes[8];
  const int length = g_unichar_to_utf8(static_cast<gunichar>(c), bytes);
  // The bytes are not null-terminated, so the length has to be passed on.
  return std::string(bytes, static_cast<std::size_t>(length));
}

LayoutPtr MakeLayout(const TextOptions& options) {
  ContextPtr context(pango_font_map_create_context(pango_cairo_font_map_get_default()));
  // Sizes are in dots: one point is one dot.
  pango_cairo_context_set_resolution(context.get(), 72);
  OptionsPtr font_options(cairo_font_options_create());
  cairo_font_options_set_hint_style(font_options.get(), CAIRO_HINT_STYLE_FULL);
  cairo_font_options_set_hint_metrics(font_options.get(), CAIRO_HINT_METRICS_ON);
  cairo_font_options_set_antialias(font_options.get(), CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(context.get(), font_options.get());

  // The layout holds its own reference to the context, so the local owner may let go of it on
  // return.
  LayoutPtr layout(pango_layout_new(context.get()));
  FontPtr font(pango_font_description_from_string(options.font.c_str()));
  // Overrides a size given in the font string, so `size` decides.
  pango_font_description_set_absolute_size(font.get(), options.size * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), font.get());
  pango_layout_set_width(layout.get(), options.width * PANGO_SCALE);
  // Breaks between words, and inside a word only when it is too long for a line of its own.
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  PangoAlignment alignment = PANGO_ALIGN_LEFT;
  if (options.align == Align::kCentre) alignment = PANGO_ALIGN_CENTER;
  if (options.align == Align::kRight) alignment = PANGO_ALIGN_RIGHT;
  pango_layout_set_alignment(layout.get(), alignment);
  return layout;
}

std::vector<char32_t> MissingCharacters(PangoLayout* layout) {
  std::vector<char32_t> missing;
  if (pango_layout_get_unknown_glyphs_count(layout) == 0) return missing;
  IterPtr iter(pango_layout_get_iter(layout));
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter.get());
    // Pango marks the end of each line with a null run. In a do-while loop `continue` still
    // evaluates the condition, so the iterator moves on.
    if (run == nullptr) continue;
    for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
      const PangoGlyph glyph = run->glyphs->glyphs[i].glyph;
      if ((glyph & PANGO_GLYPH_UNKNOWN_FLAG) == 0) continue;
      // For a character without a glyph Pango stores its code point with a flag bit set: U+D55C
      // arrives as 0x1000D55C.
      const auto c = static_cast<char32_t>(glyph & ~PANGO_GLYPH_UNKNOWN_FLAG);
      // A line break or tab is laid out without a glyph of its own.
      if (c < 0x20) continue;
      if (std::find(missing.begin(), missing.end(), c) == missing.end()) missing.push_back(c);
    }
  } while (pango_layout_iter_next_run(iter.get()));
  return missing;
}

// Lines of text laid out together. Pango's layout slows with the square of its length
// (it counts characters from the start again for each line), so a plain text is laid
// out in pieces of this many lines; a line break ends each piece, so the lines stand
// as they would in one layout.
constexpr int kLinesPerPiece = 64;

std::vector<std::string_view> Pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  int lines = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a line break raises the count, and the 64th ends the piece. That break belongs to
    // neither piece, since stacking the layouts already starts a new line: 130 lines give pieces
    // of 64, 64 and 2.
    if (text[i] != '\n' || ++lines < kLinesPerPiece) continue;
    pieces.push_back(text.substr(start, i - start));
    start = i + 1;
    lines = 0;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// Draws one line of the layout onto `out`, whose left edge is `left` in the layout and
// whose row `top` is the layout's first.
void DrawLine(PangoLayoutIter* iter, int left, int layout_top, GreyImage& out) {
  PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
  PangoRectangle ink;
  PangoRectangle logical;
  pango_layout_iter_get_line_extents(iter, &ink, &logical);
  int y0 = 0;
  int y1 = 0;
  pango_layout_iter_get_line_yrange(iter, &y0, &y1);
  // Ink can reach beyond the line's own rows, so the range covers both, then is cut to the
  // picture. The same rows are used for the surface and for copying back.
  const int top = std::max(layout_top + FloorUnits(std::min(y0, ink.y)), 0);
  const int bottom = std::min(layout_top + CeilUnits(std::max(y1, ink.y + ink.height)), out.height);
  // A blank line has no ink; its height still counts, because RenderText advances by whole
  // layouts.
  if (bottom <= top || ink.width == 0) return;

  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_A8, out.width, bottom - top));
  CairoPtr cr(cairo_create(surface.get()));
  // Cairo draws from the baseline, so the line's position in the picture is shifted by `left` and
  // `top` into the small surface.
  cairo_move_to(
      cr.get(), logical.x / static_cast<double>(PANGO_SCALE) - left,
      layout_top + pango_layout_iter_get_baseline(iter) / static_cast<double>(PANGO_SCALE) - top);
  pango_cairo_show_layout_line(cr.get(), line);
  // Drawing must be finished before the pixels are read directly.
  cairo_surface_flush(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = top; y < bottom; ++y) {
    // Rows are `stride` bytes apart, which can be more than the width. Each byte is coverage, so
    // 255 becomes black and 0 stays paper.
    const unsigned char* row = data + static_cast<std::ptrdiff_t>(y - top) * stride;
    for (int x = 0; x < out.width; ++x) {
      // Lines that overlap (a tall accent, say) keep the darker of the two.
      const auto grey = static_cast<std::uint8_t>(255 - row[x]);
      if (grey < out.at(x, y)) out.at(x, y) = grey;
    }
  }
}

}  // namespace

std::string DescribeCharacter(char32_t c) {
  char code[16];
  // At least four digits, more when needed: U+00E9, but U+1F600.
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  return std::string(code) + " " + EncodeUtf8(c);
}

Result<RenderedText> RenderText(std::string_view text, const TextOptions& options) {
  std::string body(text);
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  if (body.empty()) return Fail("no text to print");
  // Given a length, this also refuses a null byte inside the text.
  if (!g_utf8_validate(body.data(), static_cast<gssize>(body.size()), nullptr)) {
    return Fail("cannot render text: it is not UTF-8");
  }
  // Markup may hold a span over several lines, so it is laid out whole.
  std::vector<LayoutPtr> layouts;
  if (options.markup) {
    GError* error = nullptr;
    // Parsed here only to obtain the error: pango_layout_set_markup returns none, it merely logs a
    // warning.
    if (!pango_parse_markup(body.data(), static_cast<int>(body.size()), 0, nullptr, nullptr,
                            nullptr, &error)) {
      std::string reason = error != nullptr ? error->message : "invalid markup";
      g_clear_error(&error);
      return Fail("cannot render text: " + reason);
    }
    layouts.push_back(MakeLayout(options));
    pango_layout_set_markup(layouts.back().get(), body.data(), static_cast<int>(body.size()));
  } else {
    for (std::string_view piece : Pieces(body)) {
      layouts.push_back(MakeLayout(options));
      pango_layout_set_text(layouts.back().get(), piece.data(), static_cast<int>(piece.size()));
    }
  }

  // Starts as an empty span, so the first layout sets both edges. Ink counts beside the logical
  // box, because a slanted glyph can overhang it.
  int left = options.width;
  int right = 0;
  long long height = 0;
  for (const LayoutPtr& layout : layouts) {
    PangoRectangle ink;
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout.get(), &ink, &logical);
    left = std::min({left, ink.x, logical.x});
    right = std::max({right, ink.x + ink.width, logical.x + logical.width});
    height += logical.height;
  }
  // Checked before the picture is allocated; the sum is 64-bit so that many pieces cannot overflow
  // it.
  if (height > kMaxTextLines) {
    return Fail("text too long to print (" + std::to_string(height) + " lines of dots, at most " +
                std::to_string(kMaxTextLines) + ")");
  }
  // One pair of edges serves all layouts, which keeps the pieces aligned with each other. Clamping
  // `right` to at least `left` rules out a negative width.
  left = std::clamp(left, 0, options.width);
  right = std::clamp(right, left, options.width);
  RenderedText rendered;
  rendered.grey = GreyImage(std::max(right - left, 1), std::max(static_cast<int>(height), 1));
  int top = 0;
  for (const LayoutPtr& layout : layouts) {
    IterPtr iter(pango_layout_get_iter(layout.get()));
    do {
      DrawLine(iter.get(), left, top, rendered.grey);
    } while (pango_layout_iter_next_line(iter.get()));
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
    // Must advance by the same heights that were summed above, or the last piece would miss the
    // end of the picture.
    top += logical.height;
    for (char32_t c : MissingCharacters(layout.get())) {
      // MissingCharacters removes repeats within one layout; this removes them across pieces.
      if (std::find(rendered.missing.begin(), rendered.missing.end(), c) ==
          rendered.missing.end()) {
        rendered.missing.push_back(c);
      }
    }
  }
  return rendered;
}

}  // namespace vorn::raster
