// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-printer-app/page_jobs.h"

#include <algorithm>

#include "ipc/protocol.h"
#include "raster/dither.h"
#include "raster/print_jobs.h"

namespace vorn::printer_app {
namespace {

// Room in each request line for what PrintParams leaves out: the "wait" member and an
// id longer than the one the line count was measured with.
constexpr std::size_t kLineReserve = 64;

// Level 0 is bare paper in both raster modes, so one test serves dots and greys alike; the scan
// stops at the first inked dot.
bool Inked(const raster::InkImage& ink, int y) {
  for (int x = 0; x < ink.width; ++x) {
    if (ink.at(x, y) != 0) return true;
  }
  return false;
}

}  // namespace

raster::Raster PageRaster(const raster::GreyImage& page, const PrintSettings& settings,
                           Trim trim) {
  raster::InkImage ink = settings.mode == raster::RasterMode::k4bpp
                              ? raster::DitherToGreys(page, settings.dither)
                              : raster::DitherToDots(page, settings.dither);
  int end = ink.height;
  // Works up from the bottom and stops at the last inked row: with ink last on row 99 of 200, end
  // becomes 100. A page without ink goes down to 0 here.
  if (trim == Trim::kEnd) {
    while (end > 0 && !Inked(ink, end - 1)) --end;
  }
  // The levels lie row by row, one entry per dot, so cutting at end times the width drops whole
  // rows. The height has to shrink with them, or it would promise rows that are gone. With kNone,
  // end is still the full height and nothing is erased.
  const auto row = static_cast<std::ptrdiff_t>(ink.width);
  ink.levels.erase(ink.levels.begin() + end * row, ink.levels.end());
  ink.height = end;
  return raster::PackRaster(ink, settings.mode, raster::Align::kLeft);
}

std::vector<PrintRequest> PrintRequests(const raster::Raster& raster, int intensity,
                                       const std::optional<std::string>& address,
                                       const std::string& id_prefix) {
  // Intensity and address take up room in the same request line as the dots, so the line limit
  // depends on them too.
  const int max_lines = raster::MaxJobLines(raster.mode, intensity, address,
                                             ipc::MaxLineBytes - kLineReserve);
  std::vector<PrintRequest> lines;
  int part = 0;
  for (const raster::Raster& job : raster::SplitIntoJobs(raster, max_lines)) {
    ipc::Object params = raster::PrintParams(job, intensity, address);
    params["wait"] = true;
    // Parts count from 1, so the prefix "job" gives "job-1", "job-2" and so on. Each request
    // carries its own height, and those heights add up to the raster's.
    lines.push_back({raster::RequestLine(id_prefix + "-" + std::to_string(++part), "print.start",
                                         params),
                     job.height});
  }
  return lines;
}

}  // namespace vorn::printer_app
