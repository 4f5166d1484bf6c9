#pragma once
// The one progress line shown on a terminal over a whole print: which page of how many
// is at the printer, the time since the print began, and the time the printer's
// pacing makes the whole print take. The daemon does not report lines sent.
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

  // Starts the clock of a print expected to take `expected_seconds` in all.
  void Begin(double expected_seconds);
  // Shows `label` beside the times, the clock running on.
  void Show(std::string label);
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

// A note shown on a terminal while a request is outstanding ("searching for the
// printer..."), from the first wait on, and removed once the answer is in.
class WaitNote {
 public:
  WaitNote(std::FILE* out, bool enabled, std::string text)
      : out_(out), enabled_(enabled), text_(std::move(text)) {}
  WaitNote(const WaitNote&) = delete;
  WaitNote& operator=(const WaitNote&) = delete;
  ~WaitNote() { Clear(); }

  void Show();
  void Clear();

 private:
  std::FILE* out_;
  bool enabled_;
  std::string text_;
  bool shown_ = false;
};

}  // namespace vorn::vornctl
