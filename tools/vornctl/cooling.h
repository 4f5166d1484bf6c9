// SPDX-License-Identifier: Apache-2.0
#pragma once
// Waiting for an overheated printer to cool before the next job: its state is asked
// again every few seconds, for at most the bound, and the time waited is shown about
// every second. The clock and the pause are the caller's, so that a test steps them.
//
// Threading: one thread.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "client/failure.h"
#include "client/status_words.h"

namespace vorn::vornctl {

// How often the printer's state is asked while it cools.
inline constexpr std::chrono::seconds kCoolingAskEvery{5};
// How long `vornctl print` waits for an overheated printer by default.
inline constexpr std::chrono::minutes kDefaultCoolWait{10};

struct CoolingClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::duration)> sleep;
};

// The steady clock and a real pause.
CoolingClock RealCoolingClock();

enum class Cooling { kCooled, kStillHot, kFailed };

struct CoolingOutcome {
  Cooling result = Cooling::kCooled;
  std::chrono::steady_clock::duration waited{};
  client::StatusWords last;                // the state last asked
  std::optional<client::Failure> failure;  // why asking failed
};

// Once a state said overheated: waits until `ask` finds the printer no longer
// overheated (kCooled, with that state), `bound` has passed (kStillHot), or asking
// fails (kFailed). `show` gets the time waited, about every second.
CoolingOutcome WaitToCool(const std::function<client::Outcome<client::StatusWords>()>& ask,
                          std::chrono::steady_clock::duration bound,
                          const std::function<void(std::chrono::steady_clock::duration)>& show,
                          const CoolingClock& clock);

// "42 s", "3 min 5 s", "10 min".
std::string FormatWait(std::chrono::steady_clock::duration waited);

// A time as the user types it for --cool-wait: seconds ("90"), or with a unit ("90s",
// "10m", "1h", "0").
std::optional<std::chrono::seconds> ParseCoolWait(const std::string& text);

}  // namespace vorn::vornctl
