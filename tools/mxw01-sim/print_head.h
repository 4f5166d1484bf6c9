// SPDX-License-Identifier: Apache-2.0
#pragma once
// The paper side of the printer, shared by every link: a flushed job prints from its
// flush at the speed model's lines a second, on the paper left on the roll, unless the
// head overheats first (head_heat.h). It says how each job will come out; the caller
// keeps the time and acts when a job ends (the print-complete notification, the job's
// files) or when its link is dropped first.
//
// Threading: one, used from the event-loop thread only.

#include <chrono>
#include <cstdint>
#include <optional>

namespace vorn::sim {

struct PrintRun {
  std::uint32_t height = 0;
  std::uint32_t lines = 0;                // lines that come out on paper
  std::chrono::milliseconds duration{0};  // from the flush until the last of them
  bool runs_out = false;                  // the paper ends before the job's last line
  bool overheats = false;                 // the head stops hot before the job's last line
};

class PrintHead {
 public:
  // `paper_lines`: the roll's length in lines; without one the paper never ends.
  PrintHead(std::uint32_t lines_per_second, std::optional<std::uint64_t> paper_lines)
      : lines_per_second_(lines_per_second), paper_left_(paper_lines) {}

  // A job of `height` lines, flushed now, takes its paper off the roll.
  PrintRun Start(std::uint32_t height);
  // The job was stopped `elapsed` after its flush: the lines that had come out by then
  // (never more than its run's). The paper it did not use goes back on the roll.
  std::uint32_t Cut(const PrintRun& run, std::chrono::milliseconds elapsed);
  // The head stops hot after `lines` of the run's lines (fewer than it has): the run
  // ends there, and the paper it does not use goes back on the roll.
  void StopHot(PrintRun& run, std::uint32_t lines);
  // No paper is left.
  bool empty() const { return paper_left_ && *paper_left_ == 0; }

 private:
  std::chrono::milliseconds TimeFor(std::uint64_t lines) const;

  std::uint32_t lines_per_second_;
  std::optional<std::uint64_t> paper_left_;
};

}  // namespace vorn::sim
