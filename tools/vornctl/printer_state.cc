// SPDX-License-Identifier: Apache-2.0
#include "tools/vornctl/printer_state.h"

#include <cmath>

namespace vorn::vornctl {
namespace {

// A row of kErrors must have a refusal, because DescribeStatus makes a string of it; the rows of
// kWorking leave it null, and it is not read there.
struct Words {
  const char* state;  // as the daemon names it
  const char* words;
  const char* refusal;  // for an error state
};

// The daemon's state names: those of a printer without error, then its error names.
constexpr Words kWorking[] = {
    {"Standby", "ready", nullptr},
    {"Printing", "busy printing", nullptr},
    {"Feeding paper", "feeding paper", nullptr},
    {"Ejecting paper", "ejecting paper", nullptr},
};
constexpr Words kErrors[] = {
    {"No paper", "out of paper", "the printer is out of paper"},
    {"Overheated", "overheated", "the printer is overheated; let it cool down"},
    {"Low battery", "battery too low to print", "the printer's battery is too low to print; charge it"},
};

}  // namespace

PrinterCondition DescribeStatus(const ipc::Value& status) {
  PrinterCondition condition;
  const ipc::Value* ok_value = status.Find("ok");
  const ipc::Value* state_value = status.Find("state");
  const std::string* state = state_value ? state_value->AsString() : nullptr;
  // A field that is absent or of another type ends here with an empty condition, so the caller
  // sees neither a refusal nor a warning.
  if (ok_value == nullptr || state == nullptr) return condition;
  const std::optional<bool> ok = ok_value->AsBool();
  if (!ok.has_value()) return condition;

  if (ok.value()) {
    // The fallback is set first and a match replaces it, so a state name missing from the table is
    // still shown to the user. The value of "ok" picks the table: "No paper" sent with ok true
    // counts as unnamed.
    condition.words = "in a state it does not name (" + *state + ")";
    for (const Words& known : kWorking) {
      if (*state == known.state) condition.words = known.words;
    }
  } else {
    condition.words = "in an error it does not name (" + *state + ")";
    // An unknown error still refuses the print.
    condition.refusal = "the printer reports an error it does not name (" + *state + ")";
    for (const Words& known : kErrors) {
      if (*state == known.state) {
        condition.words = known.words;
        condition.refusal = known.refusal;
      }
    }
  }

  const ipc::Value* battery = status.Find("battery");
  // The warning is for a printer without error. The comparison is strict, so 20 gives none, while
  // 19.9 warns and reads 19%: cutting the fraction off keeps the number shown below the limit.
  if (*ok && battery != nullptr && battery->is_number() && *battery->AsNumber() < kLowBatteryLevel) {
    condition.warning = "the printer's battery is low (" +
                        std::to_string(static_cast<long long>(std::trunc(*battery->AsNumber()))) + "%)";
  }
  return condition;
}

}  // namespace vorn::vornctl
