// SPDX-License-Identifier: Apache-2.0
#pragma once
// The bridge's connection to vornd's socket, kept open between requests so that the
// daemon's going away is seen at once: while no request is out, the link waits for the
// socket to become readable, which for a daemon that sends nothing unasked means it
// closed. It then reports the daemon down, and connects again after 0.5 s and at
// pauses that double up to 30 s, reporting it up once a connection is made. A request
// made while it is down tries to connect at once, and fails with the reason if it
// cannot.
//
// Requests from several coroutines (the worker, the state's timer) take turns: one is
// out at a time, as the protocol's one answer a line asks.
//
// Threading: the event loop's thread.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/async_mutex.h"
#include "common/error.h"
#include "common/wakeup.h"
#include "ipc/stream_io.h"
#include "ipc/value.h"

namespace vorn::mqtt {

class VorndLink {
 public:
  // `changed(up)` is called whenever the daemon is found up or down.
  VorndLink(asio::any_io_executor executor, std::string socket_path,
            std::function<void(bool up)> changed);

  const std::string& path() const { return path_; }
  bool up() const { return socket_.has_value(); }

  // Keeps the connection until Stop.
  asio::awaitable<void> Run();
  void Stop();

  // Sends one request line and returns the answer line, after the requests before it.
  asio::awaitable<Result<std::string>> Exchange(std::string line);

 private:
  using Socket = asio::local::stream_protocol::socket;

  asio::awaitable<Result<void>> Connect();
  void Close(const std::string& why);

  asio::any_io_executor executor_;
  std::string path_;
  std::function<void(bool)> changed_;
  std::optional<Socket> socket_;
  std::unique_ptr<ipc::BufferedReader<Socket>> reader_;
  AsyncMutex turn_;
  bool busy_ = false;
  bool stopping_ = false;
  Wakeup exchange_done_;
  Wakeup closed_;  // wakes the watcher when a request finds the daemon gone
};

}  // namespace vorn::mqtt
