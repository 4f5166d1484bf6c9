// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-printer-app/page_jobs.h"

#include <algorithm>

#include "ipc/protocol.h"
#include "tools/vornctl/dither.h"
#include "tools/vornctl/print_jobs.h"

namespace vorn::printer_app {
namespace {

// Room in each request line for what PrintParams leaves out: the "wait" member and an
// id longer than the one the line count was measured with.
constexpr std::size_t kLineReserve = 64;

bool Inked(const vornctl::InkImage& ink, int y) {
  for (int x = 0; x < ink.width; ++x) {
    if (ink.at(x, y) != 0) return true;
  }
  return false;
}

}  // namespace

// Converts the whole page first and trims afterwards, so blank means that no dot or grey level
// came out of the dithering, whatever faint tone the page had there.
vornctl::Raster PageRaster(const vornctl::GreyImage& page, const PrintSettings& settings,
                           Trim trim) {
  vornctl::InkImage ink = settings.mode == vornctl::RasterMode::k4bpp
                              ? vornctl::DitherToGreys(page, settings.dither)
                              : vornctl::DitherToDots(page, settings.dither);
  // `end` is one past the last inked row and `begin` the first kept one. With ink in rows 3 to 6
  // of 10, `end` is 7 and `begin` is 3 for kBothEnds, else 0. A blank page gives 0 for both.
  int end = ink.height;
  while (end > 0 && !Inked(ink, end - 1)) --end;
  int begin = 0;
  if (trim == Trim::kBothEnds) {
    while (begin < end && !Inked(ink, begin)) ++begin;
  }
  const auto row = static_cast<std::ptrdiff_t>(ink.width);
  // The tail has to go first: both offsets count from the untrimmed start, and erasing the front
  // would shift the rows that `end` refers to.
  ink.levels.erase(ink.levels.begin() + end * row, ink.levels.end());
  ink.levels.erase(ink.levels.begin(), ink.levels.begin() + begin * row);
  ink.height = end - begin;
  return vornctl::PackRaster(ink, settings.mode, vornctl::Align::kLeft);
}

std::vector<std::string> PrintRequests(const vornctl::Raster& raster, int intensity,
                                       const std::optional<std::string>& address,
                                       const std::string& id_prefix) {
  const int max_lines = vornctl::MaxJobLines(raster.mode, intensity, address,
                                             ipc::MaxLineBytes - kLineReserve);
  std::vector<std::string> lines;
  int part = 0;
  for (const vornctl::Raster& job : vornctl::SplitIntoJobs(raster, max_lines)) {
    ipc::Object params = vornctl::PrintParams(job, intensity, address);
    params["wait"] = true;
    // Parts count from 1, so the prefix "a" gives "a-1", "a-2" and so on, in printing order.
    lines.push_back(vornctl::RequestLine(id_prefix + "-" + std::to_string(++part), "print.start",
                                         params));
  }
  return lines;
}

}  // namespace vorn::printer_app
