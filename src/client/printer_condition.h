// SPDX-License-Identifier: Apache-2.0
#pragma once
// The printer's condition, read from the result of "printer.status.get"
// ({"ok", "state", "battery", "temp"}): whether it can print, its state among those the
// daemon names, and its battery. Each tool words it for its users (vornctl in a
// sentence, the printer application as IPP's printer-state-reasons); the daemon's
// state names are read here alone.
//
// Threading: pure functions; any thread.

#include <optional>
#include <string>

#include "ipc/value.h"

namespace vorn::client {

enum class PrinterState {
  kStandby,
  kPrinting,
  kFeedingPaper,
  kEjectingPaper,
  kNoPaper,
  kOverheated,
  kLowBattery,
  kUnnamed,  // a state the daemon names but this client does not know, or none
};

struct PrinterCondition {
  std::optional<bool> ok;   // the printer reports no error; absent when not said
  PrinterState state = PrinterState::kUnnamed;
  std::optional<std::string> state_name;  // as the daemon named it
  std::optional<double> battery;  // percent, as the printer reports it

  // The result had both "ok" and "state", as every status result has.
  bool understood() const { return ok.has_value() && state_name.has_value(); }
};

PrinterCondition ReadCondition(const ipc::Value& status);

}  // namespace vorn::client
