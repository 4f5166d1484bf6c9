// SPDX-License-Identifier: Apache-2.0
#pragma once
// The print head's temperature. Every dot it prints warms it, in proportion to how dark
// the dot is, and it cools at a steady rate towards the room's temperature. At the
// overheat limit it stops, in the middle of a job if need be, and prints nothing more
// until it has cooled to the lower limit where it resumes.
//
// The temperature is worked out from the times it is asked for, on the caller's clock
// (the event loop's, which a test steps), so nothing here waits. While a job prints,
// the head warms line by line at the print head's pace and cools at the same time.
//
// Threading: one, used from the event-loop thread only.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace vorn::sim {

struct HeatOptions {
  double room_c = 35;             // the head's temperature at rest
  double per_black_line_c = 0.03;  // what a line of 384 black dots adds
  double cooling_c_per_s = 0.5;
  double overheat_at_c = 70;
  double resume_at_c = 50;
};

class HeadHeat {
 public:
  using Clock = std::chrono::steady_clock;

  HeadHeat(HeatOptions options, Clock::time_point now);

  // The temperature at `now` (no earlier than any time given before).
  double TemperatureAt(Clock::time_point now) const;
  // Whether the head is overheated at `now`: from reaching the overheat limit until it
  // has cooled to the resume limit.
  bool OverheatedAt(Clock::time_point now);

  // A job starts printing at `start`, one line each 1/lines_per_second: `darkness`
  // holds each line's share of black (0 white to 1 every dot black). Returns how many
  // lines print before the head reaches the overheat limit: all of them when it stays
  // under. The head warms by the lines that print, from `start` on.
  std::uint32_t Print(Clock::time_point start, std::uint32_t lines_per_second,
                      const std::vector<double>& darkness);
  // The job that last started was stopped after `lines` lines: only those warmed the head.
  void Cut(std::uint32_t lines);

 private:
  double CooledFrom(double temperature, Clock::duration elapsed) const;

  HeatOptions options_;
  // From when the head is overheated (the end of the line that reached the limit),
  // until it has cooled to the resume limit.
  std::optional<Clock::time_point> overheated_from_;
  // The temperature at `since_` when no job prints after it; while a job prints, its
  // temperature after each line, the first line ending one line's time after `since_`.
  double temperature_;
  Clock::time_point since_;
  std::vector<double> after_line_;
  Clock::duration line_time_{};
};

}  // namespace vorn::sim
