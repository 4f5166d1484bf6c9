// SPDX-License-Identifier: Apache-2.0
#pragma once
// The one progress line shown on a terminal while a job is at the printer. The daemon
// does not report lines sent or printed, so the line follows the expected times: first
// sending, the time elapsed beside the time the transfer's pacing takes; then, when the
// print is waited for, printing, with the time left at the printer's speed. A print of
// several jobs shows which page of how many is at the printer, and the time of the
// whole print beside the time it is expected to take.
//
// Threading: one thread.

#include <chrono>
#include <cstdio>
#include <string>

namespace vorn::vornctl {

// `printing_seconds` 0: the job is not waited for, and the line only shows sending.
std::string FormatProgress(const std::string& label, double elapsed_seconds,
                           double sending_seconds, double printing_seconds = 0);

// "; 12.3 s of about 40.0 s in all": the whole print's part of the line.
std::string FormatWholePrint(double elapsed_seconds, double expected_seconds);

class ProgressLine {
 public:
  // Shows nothing unless `enabled` (the caller tests that `out` is a terminal).
  ProgressLine(std::FILE* out, bool enabled)
      : out_(out), enabled_(enabled), print_started_(std::chrono::steady_clock::now()) {}

  // A print of several jobs, expected to take `expected_seconds` in all, from now.
  void StartWholePrint(double expected_seconds);
  void Start(std::string label, double sending_seconds, double printing_seconds = 0);
  void Redraw();
  // Shows `text` in the line's place (a wait between jobs); the next Start or Redraw
  // shows the job again.
  void Show(const std::string& text);
  // Removes the line, leaving the cursor at the start of an empty line.
  void Clear();

 private:
  std::FILE* out_;
  bool enabled_;
  bool shown_ = false;
  std::string label_;
  double sending_ = 0;
  double printing_ = 0;
  double whole_ = 0;  // 0: a print of one job
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point print_started_;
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
