// SPDX-License-Identifier: Apache-2.0
#pragma once
// A connection to the daemon's Unix stream socket: one JSON request line out, one
// response line back. Plain blocking socket calls, so a client needs no event loop;
// every wait is bounded (a send the daemon does not take, an answer that does not come).
//
// Which socket: the one a user names, else the daemon's own rule for this process's
// environment (ipc/socket_path: $XDG_RUNTIME_DIR/vorn/vornd.sock, else
// /run/vorn/vornd.sock). A path beginning with "@" names an abstract socket.
//
// Threading: one thread uses a connection at a time.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "client/failure.h"

namespace vorn::client {

// `explicit_path` when not empty, else the daemon's path for this environment.
std::string DaemonSocketPath(std::string_view explicit_path = {});

// What to check when connecting to the daemon's socket failed with `error_number`;
// empty when there is nothing useful to say.
std::string ConnectHint(int error_number);

// How long an answer may take. The daemon bounds each request itself (15 s a query
// once it has the printer, a print by its height); this bound is the client's own,
// for a daemon that stopped answering, with room for requests queued ahead.
inline constexpr std::chrono::minutes kQueryAnswerLimit{5};
// A print's answer: kQueryAnswerLimit and 200 ms a line, above the daemon's own limit
// of at most 120 ms a line (sent, then printed) beyond its set-up.
std::chrono::milliseconds PrintAnswerLimit(int lines);

struct Waiting {
  // Runs about every `tick` while the answer is outstanding (a progress line, say).
  std::function<void()> while_waiting;
  // Asked about every `tick`; once it says no, the answer is no longer awaited (the
  // connection closes, and the daemon finishes or drops the request by its own rules).
  std::function<bool()> keep_waiting{};
  std::chrono::milliseconds tick{200};
  std::chrono::milliseconds limit = kQueryAnswerLimit;
};

class Connection {
 public:
  // Fails as kUnreachable (no daemon there) or kRefused (not allowed to connect).
  static Outcome<Connection> Open(const std::string& path);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Sends `line` with its LF and returns the next response line without its LF. Fails
  // as kUnreachable when the connection breaks or the answer does not come within
  // `waiting.limit`, as kBadAnswer when the answer grows past any real one, as
  // kAbandoned once `waiting.keep_waiting` says no.
  Outcome<std::string> Exchange(std::string_view line, const Waiting& waiting = {});

 private:
  explicit Connection(int fd) : fd_(fd) {}

  Outcome<void> SendAll(std::string_view bytes, std::chrono::steady_clock::time_point deadline);
  Outcome<std::string> ReadLine(const Waiting& waiting,
                                std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string pending_;  // bytes received past the last line handed out
};

}  // namespace vorn::client
