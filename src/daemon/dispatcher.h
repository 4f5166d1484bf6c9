// SPDX-License-Identifier: Apache-2.0
#pragma once
// The one place where requests meet the printer. `dispatch` takes the process-wide
// printer lock for every request it is given (routed or not), routes the request by
// its exact method name, and turns the method's outcome into a response. The lock is
// released before the response is returned, so writing it to a slow client never
// holds the printer.
//
// Threading: one event-loop thread; any number of connection coroutines may call
// dispatch at once, and they queue on the lock without blocking the loop.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <string>

#include "common/async_mutex.h"
#include "common/context.h"
#include "common/error.h"
#include "common/failure_phrases.h"
#include "daemon/routes.h"
#include "ipc/protocol.h"

namespace vorn::daemon {

inline constexpr std::string_view kBadJsonCode = "EBADJSON";
inline constexpr std::string_view kFailCode = "EFAIL";
inline constexpr std::string_view kNotImplementedCode = "ENOIMPL";
inline constexpr std::string_view kUnknownMethodMessage = "unknown method";

// The success response: ok, the result, no error.
ipc::Response ok(std::string id, ipc::Value result);
// The failure of a method that ran: "EFAIL" with the error's text.
ipc::Response fail(std::string id, const Error& error);
// The answer to a line that is not a valid request: "EBADJSON", no id.
ipc::Response badJson(const Error& decode_error);

inline constexpr std::string_view kBusyMessage = phrases::kBusy;
inline constexpr std::size_t kDefaultMaxQueuedBytes = std::size_t{64} << 20;

// About the memory a decoded request holds: its record, its strings, and its params
// members with their map nodes.
std::size_t RequestBytes(const ipc::Request& request);

class Dispatcher {
 public:
  // Requests inside dispatch (waiting for the lock or running) hold at most about
  // `max_queued_bytes` together (RequestBytes): a routed request that would pass it
  // while others are queued is answered at once with "EFAIL" "daemon busy", and never
  // queues. Unrouted ones queue whatever the total; they hold only their id and method.
  explicit Dispatcher(Routes routes, std::size_t max_queued_bytes = kDefaultMaxQueuedBytes)
      : routes_(std::move(routes)), max_queued_bytes_(max_queued_bytes) {}
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Never fails: every outcome is a response. An empty id is answered as "-".
  asio::awaitable<ipc::Response> dispatch(Context::Ptr shutdown, ipc::Request request);

  // The answer to a request that needs neither the printer nor a wait for the lock
  // (an unrouted method while the lock is free), given without suspending; empty when
  // the request must go through dispatch. Taking the free lock and releasing it with
  // nothing run in between would change nothing anyone can see, so it is not taken.
  std::optional<ipc::Response> dispatchAtOnce(const ipc::Request& request) const;

  // Held from before routing until the response record is complete; nothing else in
  // the daemon takes it.
  AsyncMutex& printerMu() { return printer_mu_; }

  // What the requests inside dispatch hold now.
  std::size_t queuedBytes() const { return queued_bytes_; }

 private:
  Routes routes_;
  std::size_t max_queued_bytes_;
  std::size_t queued_bytes_ = 0;
  AsyncMutex printer_mu_;
};

}  // namespace vorn::daemon
