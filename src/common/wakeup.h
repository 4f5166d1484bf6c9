#pragma once
// Lets one coroutine sleep until something else on the event loop wakes it. Every wait
// that races several sources (a context, a timer, a queue, a packet) is built on it:
// each source calls Notify, the waiter re-checks its conditions after Wait returns.
//
// Threading: one event-loop thread; at most one coroutine waits at a time.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>

#include "common/clock.h"
#include "common/context.h"

namespace vorn {

class Wakeup {
 public:
  explicit Wakeup(const asio::any_io_executor& executor);

  // Wakes the waiter, or makes the next Wait return at once.
  void Notify();
  // Returns once notified; consumes the notification.
  asio::awaitable<void> Wait();
  // As Wait, but returns false when `timeout` passes first.
  asio::awaitable<bool> WaitFor(std::chrono::steady_clock::duration timeout);
  // As Wait, but returns false when the loop's clock reaches `deadline` first.
  asio::awaitable<bool> WaitUntil(ClockTime deadline);
  // The time now on the loop's clock, for deadlines of WaitUntil.
  ClockTime Now() const { return timer_.Now(); }

 private:
  Timer timer_;
  bool pending_ = false;
};

// Notifies a Wakeup when a context ends, for as long as the watch lives.
class ContextWatch {
 public:
  ContextWatch(Context::Ptr context, Wakeup& wakeup);
  ~ContextWatch();
  ContextWatch(const ContextWatch&) = delete;
  ContextWatch& operator=(const ContextWatch&) = delete;

 private:
  Context::Ptr context_;
  std::uint64_t id_;
};

// Waits until the context ends and returns why.
asio::awaitable<Error> WaitDone(Context::Ptr context);

// Pauses for `duration` on the loop's clock; cannot be cut short.
asio::awaitable<void> Sleep(std::chrono::steady_clock::duration duration);

// Pauses for `duration` and not much longer: the timer wakes the loop kPreciseSpin
// early and the rest is waited out on the clock. A timer alone wakes late by the
// platform's latency (some 200 us on a virtual machine), which a pacing loop of 6 ms
// steps would add to every step. Holds the loop for at most kPreciseSpin. On a manual
// clock it is a plain Sleep.
inline constexpr auto kPreciseSpin = std::chrono::microseconds(300);
asio::awaitable<void> SleepPrecisely(std::chrono::steady_clock::duration duration);

}  // namespace vorn
