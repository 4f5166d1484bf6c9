// SPDX-License-Identifier: Apache-2.0
#include "common/pause.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "common/wakeup.h"
#include "tests/support/stepped_loop.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

constexpr ClockDuration kStep = 6ms;

// Pauses `count` times on a pacer of kStep, noting on the loop's clock when each pause
// began and ended.
struct PacedChunks {
  std::vector<ClockTime> called, returned;

  void Start(asio::io_context& io, int count) {
    asio::co_spawn(io, [this, count]() -> asio::awaitable<void> {
      const auto executor = co_await asio::this_coro::executor;
      Pacer pacer(kStep);
      for (int i = 0; i < count; ++i) {
        called.push_back(Now(executor));
        co_await pacer.Pause();
        returned.push_back(Now(executor));
      }
    }, asio::detached);
  }
};

TEST(Pacer, ALateWakeNeverShortensTheNextPause) {
  // How late the first pause's wake comes: on time, a little, around what an earlier
  // pacer made up (0.5 ms), and a stall of several steps.
  const ClockDuration latenesses[] = {0ns, 1us, 80us, 500us, 501us, 5999us, 20ms};
  for (ClockDuration late : latenesses) {
    const double late_us = std::chrono::duration<double, std::micro>(late).count();
    SCOPED_TRACE(::testing::Message() << "wake late by " << late_us << " us");
    testing::SteppedLoop loop;
    PacedChunks chunks;
    chunks.Start(loop.io, 3);
    loop.Settle();
    ASSERT_EQ(chunks.called.size(), 1u);

    loop.clock.Advance(kStep + late);
    loop.Settle();
    ASSERT_EQ(chunks.returned.size(), 1u);
    ASSERT_EQ(chunks.called.size(), 2u);

    // A nanosecond short of a full step after the late wake, the next pause still waits.
    loop.clock.Advance(kStep - 1ns);
    loop.Settle();
    EXPECT_EQ(chunks.returned.size(), 1u);
    loop.clock.Advance(1ns);
    loop.Settle();
    ASSERT_EQ(chunks.returned.size(), 2u);

    loop.StepBy(kStep);
    ASSERT_EQ(chunks.returned.size(), 3u);
    for (std::size_t i = 0; i < chunks.returned.size(); ++i) {
      EXPECT_GE(chunks.returned[i] - chunks.called[i], kStep) << "pause " << i;
    }
    EXPECT_EQ(chunks.returned[1] - chunks.called[1], kStep);
  }
}

TEST(Pacer, OnTheSteadyClockEveryPauseLastsAFullStepWhateverRunsBetween) {
  asio::io_context io;
  constexpr auto kShortStep = 2ms;
  // What runs between pauses: nothing, or a slow write longer than a step.
  const std::vector<std::chrono::microseconds> work = {0us, 0us, 2500us, 0us, 300us, 0us, 0us};
  std::vector<std::chrono::steady_clock::time_point> called, returned;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    Pacer pacer(kShortStep);
    for (auto busy : work) {
      if (busy > 0us) co_await Sleep(busy);
      called.push_back(std::chrono::steady_clock::now());
      co_await pacer.Pause();
      returned.push_back(std::chrono::steady_clock::now());
    }
  }, asio::detached);
  io.run();
  ASSERT_EQ(returned.size(), work.size());
  for (std::size_t i = 0; i < work.size(); ++i) {
    EXPECT_GE(returned[i] - called[i], kShortStep) << i;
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
  constexpr auto kShortStep = 2ms;
  bool paced = true;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    Pacer pacer(kShortStep);
    for (int i = 0; i < 3; ++i) {
      const auto called = std::chrono::steady_clock::now();
      co_await pacer.Pause();
      paced = paced && std::chrono::steady_clock::now() - called >= kShortStep;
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
