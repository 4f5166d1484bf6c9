// SPDX-License-Identifier: Apache-2.0
#pragma once
// The pacing of a print: one pause after each chunk, with the event loop free and the
// processor idle throughout.
//
// The pause after a write is the only flow control the printer gets, and nothing says
// it takes writes any closer together, so a pause never ends before a full step after
// it began: a late wake is never made up by shortening the next pause. Each pause waits
// for an absolute deadline, read once as it begins (the time spent arming the wait
// adds nothing), and the process's timer slack (by default 50 us, by which the kernel
// may defer a wake-up to batch it with others) is set to its minimum at start-up, so
// the wake comes at the platform's own latency, with no spinning on the clock, and a
// print takes its floor (a step a chunk) plus that latency a chunk.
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
  explicit Pacer(ClockDuration step) : step_(step) {}

  // Pauses until one step from now, however late the pause before it ended.
  asio::awaitable<void> Pause();

 private:
  // Sets the timerfd to ring at `deadline`; false when there is none or the kernel
  // refused to set it.
  bool ArmAlarm(ClockTime deadline);

  ClockDuration step_;
  std::optional<Timer> timer_;
  std::optional<asio::posix::stream_descriptor> alarm_;
};

}  // namespace vorn
