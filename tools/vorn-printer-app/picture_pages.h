// SPDX-License-Identifier: Apache-2.0
#pragma once
// A picture (PNG or JPEG) made into the pages of a job, through the raster library's
// conversion, as the job's print-scaling asks: at the width vornctl prints it at and
// its own length, cut into pages of the media's length; fitted whole onto one page; or
// filling the line's width, cut at one page's length. A damaged, oversized or unknown
// file is one error, with the reason in words.
//
// Threading: one call at a time (the conversion uses libvips).

#include <string>
#include <vector>

#include "common/error.h"
#include "raster/grey_image.h"

namespace vorn::printer_app {

enum class Scaling {
  kOwnLength,  // print-scaling "auto" and "none": as vornctl prints it
  kFit,        // "fit" and "auto-fit": the whole picture on one page
  kFill,       // "fill": as wide as the line, cut at the page's length
};

// `page_lines` is the media's length in lines (at least 1).
Result<std::vector<raster::GreyImage>> PicturePages(const std::string& path, Scaling scaling,
                                                    int page_lines);

}  // namespace vorn::printer_app
