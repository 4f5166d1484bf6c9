// SPDX-License-Identifier: Apache-2.0
#include "common/clock.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <gtest/gtest.h>

#include <optional>

#include "common/context.h"
#include "common/wakeup.h"
#include "tests/support/stepped_loop.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using testing::SteppedLoop;

// Drives timers, sleeps, contexts and wakeups from a clock moved by hand, so that deadlines of
// many seconds are checked exactly without waiting for them. The usual course is to spawn a
// coroutine, let it run up to its wait, then step to just before the deadline and onto it. The
// last test uses a plain io_context instead and compares its time with the steady clock.
TEST(ManualClock, TimersFireOnlyWhenTheClockIsSteppedToTheirDeadline) {
  SteppedLoop loop;
  // Three states: empty while the wait is pending, false when it was cancelled, true when the
  // deadline was reached.
  std::optional<bool> reached;
  Timer timer(loop.io.get_executor());
  const ClockTime deadline = loop.clock.Now() + 10s;
  asio::co_spawn(loop.io, [&]() -> asio::awaitable<void> {
    reached = co_await timer.WaitUntil(deadline);
  }, asio::detached);
  // co_spawn only queues the coroutine; this runs it up to its wait before the clock moves.
  loop.Settle();
  loop.StepBy(10s - 1ns);
  EXPECT_FALSE(reached.has_value());
  loop.StepBy(1ns);
  EXPECT_EQ(reached, true);
  EXPECT_EQ(Now(loop.io.get_executor()), deadline);
}

TEST(ManualClock, CancelEndsAWaitUnreachedAndALaterStepChangesNothing) {
  SteppedLoop loop;
  std::optional<bool> reached;
  Timer timer(loop.io.get_executor());
  asio::co_spawn(loop.io, [&]() -> asio::awaitable<void> {
    reached = co_await timer.WaitUntil(timer.Now() + 1s);
  }, asio::detached);
  loop.StepBy(500ms);
  timer.Cancel();
  loop.Settle();
  EXPECT_EQ(reached, false);
  // The clock now stands at 1.5 s, where the cancelled wait would have been due.
  loop.StepBy(1s);
  EXPECT_EQ(reached, false);
}

TEST(ManualClock, ADeadlineAlreadyPassedCompletesAtOnce) {
  SteppedLoop loop;
  std::optional<bool> reached, callback_reached;
  Timer timer(loop.io.get_executor()), other(loop.io.get_executor());
  asio::co_spawn(loop.io, [&]() -> asio::awaitable<void> {
    reached = co_await timer.WaitUntil(timer.Now());
  }, asio::detached);
  // The deadline lies a second in the past, yet the callback still has to go through the loop, so
  // nothing is recorded until Settle().
  other.AsyncWaitUntil(other.Now() - 1s, [&](bool r) { callback_reached = r; });
  EXPECT_FALSE(callback_reached.has_value()) << "never from inside the call";
  loop.Settle();
  EXPECT_EQ(reached, true);
  EXPECT_EQ(callback_reached, true);
}

TEST(ManualClock, ContextDeadlinesSleepAndWaitForFollowIt) {
  SteppedLoop loop;
  auto root = Context::Background();
  auto limited = Context::WithTimeout(root, loop.io.get_executor(), 15s);
  bool slept = false;
  std::optional<bool> notified;
  asio::co_spawn(loop.io, [&]() -> asio::awaitable<void> {
    co_await Sleep(2s);
    slept = true;
  }, asio::detached);
  asio::co_spawn(loop.io, [&]() -> asio::awaitable<void> {
    Wakeup wakeup(co_await asio::this_coro::executor);
    notified = co_await wakeup.WaitFor(60s);
  }, asio::detached);
  loop.Settle();
  // The steps add up to each deadline in turn: 2 s for the sleep, 2 + 13 = 15 s for the context,
  // 15 + 45 = 60 s for the wakeup. Each is checked 1 ms early and then on time.
  loop.StepBy(2s - 1ms);
  EXPECT_FALSE(slept);
  loop.StepBy(1ms);
  EXPECT_TRUE(slept);
  loop.StepBy(13s - 1ms);
  EXPECT_FALSE(limited->Done());
  loop.StepBy(1ms);
  ASSERT_TRUE(limited->Done());
  EXPECT_EQ(limited->Err()->text(), "context deadline exceeded");
  loop.StepBy(45s - 1ms);
  EXPECT_FALSE(notified.has_value());
  loop.StepBy(1ms);
  EXPECT_EQ(notified, false);
}

TEST(ManualClock, AReleasedContextsDeadlineNeverFires) {
  SteppedLoop loop;
  auto root = Context::Background();
  auto limited = Context::WithTimeout(root, loop.io.get_executor(), 1s);
  // Watches without owning: if the timer or the parent kept a strong reference, this would not
  // expire after the reset below.
  std::weak_ptr<Context> watched = limited;
  bool fired = false;
  limited->OnDone([&] { fired = true; });
  limited.reset();
  loop.StepBy(2s);
  EXPECT_TRUE(watched.expired());
  EXPECT_FALSE(fired);
}

TEST(ManualClock, LoopsWithoutOneReadTheSteadyClock) {
  asio::io_context io;
  const auto before = std::chrono::steady_clock::now();
  const ClockTime now = Now(io.get_executor());
  EXPECT_GE(now, before);
  EXPECT_LE(now, std::chrono::steady_clock::now());
  Timer timer(io.get_executor());
  EXPECT_FALSE(timer.Stepped());
}

}  // namespace
}  // namespace vorn
