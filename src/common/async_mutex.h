// SPDX-License-Identifier: Apache-2.0
#pragma once
// A lock for coroutines on one event loop: a coroutine that waits for it suspends and
// never blocks the loop or anyone else. Not re-entrant. Waiters get the lock in the
// order they asked for it, and Unlock hands it straight to the next one.
//
// Threading: one event-loop thread.

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <deque>
#include <memory>
#include <optional>

namespace vorn {

class AsyncMutex {
 public:
  class Guard {
   public:
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() { Release(); }
    void Release() {
      if (mutex_) std::exchange(mutex_, nullptr)->Unlock();
    }

   private:
    AsyncMutex* mutex_;
  };

  asio::awaitable<void> Lock();
  void Unlock();
  // Lock, released when the guard goes.
  asio::awaitable<Guard> Acquire();
  // The lock when it is free, without a coroutine; empty when it is held. A hot path
  // tries this first and awaits Acquire only when it must.
  std::optional<Guard> TryAcquire();
  bool Locked() const { return locked_; }

 private:
  struct Waiter {
    explicit Waiter(const asio::any_io_executor& executor) : timer(executor) {}
    asio::steady_timer timer;
    bool granted = false;
  };
  bool locked_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace vorn
