// SPDX-License-Identifier: Apache-2.0
#include "tools/vornctl/progress.h"

#include <cstdio>

namespace vorn::vornctl {

// Keeps one status line on a terminal by writing over it: carriage return, text, erase to the end
// of the line, flush. Start stores a job's label and expected times and stamps the clock; each
// Redraw measures from that stamp and lets FormatProgress word the line. After StartWholePrint it
// also appends the time of the whole print. The line moves only when Redraw is called, and shown_
// records whether there is something for Clear to wipe.
std::string FormatProgress(const std::string& label, double elapsed_seconds,
                           double sending_seconds, double printing_seconds) {
  char times[96];
  if (printing_seconds <= 0 || elapsed_seconds < sending_seconds) {
    std::snprintf(times, sizeof times, ": %.1f s elapsed, about %.1f s expected", elapsed_seconds,
                  sending_seconds);
    return "sending " + label + times;
  }
  // With 5 s of sending and 20 s of printing, 10 s elapsed leaves 15 s. At 24.6 s the 0.4 s left
  // would be shown as 0, and an overrun gives a negative number, so both read "finishing".
  const double left = sending_seconds + printing_seconds - elapsed_seconds;
  if (left < 0.5) return "printing " + label + ": finishing";
  std::snprintf(times, sizeof times, ": about %.0f s left", left);
  return "printing " + label + times;
}

std::string FormatWholePrint(double elapsed_seconds, double expected_seconds) {
  char times[96];
  std::snprintf(times, sizeof times, "; %.1f s of about %.1f s in all", elapsed_seconds,
                expected_seconds);
  return times;
}

// Call it before the first Start, which draws at once and would otherwise lack the whole print's
// part.
void ProgressLine::StartWholePrint(double expected_seconds) {
  whole_ = expected_seconds;
  print_started_ = std::chrono::steady_clock::now();
}

void ProgressLine::Start(std::string label, double sending_seconds, double printing_seconds) {
  label_ = std::move(label);
  sending_ = sending_seconds;
  printing_ = printing_seconds;
  started_ = std::chrono::steady_clock::now();
  Redraw();
}

void ProgressLine::Redraw() {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  const std::chrono::duration<double> elapsed = now - started_;
  std::string text = FormatProgress(label_, elapsed.count(), sending_, printing_);
  if (whole_ > 0) {
    const std::chrono::duration<double> whole_elapsed = now - print_started_;
    text += FormatWholePrint(whole_elapsed.count(), whole_);
  }
  // Carriage return, the text, then erase to the end of the line.
  std::fprintf(out_, "\r%s\x1b[K", text.c_str());
  std::fflush(out_);
  shown_ = true;
}

void ProgressLine::Show(const std::string& text) {
  if (!enabled_) return;
  std::fprintf(out_, "\r%s\x1b[K", text.c_str());
  std::fflush(out_);
  shown_ = true;
}

void ProgressLine::Clear() {
  if (!enabled_ || !shown_) return;
  std::fprintf(out_, "\r\x1b[K");
  std::fflush(out_);
  shown_ = false;
}

// The text never changes, so repeated calls while waiting draw it only once.
void WaitNote::Show() {
  if (!enabled_ || shown_) return;
  std::fprintf(out_, "\r%s\x1b[K", text_.c_str());
  std::fflush(out_);
  shown_ = true;
}

// The destructor calls this too; shown_ makes a second call do nothing.
void WaitNote::Clear() {
  if (!shown_) return;
  std::fprintf(out_, "\r\x1b[K");
  std::fflush(out_);
  shown_ = false;
}

}  // namespace vorn::vornctl
