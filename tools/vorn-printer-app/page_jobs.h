// SPDX-License-Identifier: Apache-2.0
#pragma once
// A page on its way to vornd: dots (or greys) by the job's settings, the blank paper at
// its end trimmed down to what the printer still prints, and the "print.start"
// requests that carry it, each within one request line. This is where the application
// meets vornctl's conversion and request code; nothing else of it is used.
//
// Threading: pure functions; any thread.

#include <optional>
#include <string>
#include <vector>

#include "raster/grey_image.h"
#include "raster/raster.h"
#include "tools/vorn-printer-app/print_settings.h"

namespace vorn::printer_app {

// kNone for a page that a later page of the same picture continues: its blank end is
// part of the picture.
enum class Trim { kEnd, kNone };

// The raster of one page: at least raster::kMinJobLines lines, and (unless kNone) no
// blank lines after its last inked one beyond that.
raster::Raster PageRaster(const raster::GreyImage& page, const PrintSettings& settings,
                           Trim trim = Trim::kEnd);

// The request lines (without LF) that print `raster` in order, each asking vornd to
// answer only once the printer has printed ("wait": true). `address` picks the printer.
struct PrintRequest {
  std::string line;
  int lines = 0;  // of the page's raster this request prints, in order
};
std::vector<PrintRequest> PrintRequests(const raster::Raster& raster, int intensity,
                                       const std::optional<std::string>& address,
                                       const std::string& id_prefix);

}  // namespace vorn::printer_app
