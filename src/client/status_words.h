// SPDX-License-Identifier: Apache-2.0
#pragma once
// The printer's status as a person reads it, and what it means for a print: the state
// in words, the refusal a print meets when the printer cannot print (out of paper,
// overheated, another error), and the warning a low battery gives. The status itself is
// read by client/printer_condition; every client words it the same way through this.
//
// Threading: pure functions; any thread.

#include <optional>
#include <string>

#include "ipc/value.h"

namespace vorn::client {

// Below this battery level (as the printer reports it) a print warns.
inline constexpr double kLowBatteryLevel = 20;

struct StatusWords {
  std::string words;                   // "ready", "out of paper", ...
  std::optional<std::string> refusal;  // "the printer is out of paper"
  std::optional<std::string> warning;  // "the printer's battery is low (15%)"
  bool overheated = false;             // the refusal is the printer's heat, which passes
};

// From the result of "printer.status.get" ({"ok", "state", "battery", "temp"}). A result
// without "ok" and "state" is not understood: no words, and nothing refused.
StatusWords DescribeStatus(const ipc::Value& status);

}  // namespace vorn::client
