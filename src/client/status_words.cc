// SPDX-License-Identifier: Apache-2.0
#include "client/status_words.h"

#include <cmath>

#include "client/printer_condition.h"

namespace vorn::client {
namespace {

// Puts a printer's condition into words for a user. DescribeStatus reads the condition, lets the
// "ok" flag choose between the table of working states and the table of errors, and looks the
// state up there. Only the error side sets a refusal, and only the working side can add a battery
// warning.
struct Words {
  PrinterState state;
  const char* words;
  const char* refusal;  // for an error state
};

// The states of a printer without error, then its errors.
constexpr Words kWorking[] = {
    {PrinterState::kStandby, "ready", nullptr},
    {PrinterState::kPrinting, "busy printing", nullptr},
    {PrinterState::kFeedingPaper, "feeding paper", nullptr},
    {PrinterState::kEjectingPaper, "ejecting paper", nullptr},
};
constexpr Words kErrors[] = {
    {PrinterState::kNoPaper, "out of paper", "the printer is out of paper"},
    {PrinterState::kOverheated, "overheated", "the printer is overheated; let it cool down"},
    {PrinterState::kLowBattery, "battery too low to print",
     "the printer's battery is too low to print; charge it"},
};

}  // namespace

StatusWords DescribeStatus(const ipc::Value& status) {
  StatusWords described;
  const PrinterCondition condition = ReadCondition(status);
  // Both optionals are dereferenced below, so this check has to come first.
  if (!condition.understood()) return described;
  const std::string& name = *condition.state_name;

  if (*condition.ok) {
    // Stands unless the table has the state, so a new daemon state is still shown by its name.
    described.words = "in a state it does not name (" + name + ")";
    for (const Words& known : kWorking) {
      if (condition.state == known.state) described.words = known.words;
    }
  } else {
    described.words = "in an error it does not name (" + name + ")";
    described.refusal = "the printer reports an error it does not name (" + name + ")";
    for (const Words& known : kErrors) {
      if (condition.state == known.state) {
        described.words = known.words;
        described.refusal = known.refusal;
      }
    }
    described.overheated = condition.state == PrinterState::kOverheated;
  }

  // An exact 20 does not warn. The level is cut, not rounded, so 19.9 reads as 19% and the text
  // never shows the threshold itself.
  if (*condition.ok && condition.battery && *condition.battery < kLowBatteryLevel) {
    described.warning = "the printer's battery is low (" +
                        std::to_string(static_cast<long long>(std::trunc(*condition.battery))) +
                        "%)";
  }
  return described;
}

}  // namespace vorn::client
