// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-mqtt/printer_talk.h"

#include <cmath>

#include "client/answer.h"
#include "client/printer_condition.h"

namespace vorn::mqtt {
namespace {

using client::PrinterState;

struct Words {
  PrinterState state;
  const char* words;
  const char* refusal;  // for an error state
};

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

std::string ExplainFailure(const client::Failure& failure, const std::optional<std::string>& address) {
  if (failure.kind == client::FailureKind::kPrinterAbsent) {
    const std::string which = address ? "no MXW01 printer at " + *address : "no MXW01 printer";
    return which + " answered within 10 s \u2014 is it switched on and in range?";
  }
  return failure.text;
}

client::Outcome<ipc::Value> ReadAnswer(std::string_view line) {
  auto answer = client::ParseAnswer(line);
  if (!answer) return std::unexpected(answer.error());
  if (!answer->ok) return std::unexpected(answer->failure());
  return std::move(answer->result);
}

PrinterView ViewStatus(const ipc::Value& status) {
  PrinterView view;
  const client::PrinterCondition condition = client::ReadCondition(status);
  view.state.reachable = true;
  view.state.ok = condition.ok;
  view.state.battery = condition.battery;
  if (const ipc::Value* temperature = status.Find("temp"); temperature && temperature->is_number()) {
    view.state.temperature = *temperature->AsNumber();
  }
  if (!condition.understood()) {
    view.state.words = "in a state it does not name";
    return view;
  }
  const std::string& name = *condition.state_name;
  view.state.paper = condition.state != PrinterState::kNoPaper;
  view.overheated = condition.state == PrinterState::kOverheated;
  if (*condition.ok) {
    view.state.words = "in a state it does not name (" + name + ")";
    for (const Words& known : kWorking) {
      if (condition.state == known.state) view.state.words = known.words;
    }
    if (condition.battery && *condition.battery < kLowBatteryLevel) {
      view.warning = "the printer's battery is low (" +
                     std::to_string(static_cast<long long>(std::trunc(*condition.battery))) + "%)";
    }
  } else {
    view.state.words = "in an error it does not name (" + name + ")";
    view.refusal = "the printer reports an error it does not name (" + name + ")";
    for (const Words& known : kErrors) {
      if (condition.state == known.state) {
        view.state.words = known.words;
        view.refusal = known.refusal;
      }
    }
    view.state.problem = view.refusal;
  }
  return view;
}

}  // namespace vorn::mqtt
