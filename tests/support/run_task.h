// SPDX-License-Identifier: Apache-2.0
#pragma once
// Running coroutines to completion in tests, on one io_context that the test owns. The
// limit is on the real clock and only catches a hang: a coroutine that never finishes
// fails its test instead of stopping the suite. Tests of timing step a clock instead
// (`stepped_loop.h`).

#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace vorn::test {

inline constexpr std::chrono::seconds kHangLimit{60};

// Runs the loop until `done` holds, or fails the test after `limit`; true when it held.
inline bool RunUntil(asio::io_context& io, const std::function<bool()>& done,
                     std::chrono::steady_clock::duration limit = kHangLimit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) {
      ADD_FAILURE() << "the loop did not reach the expected state in time";
      return false;
    }
    if (io.stopped()) io.restart();
    io.run_one_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs the loop for a while on the real clock, for checking that another process (btvirt)
// sends nothing more, or for driving work whose limits are short real times. Work inside
// the test's own process shows that nothing happened without waiting: SettleLoop.
inline void RunFor(asio::io_context& io, std::chrono::steady_clock::duration duration) {
  auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) {
    if (io.stopped()) io.restart();
    io.run_one_for(std::chrono::milliseconds(1));
  }
}

// Starts `task`; its result lands in `result`.
template <typename T>
void Spawn(asio::io_context& io, asio::awaitable<T> task, std::optional<T>& result) {
  asio::co_spawn(
      io,
      [](asio::awaitable<T> task, std::optional<T>& result) -> asio::awaitable<void> {
        result.emplace(co_await std::move(task));
      }(std::move(task), result),
      asio::detached);
}

// Runs the loop until `task` has finished and yields its value. Work still pending
// afterwards (timers of live contexts) stays queued.
template <typename T>
T RunTask(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> result;
  Spawn(io, std::move(task), result);
  if (!RunUntil(io, [&] { return result.has_value(); })) throw std::runtime_error("task hung");
  return std::move(*result);
}

// As above, for the coroutine that `body()` starts and that yields no value: a test's
// coroutine lambda, which outlives the run.
template <typename Body>
  requires std::is_invocable_r_v<asio::awaitable<void>, Body&>
void RunTask(asio::io_context& io, Body& body) {
  (void)RunTask(io, [](Body& body) -> asio::awaitable<bool> {
    co_await body();
    co_return true;
  }(body));
}

}  // namespace vorn::test
