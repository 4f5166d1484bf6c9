// SPDX-License-Identifier: Apache-2.0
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

}  // namespace vorn
