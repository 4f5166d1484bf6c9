// SPDX-License-Identifier: Apache-2.0
#pragma once
// A print request made into the jobs that go to the printer, with vornctl's conversion
// (the raster library): every item is converted, in order, before anything is sent, so
// that a bad item further on leaves nothing half printed. The items then print as one
// continuous raster, cut into as few jobs as fit a request line. A QR code is drawn
// from its text with libqrencode, one grey pixel a module inside a quiet zone of four
// modules, enlarged by a whole factor, and converted as a drawing.
//
// Threading: one thread at a time (libvips and Pango).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "raster/grey_image.h"
#include "raster/raster.h"
#include "tools/vorn-mqtt/request.h"

namespace vorn::mqtt {

// vornctl's defaults for what a request leaves out.
inline constexpr int kDefaultIntensity = 93;
// The most dots a QR code's module takes: about 0.75 mm.
inline constexpr int kMaxQrModuleDots = 6;

struct PlannedPrint {
  std::vector<raster::Raster> jobs;
  int intensity = kDefaultIntensity;
  int feed = 0;
  int lines = 0;                      // in all jobs
  std::vector<std::string> warnings;  // characters that print as boxes
};

Result<PlannedPrint> PlanPrint(const PrintRequest& request, const std::optional<std::string>& address);

// The code of `text` (error correction M) on paper, each module QrModuleDots across.
Result<raster::GreyImage> QrCodePicture(std::string_view text);

// The largest module size up to kMaxQrModuleDots at which a code of `modules` (its
// quiet zone not counted) fits the line.
int QrModuleDots(int modules);

}  // namespace vorn::mqtt
