// SPDX-License-Identifier: Apache-2.0
#include "client/printer_condition.h"

#include <cmath>
#include <string_view>

namespace vorn::client {
namespace {

// Turns a decoded status result into a PrinterCondition, looking up the daemon's state name in a
// fixed table. Reading does not fail: a field whose member is missing or unusable keeps its
// default, and callers ask understood() before they rely on it.
struct Named {
  std::string_view name;  // as the daemon names the state
  PrinterState state;
};

constexpr Named kStates[] = {
    {"Standby", PrinterState::kStandby},
    {"Printing", PrinterState::kPrinting},
    {"Feeding paper", PrinterState::kFeedingPaper},
    {"Ejecting paper", PrinterState::kEjectingPaper},
    {"No paper", PrinterState::kNoPaper},
    {"Overheated", PrinterState::kOverheated},
    {"Low battery", PrinterState::kLowBattery},
};

}  // namespace

PrinterCondition ReadCondition(const ipc::Value& status) {
  PrinterCondition condition;
  if (const ipc::Value* ok = status.Find("ok")) condition.ok = ok->AsBool();
  if (const ipc::Value* state = status.Find("state"); state && state->AsString()) {
    condition.state_name = *state->AsString();
    for (const Named& named : kStates) {
      // A name outside the table leaves kUnnamed, while state_name still holds it for display.
      if (*condition.state_name == named.name) condition.state = named.state;
    }
  }
  if (const ipc::Value* battery = status.Find("battery"); battery && battery->is_number()) {
    // DescribeStatus casts a low level to an integer, which is undefined for a value that is not
    // finite.
    if (std::isfinite(*battery->AsNumber())) condition.battery = *battery->AsNumber();
  }
  return condition;
}

}  // namespace vorn::client
