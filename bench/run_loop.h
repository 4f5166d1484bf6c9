// SPDX-License-Identifier: Apache-2.0
#pragma once
// Running coroutines to completion in a benchmark program on its own io_context. A
// benchmark that cannot go on says why and exits, rather than hang.

#include <errno.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace vorn::bench {

[[noreturn]] inline void Die(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
  std::exit(1);
}

inline void RunUntil(asio::io_context& io, const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) Die("timed out");
    if (io.stopped()) io.restart();
    io.run_one_for(std::chrono::milliseconds(5));
  }
}

template <typename T>
T Run(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> result;
  asio::co_spawn(
      io,
      [](asio::awaitable<T> t, std::optional<T>& out) -> asio::awaitable<void> {
        out.emplace(co_await std::move(t));
      }(std::move(task), result),
      asio::detached);
  RunUntil(io, [&] { return result.has_value(); });
  return std::move(*result);
}

}  // namespace vorn::bench
