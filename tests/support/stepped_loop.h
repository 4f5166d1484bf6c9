// SPDX-License-Identifier: Apache-2.0
#pragma once
// An event loop whose clock a test steps: the loop runs only what is ready, never waits
// on the real clock, so a 60 s limit takes no time and no test depends on the machine's
// load. Usage: construct, start coroutines, Settle(), then StepBy() up to just before a
// deadline (nothing happened) and past it (it fired).

#include <asio/io_context.hpp>
#include <cstddef>
#include <stdexcept>

#include "common/clock.h"

namespace vorn::testing {

// Runs every handler of `io` that is ready, and those they make ready, without waiting.
// Handlers that make each other ready forever (two waiters waking each other in turn)
// are a fault of their own: past a count far above any test's work it is reported, and
// the test fails instead of hanging.
inline void SettleLoop(asio::io_context& io) {
  constexpr std::size_t kMostHandlers = 1'000'000;
  io.restart();
  for (std::size_t ran = 0; io.poll_one() > 0;) {
    if (++ran > kMostHandlers) {
      throw std::runtime_error("the event loop never settles: its handlers keep making more ready");
    }
  }
}

// Moves `clock` on by `step` through every deadline on the way, settling `io` at each.
inline void StepClock(asio::io_context& io, ManualClock& clock, ClockDuration step) {
  const ClockTime target = clock.Now() + step;
  SettleLoop(io);
  while (auto next = clock.NextDeadline()) {
    if (*next > target) break;
    clock.Advance(*next - clock.Now());
    SettleLoop(io);
  }
  clock.Advance(target - clock.Now());
  SettleLoop(io);
}

struct SteppedLoop {
  asio::io_context io;
  ManualClock clock{io};

  void Settle() { SettleLoop(io); }
  // Moves the clock on by `step`, one deadline at a time: each wait it reaches ends and
  // the loop settles before the clock goes on, so a timer started on the way (a pause
  // after a scan) counts from when it started, not from the end of the step.
  void StepBy(ClockDuration step) { StepClock(io, clock, step); }
};

}  // namespace vorn::testing
