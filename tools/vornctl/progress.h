#pragma once
// The one progress line shown on a terminal while a job is at the printer. The daemon
// does not report lines sent or printed, so the line follows the expected times: first
// sending, the time elapsed beside the time the transfer's pacing takes; then, when the
// print is waited for, printing, with the time left at the printer's speed.
//
// Threading: one thread.

#include <chrono>
#include <cstdio>
#include <string>

namespace vorn::vornctl {

// `printing_seconds` 0: the job is not waited for, and the line only shows sending.
std::string FormatProgress(const std::string& label, double elapsed_seconds,
                           double sending_seconds, double printing_seconds = 0);

class ProgressLine {
 public:
  // Shows nothing unless `enabled` (the caller tests that `out` is a terminal).
  ProgressLine(std::FILE* out, bool enabled) : out_(out), enabled_(enabled) {}

  void Start(std::string label, double sending_seconds, double printing_seconds = 0);
  void Redraw();
  // Removes the line, leaving the cursor at the start of an empty line.
  void Clear();

 private:
  std::FILE* out_;
  bool enabled_;
  bool shown_ = false;
  std::string label_;
  double sending_ = 0;
  double printing_ = 0;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace vorn::vornctl
