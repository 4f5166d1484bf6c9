// SPDX-License-Identifier: Apache-2.0
#pragma once
// The pacing of a print: one pause after each chunk, on a schedule of absolute
// deadlines, with the event loop free and the processor idle throughout.
//
// Each pause ends at a deadline one step after the one before, so the time the loop
// takes to wake and to send the next chunk is made up in the next pause instead of
// adding up over a thousand steps. A pause is shortened that way by at most
// kMaxCatchUp, so a chunk never follows the return of the write before it by less than
// step - kMaxCatchUp, and after a longer stall (a write waiting for the controller) the
// schedule starts again from the present. The wait is a timer at the deadline; the
// process's timer slack (by default 50 us, by which the kernel may defer a wake-up to
// batch it with others) is set to its minimum at start-up, so the wake comes at the
// platform's own latency with no spinning on the clock.
//
// On the steady clock the timer is a timerfd of the pacer's own, set to each absolute
// deadline and waited on through the loop. The loop's shared timer would be set twice a
// pause, once for the pause and once for whatever timer comes after it; a print makes a
// thousand or more pauses, and each setting is a system call on the processor that is
// meant to be idle. On a test's manual clock the pacer waits on the loop's timer.
//
// Threading: a pacer belongs to the one coroutine that pauses on it, on the event-loop
// thread; the slack is process-wide.

#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <optional>

#include "common/clock.h"

namespace vorn {

// Sets this thread's timer slack (inherited by threads it starts) to 1 ns, the least
// Linux takes. Returns false when the kernel refuses, which only costs precision.
bool UseFinestTimerSlack();

// Paces on the clock of its loop (a test's manual clock included).
class Pacer {
 public:
  static constexpr std::chrono::microseconds kMaxCatchUp{500};

  explicit Pacer(ClockDuration step) : step_(step) {}

  // Pauses until the next deadline: at least step - kMaxCatchUp from now, and at least
  // one step after the previous deadline.
  asio::awaitable<void> Pause();

 private:
  // Sets the timerfd to ring at `deadline`; false when there is none or the kernel
  // refused to set it.
  bool ArmAlarm(ClockTime deadline);

  ClockDuration step_;
  std::optional<ClockTime> deadline_;
  std::optional<Timer> timer_;
  std::optional<asio::posix::stream_descriptor> alarm_;
};

}  // namespace vorn
