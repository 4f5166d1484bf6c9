// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-mqtt/printer_talk.h"

#include "ipc/protocol.h"

namespace vorn::mqtt {

Result<ipc::Value> ReadAnswer(std::string_view line, const std::optional<std::string>& address) {
  (void)address;
  auto value = ipc::DecodeValue(line);
  if (!value) return Fail(value.error().Wrap("malformed answer from vornd"));
  const ipc::Value* ok = value->Find("ok");
  if (ok == nullptr || !ok->is_bool()) return Fail("malformed answer from vornd: no \"ok\"");
  if (*ok->AsBool()) {
    const ipc::Value* result = value->Find("result");
    return result ? *result : ipc::Value();
  }
  const ipc::Value* error = value->Find("error");
  const ipc::Value* message = error ? error->Find("message") : nullptr;
  if (message && message->is_string()) return Fail(*message->AsString());
  return Fail("vornd reported an error");
}

PrinterView ViewStatus(const ipc::Value& status) {
  PrinterView view;
  view.state.reachable = true;
  const ipc::Value* ok = status.Find("ok");
  const ipc::Value* state = status.Find("state");
  if (ok && ok->is_bool()) view.state.ok = *ok->AsBool();
  if (state && state->is_string()) {
    view.state.words = *state->AsString();
    view.state.paper = *state->AsString() != "No paper";
  }
  if (const ipc::Value* battery = status.Find("battery"); battery && battery->is_number()) {
    view.state.battery = *battery->AsNumber();
  }
  if (const ipc::Value* temp = status.Find("temp"); temp && temp->is_number()) {
    view.state.temperature = *temp->AsNumber();
  }
  if (view.state.ok == false) {
    view.refusal = "the printer reports " + view.state.words;
    view.state.problem = view.refusal;
  }
  return view;
}

}  // namespace vorn::mqtt
