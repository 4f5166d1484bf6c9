// SPDX-License-Identifier: Apache-2.0
#include "common/async_mutex.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/pause.h"
#include "common/wakeup.h"
#include "tests/support/stepped_loop.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

TEST(AsyncMutex, WaitersRunOneAtATimeInArrivalOrder) {
  asio::io_context io;
  AsyncMutex mutex;
  std::string trace;
  auto worker = [&](char name) -> asio::awaitable<void> {
    auto guard = co_await mutex.Acquire();
    trace += name;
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
  loop.Settle();
  first.reset();
  EXPECT_FALSE(mutex.TryAcquire().has_value());
  loop.Settle();
  EXPECT_TRUE(waiter_got_it);
  loop.StepBy(1ms);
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
    co_await mutex.Lock();
    waiter_got_it = true;
    mutex.Unlock();
  }, asio::detached);
  asio::co_spawn(loop.io, [&]() -> asio::awaitable<void> {
    co_await Sleep(1ms);
    other_ran_while_held = mutex.Locked();
  }, asio::detached);
  loop.Settle();
  loop.StepBy(1ms);
  EXPECT_TRUE(other_ran_while_held);
  EXPECT_FALSE(waiter_got_it);
  loop.StepBy(4ms);
  EXPECT_TRUE(waiter_got_it);
  EXPECT_FALSE(mutex.Locked());
}

TEST(Wakeup, WaitForTimesOutAndNotifyBeforeWaitIsKept) {
  asio::io_context io;
  bool timed_out_result = true, notified_result = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    Wakeup wakeup(io.get_executor());
    timed_out_result = co_await wakeup.WaitFor(1ms);
    wakeup.Notify();
    notified_result = co_await wakeup.WaitFor(10s);
  }, asio::detached);
  io.run();
  EXPECT_FALSE(timed_out_result);
  EXPECT_TRUE(notified_result);
}

TEST(Wakeup, WaitDoneReturnsTheContextsReason) {
  asio::io_context io;
  auto root = Context::Background();
  auto limited = Context::WithTimeout(root, io.get_executor(), 2ms);
  std::string reason;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    reason = (co_await WaitDone(limited)).text();
  }, asio::detached);
  io.run();
  EXPECT_EQ(reason, "context deadline exceeded");
}

TEST(Pacer, KeepsOneStepBetweenDeadlinesAndCatchesUpNoMoreThanItMay) {
  asio::io_context io;
  constexpr auto kStep = 2ms;
  // What runs between pauses: nothing, or a slow write longer than a catch-up.
  const std::vector<std::chrono::microseconds> work = {0us, 0us, 1500us, 0us, 300us, 0us, 0us};
  std::vector<std::chrono::steady_clock::time_point> called, returned;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    Pacer pacer(kStep);
    for (auto busy : work) {
      if (busy > 0us) co_await Sleep(busy);
      called.push_back(std::chrono::steady_clock::now());
      co_await pacer.Pause();
      returned.push_back(std::chrono::steady_clock::now());
    }
  }, asio::detached);
  io.run();
  ASSERT_EQ(returned.size(), work.size());
  EXPECT_GE(returned[0] - called[0], kStep);
  for (std::size_t i = 1; i < work.size(); ++i) {
    EXPECT_GE(returned[i] - called[i], kStep - Pacer::kMaxCatchUp) << i;
    // A late wake is made up in the next pause: deadlines, not returns, are a step apart.
    EXPECT_GE(returned[i] - called[0], kStep * static_cast<int>(i + 1)) << i;
  }
}

// Lowers the limit on descriptors to those already open, then paces three steps; 0 when
// each pause lasted as long as it must. Run in a child, whose limits these are.
int PaceWithNoDescriptorSpare() {
  asio::io_context io;
  // The loop's own descriptors are made before the limit.
  asio::steady_timer loop_ready(io);
  const int next = ::open("/dev/null", O_RDONLY);
  if (next < 0) return 2;
  ::close(next);
  const rlimit none_spare{static_cast<rlim_t>(next), static_cast<rlim_t>(next)};
  if (::setrlimit(RLIMIT_NOFILE, &none_spare) != 0 || ::open("/dev/null", O_RDONLY) >= 0) return 3;
  constexpr auto kStep = 2ms;
  bool paced = true;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    Pacer pacer(kStep);
    for (int i = 0; i < 3; ++i) {
      const auto called = std::chrono::steady_clock::now();
      co_await pacer.Pause();
      paced = paced && std::chrono::steady_clock::now() - called >= kStep - Pacer::kMaxCatchUp;
    }
  }, asio::detached);
  io.run();
  return paced ? 0 : 1;
}

TEST(Pacer, StillPacesWhenNoDescriptorIsLeftForItsOwnTimer) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' runtime checks a virtual call it has not seen through a pipe of its
  // own, and reports the object as broken when no descriptor is left for that pipe.
  GTEST_SKIP() << "a process without a descriptor to spare breaks the sanitizers' own checks";
#endif
  EXPECT_EXIT(std::_Exit(PaceWithNoDescriptorSpare()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorn
