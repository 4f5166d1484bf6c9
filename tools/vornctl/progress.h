#pragma once
// The one progress line shown on a terminal while a job is at the printer. The daemon
// does not report lines sent, so the line shows the time elapsed beside the time the
// printer's pacing makes the job take.
//
// Threading: one thread.

#include <chrono>
#include <cstdio>
#include <string>

namespace vorn::vornctl {

std::string FormatProgress(const std::string& label, double elapsed_seconds,
                           double expected_seconds);

class ProgressLine {
 public:
  // Shows nothing unless `enabled` (the caller tests that `out` is a terminal).
  ProgressLine(std::FILE* out, bool enabled) : out_(out), enabled_(enabled) {}

  void Start(std::string label, double expected_seconds);
  void Redraw();
  // Removes the line, leaving the cursor at the start of an empty line.
  void Clear();

 private:
  std::FILE* out_;
  bool enabled_;
  bool shown_ = false;
  std::string label_;
  double expected_ = 0;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace vorn::vornctl
