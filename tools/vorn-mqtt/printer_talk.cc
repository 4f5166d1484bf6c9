// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-mqtt/printer_talk.h"

#include "client/answer.h"
#include "client/printer_condition.h"
#include "client/status_words.h"

namespace vorn::mqtt {

// A line that cannot be parsed and an answer that reports a failure both come back as the error,
// so callers have one check to make.
client::Outcome<ipc::Value> ReadAnswer(std::string_view line) {
  auto answer = client::ParseAnswer(line);
  if (!answer) return std::unexpected(answer.error());
  if (!answer->ok) return std::unexpected(answer->failure());
  return std::move(answer->result);
}

PrinterView ViewStatus(const ipc::Value& status) {
  PrinterView view;
  const client::PrinterCondition condition = client::ReadCondition(status);
  client::StatusWords described = client::DescribeStatus(status);
  view.state.reachable = true;
  view.state.ok = condition.ok;
  view.state.battery = condition.battery;
  // A missing or non-numeric temperature leaves the field empty, which StatePayload writes as
  // null.
  if (const ipc::Value* temperature = status.Find("temp"); temperature && temperature->is_number()) {
    view.state.temperature = *temperature->AsNumber();
  }
  // Returns early with reachable, ok, battery and temperature already filled in; paper and problem
  // stay unknown, and no refusal or warning is given.
  if (!condition.understood()) {
    view.state.words = "in a state it does not name";
    return view;
  }
  view.state.paper = condition.state != client::PrinterState::kNoPaper;
  view.state.words = std::move(described.words);
  // Copied here because the next line moves the same string away.
  view.state.problem = described.refusal;
  view.refusal = std::move(described.refusal);
  view.warning = std::move(described.warning);
  view.overheated = described.overheated;
  return view;
}

}  // namespace vorn::mqtt
