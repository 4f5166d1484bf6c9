// SPDX-License-Identifier: Apache-2.0
#pragma once
// Scaling of drawings so that their edges stay sharp: by whole factors only, nearest
// neighbour when enlarging, and when shrinking a block of dots becomes ink as soon as a
// line could run through it, so that a 1-dot line stays continuous.
//
// Threading: pure functions; any thread.

#include "raster/grey_image.h"

namespace vorn::raster {

// The side of the square cells a black-and-white picture is made of: a QR code saved at
// 3 pixels a module has cells of 3. 1 for a picture with more than two greys.
int CellSize(const GreyImage& image);

// The drawing at most `max_width` wide. It is first brought back to one dot a cell, then
// enlarged by the largest whole factor that fits: up to `max_width` when `fit`, else no
// wider than the picture was. A drawing wider than `max_width` even at one dot a cell
// is shrunk by the smallest whole factor that fits.
GreyImage ScaleDrawing(const GreyImage& image, int max_width, bool fit);

// Nearest-neighbour enlargement by a whole factor.
GreyImage Enlarge(const GreyImage& image, int factor);

}  // namespace vorn::raster
