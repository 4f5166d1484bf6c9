// SPDX-License-Identifier: Apache-2.0
#pragma once
// Runs coroutines of the daemon on a test's own event loop.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <optional>

namespace vorn::daemon::testing_support {

// Runs `task` to completion on `io` (with whatever else is queued there) and yields
// its value; fails the test's expectations with an empty optional after `limit`.
template <typename T>
std::optional<T> RunCoroutine(asio::io_context& io, asio::awaitable<T> task,
                              std::chrono::seconds limit = std::chrono::seconds(10)) {
  std::optional<T> result;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr, T value) { result = std::move(value); });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!result && std::chrono::steady_clock::now() < deadline) {
    if (io.stopped()) io.restart();
    io.run_one_for(std::chrono::milliseconds(10));
  }
  return result;
}

// Runs the loop until `done()` holds or `limit` passes; true when it held.
template <typename Predicate>
bool RunUntil(asio::io_context& io, Predicate done,
              std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    if (io.stopped()) io.restart();
    io.run_one_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace vorn::daemon::testing_support
