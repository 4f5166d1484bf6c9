#pragma once
// An event loop whose clock a test steps: the loop runs only what is ready, never waits
// on the real clock, so a 60 s limit takes no time and no test depends on the machine's
// load. Usage: construct, start coroutines, Settle(), then StepBy() up to just before a
// deadline (nothing happened) and past it (it fired).

#include <asio/io_context.hpp>

#include "common/clock.h"

namespace vorn::testing {

struct SteppedLoop {
  asio::io_context io;
  ManualClock clock{io};

  // Runs every handler that is ready, and those they make ready, without waiting.
  void Settle() {
    io.restart();
    while (io.poll() > 0) {
    }
  }
  // Moves the clock on by `step` and settles the loop.
  void StepBy(ClockDuration step) {
    clock.Advance(step);
    Settle();
  }
};

}  // namespace vorn::testing
