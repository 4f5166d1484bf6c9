// SPDX-License-Identifier: Apache-2.0
#include "common/wakeup.h"

#include <asio/this_coro.hpp>

namespace vorn {

// A waiting coroutine sleeps on the timer, and Notify cancels that sleep after setting pending_.
// The flag outlasts the cancel, so a Notify with nobody waiting satisfies the next wait, and
// several in a row count as one. WaitDone connects this to a context through ContextWatch.
Wakeup::Wakeup(const asio::any_io_executor& executor) : timer_(executor) {}

void Wakeup::Notify() {
  pending_ = true;
  timer_.Cancel();
}

asio::awaitable<void> Wakeup::Wait() {
  while (!pending_) (void)co_await timer_.WaitUntil(ClockTime::max());
  pending_ = false;
}

asio::awaitable<bool> Wakeup::WaitFor(std::chrono::steady_clock::duration timeout) {
  co_return co_await WaitUntil(timer_.Now() + timeout);
}

asio::awaitable<bool> Wakeup::WaitUntil(ClockTime deadline) {
  while (!pending_) {
    // Tested only after pending_, so a notification wins over a deadline that has passed as well.
    if (timer_.Now() >= deadline) co_return false;
    (void)co_await timer_.WaitUntil(deadline);
  }
  pending_ = false;
  co_return true;
}

ContextWatch::ContextWatch(Context::Ptr context, Wakeup& wakeup)
    : context_(std::move(context)), id_(context_->OnDone([&wakeup] { wakeup.Notify(); })) {}

ContextWatch::~ContextWatch() { context_->RemoveOnDone(id_); }

asio::awaitable<Error> WaitDone(Context::Ptr context) {
  Wakeup wakeup(co_await asio::this_coro::executor);
  // Declared after wakeup and so destroyed before it: the registered callback refers to wakeup and
  // must be removed first.
  ContextWatch watch(context, wakeup);
  while (!context->Done()) co_await wakeup.Wait();
  co_return *context->Err();
}

asio::awaitable<void> Sleep(std::chrono::steady_clock::duration duration) {
  Timer timer(co_await asio::this_coro::executor);
  (void)co_await timer.WaitUntil(timer.Now() + duration);
}

}  // namespace vorn
