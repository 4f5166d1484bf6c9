// SPDX-License-Identifier: Apache-2.0
#pragma once
// Brightness, contrast, gamma and inversion of a grey picture, applied before it is
// reduced to the printer's dots.
//
// Threading: pure functions; any thread.

#include "raster/grey_image.h"

namespace vorn::raster {

struct Tone {
  double brightness = 0;  // -100..100: percent of full scale added (positive is lighter)
  double contrast = 0;    // -100..100: percent more (or less) spread around mid-grey
  double gamma = 1;       // > 0: above 1 lightens the mid-tones
  bool invert = false;    // applied last: white becomes black

  bool IsIdentity() const { return brightness == 0 && contrast == 0 && gamma == 1 && !invert; }
};

// Makes greys at or above `white_point` (1..255) paper and stretches the darker ones to
// the full range, so that a near-white background prints as bare paper. 255 leaves the
// picture as it is.
void ApplyWhitePoint(GreyImage& image, int white_point);

// Applies, in this order: gamma, contrast, brightness, then inversion.
void ApplyTone(GreyImage& image, const Tone& tone);

}  // namespace vorn::raster
