#include "tools/vornctl/progress.h"

#include <cstdio>

namespace vorn::vornctl {

std::string FormatProgress(const std::string& label, double elapsed_seconds,
                           double sending_seconds, double printing_seconds) {
  char times[96];
  if (printing_seconds <= 0 || elapsed_seconds < sending_seconds) {
    std::snprintf(times, sizeof times, ": %.1f s elapsed, about %.1f s expected", elapsed_seconds,
                  sending_seconds);
    return "sending " + label + times;
  }
  const double left = sending_seconds + printing_seconds - elapsed_seconds;
  if (left < 0.5) return "printing " + label + ": finishing";
  std::snprintf(times, sizeof times, ": about %.0f s left", left);
  return "printing " + label + times;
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
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started_;
  // Carriage return, the text, then erase to the end of the line.
  std::fprintf(out_, "\r%s\x1b[K",
               FormatProgress(label_, elapsed.count(), sending_, printing_).c_str());
  std::fflush(out_);
  shown_ = true;
}

void ProgressLine::Clear() {
  if (!enabled_ || !shown_) return;
  std::fprintf(out_, "\r\x1b[K");
  std::fflush(out_);
  shown_ = false;
}

}  // namespace vorn::vornctl
