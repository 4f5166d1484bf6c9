// SPDX-License-Identifier: Apache-2.0
#include "daemon/server.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "common/no_throw.h"
#include "common/system_error.h"
#include "common/wakeup.h"
#include "daemon/connection.h"
#include "ipc/socket_path.h"

namespace vorn::daemon {
namespace {

std::string AcceptErrorText(const asio::error_code& error) {
  if (error.category() == asio::system_category()) return SystemErrorText(error.value());
  return error.message();
}

// A pause that ends early when the shutdown context ends.
asio::awaitable<void> PauseUnlessShutdown(const Context::Ptr& shutdown,
                                          std::chrono::milliseconds pause) {
  Wakeup wakeup(co_await asio::this_coro::executor);
  ContextWatch watch(shutdown, wakeup);
  co_await wakeup.WaitFor(pause);
}

}  // namespace

// Returns the current pause and doubles the stored one: 5, 10, 20 and so on to 640, then 1000 from
// there on.
std::chrono::milliseconds AcceptBackoff::Next() {
  auto pause = next_;
  next_ = std::min(next_ * 2, kLongest);
  return pause;
}

void ConnectionCount::Add() {
  ++live_;
  peak_ = std::max(peak_, live_);
}

bool ConnectionCount::Release() {
  --live_;
  // Both conditions must hold: from a peak of 100 the trim waits until 36 are live (a fall of 64),
  // from 200 until 100 (half).
  if (peak_ - live_ < kTrimAfter || live_ > peak_ / 2) return false;
  ::malloc_trim(0);
  // The peak restarts at the current count, so the next trim needs a fresh fall.
  peak_ = live_;
  return true;
}

asio::awaitable<void> acceptLoop(Context::Ptr shutdown, std::shared_ptr<Listener> listener,
                                 std::shared_ptr<Dispatcher> dispatcher, LogFunction log,
                                 ConnectionLimits limits) {
  auto executor = co_await asio::this_coro::executor;
  AcceptBackoff backoff;
  // Shared with each connection's completion, which may outlive this loop.
  auto count = std::make_shared<ConnectionCount>();
  std::size_t refused = 0;  // connections closed in the current burst
  for (;;) {
    auto [error, connection] = co_await listener->async_accept(kNoThrow);
    if (!error) {
      backoff.Reset();
      if (count->live() >= limits.max_connections) {
        if (refused++ == 0) {
          log("connection limit of " + std::to_string(limits.max_connections) +
              " reached: closing new connections at once");
        }
        asio::error_code ignored;
        connection.close(ignored);
        continue;
      }
      refused = 0;  // the burst, if any, is over
      count->Add();
      // The completion runs however the handler ends and drops its exception, so a failed
      // connection still gives up its place in the count and does not stop the loop.
      asio::co_spawn(executor,
                     handleConn(shutdown, std::move(connection), dispatcher, limits.line_timeout),
                     [count](std::exception_ptr) { count->Release(); });
      continue;
    }
    // These errors mean the listener is finished, so they are neither logged nor retried.
    if (shutdown->Done() || !listener->is_open() || error == asio::error::operation_aborted) {
      co_return;
    }
    log("accept error: " + AcceptErrorText(error));
    co_await PauseUnlessShutdown(shutdown, backoff.Next());
    // Shutdown may have cut the pause short; checking here avoids starting another accept.
    if (shutdown->Done()) co_return;
  }
}

SocketFile RecordSocketFile(const std::string& path) {
  SocketFile file;
  file.path = path;
  struct stat st {};
  // lstat looks at the path's own entry without following a symbolic link. An abstract socket has
  // no file to record.
  if (!ipc::IsAbstractSocketPath(path) && ::lstat(path.c_str(), &st) == 0) {
    file.has_file = true;
    file.device = st.st_dev;
    file.inode = st.st_ino;
  }
  return file;
}

void RemoveSocketFile(const SocketFile& file) {
  if (!file.has_file) return;
  struct stat st {};
  if (::lstat(file.path.c_str(), &st) != 0) return;
  // Device and inode together identify the file, so a different one now at the same path is left
  // alone.
  if (st.st_dev != file.device || st.st_ino != file.inode) return;
  ::unlink(file.path.c_str());
}

asio::awaitable<void> shutdownWatcher(Context::Ptr shutdown, std::shared_ptr<Listener> listener,
                                      SocketFile socket_file) {
  co_await WaitDone(shutdown);
  RemoveSocketFile(socket_file);
  asio::error_code ignored;
  listener->close(ignored);
  RemoveSocketFile(socket_file);
}

}  // namespace vorn::daemon
