// SPDX-License-Identifier: Apache-2.0
#pragma once
// The application's requests to vornd: one connection per request, a blocking call, as
// the framework's job and client threads want it, bounded by the client library's
// answer limits. Every failure comes back as text a user can read, marked as one worth
// retrying (vornd or the printer out of reach) or not (a request vornd refuses); the
// client library decides which (client/failure).
//
// Threading: any thread; calls share nothing.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "client/connection.h"
#include "client/failure.h"
#include "ipc/value.h"

namespace vorn::printer_app {

struct CallFailure {
  std::string message;
  client::FailureKind kind = client::FailureKind::kUnreachable;
  // The daemon could not be reached, or the printer could not (not found, link lost).
  bool retryable = true;
};

struct CallOutcome {
  std::optional<ipc::Value> result;  // set on success
  CallFailure failure;               // otherwise
};

// Sends one request line (without LF) to the socket at `socket_path`, and waits at
// most `limit` for its answer.
// `keep_waiting`, when given, is asked every 200 ms while the answer is outstanding;
// once it says no the call ends as kAbandoned.
CallOutcome CallVornd(const std::string& socket_path, const std::string& line,
                      std::chrono::milliseconds limit = client::kQueryAnswerLimit,
                      std::function<bool()> keep_waiting = {});

// A request line for `method` with `params`.
std::string RequestFor(const std::string& method, const ipc::Object& params);

}  // namespace vorn::printer_app
