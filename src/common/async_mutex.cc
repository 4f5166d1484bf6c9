// SPDX-License-Identifier: Apache-2.0
#include "common/async_mutex.h"

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/no_throw.h"

namespace vorn {

asio::awaitable<void> AsyncMutex::Lock() {
  if (!locked_) {
    locked_ = true;
    co_return;
  }
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  waiters_.push_back(waiter);
  while (!waiter->granted) {
    waiter->timer.expires_at(asio::steady_timer::time_point::max());
    co_await waiter->timer.async_wait(kNoThrow);
  }
}

void AsyncMutex::Unlock() {
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  auto next = std::move(waiters_.front());
  waiters_.pop_front();
  next->granted = true;
  next->timer.cancel();
}

std::optional<AsyncMutex::Guard> AsyncMutex::TryAcquire() {
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::Acquire() {
  // A free lock is taken here: Lock is a coroutine of its own, and every write of a
  // print passes through several of these locks, nearly always free.
  if (!locked_) {
    locked_ = true;
    co_return Guard(this);
  }
  co_await Lock();
  co_return Guard(this);
}

}  // namespace vorn
