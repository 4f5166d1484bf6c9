// SPDX-License-Identifier: Apache-2.0
#include "tools/mxw01-sim/print_head.h"

#include <algorithm>

namespace vorn::sim {

// Integer division rounds down: 100 lines at 300 a second give 333 ms. The speed must not be 0.
std::chrono::milliseconds PrintHead::TimeFor(std::uint64_t lines) const {
  return std::chrono::milliseconds(lines * 1000 / lines_per_second_);
}

PrintRun PrintHead::Start(std::uint32_t height) {
  PrintRun run;
  run.height = height;
  run.lines = height;
  if (paper_left_) {
    // With 200 lines left, a job of 500 gets 200 and runs out. The minimum never exceeds the
    // height, so it fits 32 bits.
    run.lines = static_cast<std::uint32_t>(std::min<std::uint64_t>(height, *paper_left_));
    *paper_left_ -= run.lines;
  }
  run.runs_out = run.lines < height;
  run.duration = TimeFor(run.lines);
  return run;
}

void PrintHead::StopHot(PrintRun& run, std::uint32_t lines) {
  if (lines >= run.lines) return;
  if (paper_left_) *paper_left_ += run.lines - lines;
  run.lines = lines;
  // The head now stops before it could reach the paper's end.
  run.runs_out = false;
  run.overheats = true;
  run.duration = TimeFor(lines);
}

std::uint32_t PrintHead::Cut(const PrintRun& run, std::chrono::milliseconds elapsed) {
  const auto reached = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0)) *
                       lines_per_second_ / 1000;
  const auto lines = static_cast<std::uint32_t>(std::min<std::uint64_t>(reached, run.lines));
  // Start took the whole run's paper, so only the part not printed goes back.
  if (paper_left_) *paper_left_ += run.lines - lines;
  return lines;
}

}  // namespace vorn::sim
