// SPDX-License-Identifier: Apache-2.0
#include "tools/vornctl/cooling.h"

#include <algorithm>
#include <charconv>
#include <thread>

namespace vorn::vornctl {

using Duration = std::chrono::steady_clock::duration;

CoolingClock RealCoolingClock() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](Duration pause) { std::this_thread::sleep_for(pause); }};
}

// A bound of zero gives kStillHot without a single question. With a bound of 12 s and instant
// answers, the questions come at 5, 10 and 12 s, and kStillHot follows only if the last answer
// still says overheated. The caller's sleep has to move its clock on, or the inner loop does not
// end.
CoolingOutcome WaitToCool(const std::function<client::Outcome<client::StatusWords>()>& ask,
                          Duration bound, const std::function<void(Duration)>& show,
                          const CoolingClock& clock) {
  const auto started = clock.now();
  CoolingOutcome outcome;
  for (;;) {
    const Duration waited = clock.now() - started;
    if (waited >= bound) {
      outcome.result = Cooling::kStillHot;
      outcome.waited = waited;
      return outcome;
    }
    // The next question comes a few seconds on, or at the bound, whichever is first;
    // meanwhile the time waited is shown each second.
    const auto ask_at = started + std::min(waited + kCoolingAskEvery, bound);
    // The clock is read again on each turn because show and sleep take time themselves; the last
    // pause is cut to what is left before ask_at.
    for (auto now = clock.now(); now < ask_at; now = clock.now()) {
      show(now - started);
      clock.sleep(std::min<Duration>(std::chrono::seconds(1), ask_at - now));
    }
    auto state = ask();
    outcome.waited = clock.now() - started;
    if (!state) {
      outcome.result = Cooling::kFailed;
      outcome.failure = state.error();
      return outcome;
    }
    outcome.last = *state;
    if (!state->overheated) {
      outcome.result = Cooling::kCooled;
      return outcome;
    }
  }
}

std::string FormatWait(Duration waited) {
  // Part seconds are cut off, so 59.9 s reads "59 s". There is no hour unit: 3600 s reads "60
  // min".
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
  if (seconds < 60) return std::to_string(seconds) + " s";
  std::string text = std::to_string(seconds / 60) + " min";
  if (seconds % 60 != 0) text += " " + std::to_string(seconds % 60) + " s";
  return text;
}

std::optional<std::chrono::seconds> ParseCoolWait(const std::string& text) {
  long long count = 0;
  const char* end = text.data() + text.size();
  auto [rest, error] = std::from_chars(text.data(), end, count);
  if (error != std::errc() || rest == text.data() || count < 0) return std::nullopt;
  const std::string unit(rest, end);
  // An unknown unit leaves the scale at 0, which must be ruled out before the division below.
  // Dividing the limit, not multiplying the count, avoids overflow: for "h" 86400 / 3600 is 24, so
  // "24h" passes and "25h" does not.
  long long scale = 0;
  if (unit.empty() || unit == "s") scale = 1;
  if (unit == "m" || unit == "min") scale = 60;
  if (unit == "h") scale = 3600;
  // A day is more than any print needs; beyond it a typing slip is more likely.
  if (scale == 0 || count > 86400 / scale) return std::nullopt;
  return std::chrono::seconds(count * scale);
}

}  // namespace vorn::vornctl
