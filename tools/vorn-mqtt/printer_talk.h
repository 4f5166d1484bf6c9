// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the bridge reads out of vornd's answers: an answer line as a result or the
// daemon's error in words, and a status result as the state it publishes and the
// refusal or warning a print meets.
//
// Threading: pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "ipc/value.h"
#include "tools/vorn-mqtt/reports.h"

namespace vorn::mqtt {

// The result of a request that succeeded; the daemon's error, explained, as the error.
Result<ipc::Value> ReadAnswer(std::string_view line, const std::optional<std::string>& address);

struct PrinterView {
  PrinterState state;
  std::optional<std::string> refusal;  // the printer cannot print: why
  std::optional<std::string> warning;  // it can, but its battery is low
};

// From the result of "printer.status.get".
PrinterView ViewStatus(const ipc::Value& status);

}  // namespace vorn::mqtt
