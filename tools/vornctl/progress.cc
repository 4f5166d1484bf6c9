#include "progress.h"

#include <cstdio>

namespace vorn::vornctl {

std::string FormatProgress(const std::string& label, double elapsed_seconds,
                           double expected_seconds) {
  char times[96];
  std::snprintf(times, sizeof times, ": %.1f s elapsed, about %.1f s expected", elapsed_seconds,
                expected_seconds);
  return label + times;
}

void ProgressLine::Begin(double expected_seconds) {
  expected_ = expected_seconds;
  started_ = std::chrono::steady_clock::now();
}

void ProgressLine::Show(std::string label) {
  label_ = std::move(label);
  Redraw();
}

void ProgressLine::Redraw() {
  if (!enabled_) return;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started_;
  // Carriage return, the text, then erase to the end of the line.
  std::fprintf(out_, "\r%s\x1b[K", FormatProgress(label_, elapsed.count(), expected_).c_str());
  std::fflush(out_);
  shown_ = true;
}

void ProgressLine::Clear() {
  if (!enabled_ || !shown_) return;
  std::fprintf(out_, "\r\x1b[K");
  std::fflush(out_);
  shown_ = false;
}

void WaitNote::Show() {
  if (!enabled_ || shown_) return;
  std::fprintf(out_, "\r%s\x1b[K", text_.c_str());
  std::fflush(out_);
  shown_ = true;
}

void WaitNote::Clear() {
  if (!shown_) return;
  std::fprintf(out_, "\r\x1b[K");
  std::fflush(out_);
  shown_ = false;
}

}  // namespace vorn::vornctl
