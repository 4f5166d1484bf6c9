// SPDX-License-Identifier: Apache-2.0
#pragma once
// A connection to the daemon's Unix stream socket: one JSON request line out, one
// response line back. Plain blocking socket calls; a client needs no event loop.
//
// Threading: one thread uses a connection at a time.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "ipc/value.h"

namespace vorn::vornctl {

// A daemon's answer, read from its response line.
struct DaemonAnswer {
  bool ok = false;
  ipc::Value result;         // when ok
  std::string result_text;   // the result's JSON exactly as the daemon wrote it
  std::string error_code;    // when not ok
  std::string error_message;
};

Result<DaemonAnswer> ParseAnswer(std::string_view line);

class DaemonClient {
 public:
  // A path beginning with "@" names a socket in the abstract namespace.
  static Result<DaemonClient> Connect(const std::string& path);

  DaemonClient(DaemonClient&& other) noexcept;
  DaemonClient& operator=(DaemonClient&& other) noexcept;
  DaemonClient(const DaemonClient&) = delete;
  DaemonClient& operator=(const DaemonClient&) = delete;
  ~DaemonClient();

  // Sends `line` with its LF and returns the next response line without its LF.
  // While the answer is outstanding, `while_waiting` runs about every `tick`.
  Result<std::string> Exchange(std::string_view line,
                               const std::function<void()>& while_waiting = {},
                               std::chrono::milliseconds tick = std::chrono::milliseconds(200));

 private:
  explicit DaemonClient(int fd) : fd_(fd) {}

  Result<void> SendAll(std::string_view bytes);
  Result<std::string> ReadLine(const std::function<void()>& while_waiting,
                               std::chrono::milliseconds tick);

  int fd_ = -1;
  std::string pending_;  // bytes received past the last line handed out
};

}  // namespace vorn::vornctl
