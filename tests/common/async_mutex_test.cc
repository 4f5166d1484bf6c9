// SPDX-License-Identifier: Apache-2.0
#include "common/async_mutex.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/wakeup.h"
#include "tests/support/stepped_loop.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

TEST(AsyncMutex, WaitersRunOneAtATimeInArrivalOrder) {
  asio::io_context io;
  AsyncMutex mutex;
  std::string trace;
  // The coroutines use this lambda's captures after each suspension, so the lambda must outlive
  // them; it does, since io.run() returns before the scope ends. The name is a by-value parameter
  // and is kept in each coroutine's own frame.
  auto worker = [&](char name) -> asio::awaitable<void> {
    auto guard = co_await mutex.Acquire();
    trace += name;
    // Sleeping with the lock held gives the other workers their chance to run. Without exclusion
    // the trace would mix the names, for example "abcabc".
    co_await Sleep(2ms);
    trace += name;
  };
  for (char name : std::string("abc")) asio::co_spawn(io, worker(name), asio::detached);
  io.run();
  EXPECT_EQ(trace, "aabbcc");
  EXPECT_FALSE(mutex.Locked());
}

// A try never jumps the queue: a lock released to a waiter is the waiter's.
TEST(AsyncMutex, TryAcquireTakesOnlyAFreeLock) {
  testing::SteppedLoop loop;
  AsyncMutex mutex;
  auto first = mutex.TryAcquire();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(mutex.TryAcquire().has_value());
  bool waiter_got_it = false;
  asio::co_spawn(loop.io, [&]() -> asio::awaitable<void> {
    auto guard = co_await mutex.Acquire();
    waiter_got_it = true;
    co_await Sleep(1ms);
  }, asio::detached);
  // Lets the coroutine reach Acquire and queue up before the lock is released; otherwise the try
  // below would find it free.
  loop.Settle();
  first.reset();
  // The waiter hasn't resumed yet, but the release has already passed the lock to it.
  EXPECT_FALSE(mutex.TryAcquire().has_value());
  loop.Settle();
  EXPECT_TRUE(waiter_got_it);
  loop.StepBy(1ms);
  // The guard from this try is a temporary that dies with the statement, which the next line
  // relies on.
  EXPECT_TRUE(mutex.TryAcquire().has_value());
  EXPECT_FALSE(mutex.Locked()) << "the guard released it";
}

TEST(AsyncMutex, WaitingDoesNotBlockOtherCoroutines) {
  testing::SteppedLoop loop;
  AsyncMutex mutex;
  bool waiter_got_it = false;
  bool other_ran_while_held = false;
  asio::co_spawn(loop.io, [&]() -> asio::awaitable<void> {
    auto guard = co_await mutex.Acquire();
    co_await Sleep(5ms);
  }, asio::detached);
  asio::co_spawn(loop.io, [&]() -> asio::awaitable<void> {
    // Takes the lock without a guard, so the coroutine has to call Unlock itself.
    co_await mutex.Lock();
    waiter_got_it = true;
    mutex.Unlock();
  }, asio::detached);
  asio::co_spawn(loop.io, [&]() -> asio::awaitable<void> {
    co_await Sleep(1ms);
    // Runs at 1 ms, inside the first coroutine's 5 ms hold, so it must see the lock taken.
    other_ran_while_held = mutex.Locked();
  }, asio::detached);
  loop.Settle();
  loop.StepBy(1ms);
  EXPECT_TRUE(other_ran_while_held);
  EXPECT_FALSE(waiter_got_it);
  // Brings the clock to 1 + 4 = 5 ms, when the holder's sleep ends and the lock goes to the
  // waiter.
  loop.StepBy(4ms);
  EXPECT_TRUE(waiter_got_it);
  EXPECT_FALSE(mutex.Locked());
}

TEST(Wakeup, WaitForTimesOutAndNotifyBeforeWaitIsKept) {
  asio::io_context io;
  // Each flag starts as the opposite of what is expected, so a coroutine that never gets that far
  // fails the test.
  bool timed_out_result = true, notified_result = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    Wakeup wakeup(io.get_executor());
    timed_out_result = co_await wakeup.WaitFor(1ms);
    wakeup.Notify();
    // The notification came before this wait and must end it at once with true. If it were lost,
    // the wait would run its 10 s and give false.
    notified_result = co_await wakeup.WaitFor(10s);
  }, asio::detached);
  io.run();
  EXPECT_FALSE(timed_out_result);
  EXPECT_TRUE(notified_result);
}

TEST(Wakeup, WaitDoneReturnsTheContextsReason) {
  asio::io_context io;
  auto root = Context::Background();
  // The deadline's timer runs on the same io_context as the waiting coroutine, so io.run() drives
  // both.
  auto limited = Context::WithTimeout(root, io.get_executor(), 2ms);
  std::string reason;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    reason = (co_await WaitDone(limited)).text();
  }, asio::detached);
  io.run();
  EXPECT_EQ(reason, "context deadline exceeded");
}

}  // namespace
}  // namespace vorn
