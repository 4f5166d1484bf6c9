// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the bridge makes of vornd's answers, for the people who read …/job and …/state:
// an answer line as its result or its failure (the client library reads the answer and
// sorts the failure into its kind), and a status result as the state the bridge
// publishes, in the client library's words (client/status_words): the state, the
// refusal a print meets when the printer cannot print and the warning of a low
// battery.
//
// Threading: pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "client/failure.h"
#include "common/error.h"
#include "ipc/value.h"
#include "tools/vorn-mqtt/reports.h"

namespace vorn::mqtt {

// The result of a request that succeeded, or its failure.
client::Outcome<ipc::Value> ReadAnswer(std::string_view line);

struct PrinterView {
  StateReport state;
  std::optional<std::string> refusal;  // the printer cannot print: why
  std::optional<std::string> warning;  // it can, but its battery is low
  bool overheated = false;             // it can once it has cooled
};

// From the result of "printer.status.get".
PrinterView ViewStatus(const ipc::Value& status);

}  // namespace vorn::mqtt
