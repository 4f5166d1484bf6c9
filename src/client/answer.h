// SPDX-License-Identifier: Apache-2.0
#pragma once
// The daemon's answer, read from its response line: success with its result (also as
// the JSON text the daemon wrote, for a client that passes it on), or an error with its
// code, its text and the kind of failure it is (client/failure).
//
// Threading: pure functions; any thread.

#include <string>
#include <string_view>

#include "client/failure.h"
#include "ipc/value.h"

namespace vorn::client {

struct Answer {
  bool ok = false;
  ipc::Value result;         // when ok
  std::string result_text;   // the result's JSON exactly as the daemon wrote it
  std::string error_code;    // when not ok
  std::string error_message;
  FailureKind kind = FailureKind::kFailed;  // when not ok

  // When not ok: the error as a failure of its kind, with the daemon's text.
  Failure failure() const;
};

// Fails as kBadAnswer when `line` is not an answer.
Outcome<Answer> ParseAnswer(std::string_view line);

}  // namespace vorn::client
