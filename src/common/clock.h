// SPDX-License-Identifier: Apache-2.0
#pragma once
// The time an event loop's timers follow. A loop reads the steady clock, unless a test
// has given it a ManualClock, which stands still until the test steps it. Every time
// limit built on these (Context deadlines, Wakeup::WaitFor, Sleep) is measured on the
// clock of its loop, so a test can show a 60 s limit by stepping past it.
//
// Threading: a loop's timers and its clock belong to its one event-loop thread.

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vorn {

using ClockDuration = std::chrono::steady_clock::duration;
using ClockTime = std::chrono::steady_clock::time_point;

namespace detail {
struct ManualClockState;
}

// The time now on the clock of `executor`'s loop.
ClockTime Now(const asio::any_io_executor& executor);

// Waits on its loop's clock. One wait at a time; Cancel ends it early.
class Timer {
 public:
  explicit Timer(const asio::any_io_executor& executor);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  ClockTime Now() const;
  // True when the loop's time only moves when a test steps it.
  bool Stepped() const { return manual_ != nullptr; }

  // Returns true once `deadline` is reached, false when Cancel came first.
  asio::awaitable<bool> WaitUntil(ClockTime deadline);
  // Calls `done(true)` once `deadline` is reached, `done(false)` when Cancel came first
  // or the timer went; never from inside this call. `done` must not use the timer.
  void AsyncWaitUntil(ClockTime deadline, std::function<void(bool reached)> done);
  void Cancel();

 private:
  friend struct detail::ManualClockState;
  friend class ManualClock;
  // Points the underlying timer at `deadline`, or, on a manual clock, parks it until
  // the clock is stepped past `deadline` or the wait is cancelled.
  void Arm(ClockTime deadline);

  asio::steady_timer timer_;
  std::shared_ptr<detail::ManualClockState> manual_;
  ClockTime deadline_{};
  bool parked_ = false;
  // Set when a step of the manual clock reached the parked wait's deadline; a wait
  // cancelled otherwise did not reach it.
  std::shared_ptr<bool> stepped_past_;
};

// A clock for tests: from its construction on, the timers of `context`'s loop follow
// it. It starts at the steady clock's present and moves only in Advance.
class ManualClock {
 public:
  explicit ManualClock(asio::execution_context& context);

  ClockTime Now() const;
  // Moves the time on by `step`. The waits it reaches end when the loop runs next.
  void Advance(ClockDuration step);
  // The earliest deadline a timer of the loop waits for; empty when none waits.
  std::optional<ClockTime> NextDeadline() const;

 private:
  std::shared_ptr<detail::ManualClockState> state_;
};

}  // namespace vorn
