// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a picture is, for the choice of scaling and dither: a photograph (many tones,
// smooth scaling, error diffusion) or a drawing (black and white or a few tones: QR
// codes, barcodes, line art, text; whole-factor scaling and a threshold).
//
// Threading: pure functions; any thread.

#include <optional>
#include <string_view>

#include "raster/grey_image.h"

namespace vorn::raster {

enum class Content { kAuto, kPhoto, kDrawing };

// "auto", "photo", "drawing".
std::optional<Content> ParseContent(std::string_view name);

// kDrawing when the picture's inked part (blank margins left out) has at most a few
// distinct greys, or lies nearly all in two well-separated tones (ink and paper, with
// some anti-aliased edges); kPhoto otherwise. A blank picture is a drawing. Never
// returns kAuto.
Content ClassifyContent(const GreyImage& image);

}  // namespace vorn::raster
