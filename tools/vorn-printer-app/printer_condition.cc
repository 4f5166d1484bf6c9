// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-printer-app/printer_condition.h"

#include <algorithm>
#include <cmath>

#include "client/printer_condition.h"

namespace vorn::printer_app {
namespace {

// A missing key and a value that is not a string both come back as an empty string, so callers
// have one case to test.
std::string TextOf(const ipc::Value& object, std::string_view key) {
  const ipc::Value* value = object.Find(key);
  const std::string* text = value ? value->AsString() : nullptr;
  return text ? *text : std::string();
}

std::optional<double> NumberOf(const ipc::Value& object, std::string_view key) {
  const ipc::Value* value = object.Find(key);
  return value ? value->AsNumber() : std::nullopt;
}

}  // namespace

// The battery level is filled in ahead of the early return, so a ready printer reports it too.
// Reasons and a message are set only when the printer is not ready.
IppCondition ReadStatus(const ipc::Value& result) {
  using client::PrinterState;
  const client::PrinterCondition read = client::ReadCondition(result);
  IppCondition condition;
  // Clamping comes before the conversion, so a huge reading cannot overflow the int: 104.0 becomes
  // 100, and 87.9 is cut to 87.
  if (read.battery) condition.battery = static_cast<int>(std::clamp(*read.battery, 0.0, 100.0));
  // Only an explicit true counts as ready; a status that does not say goes on to the switch as an
  // error.
  if (read.ok == true) {
    condition.ready = true;
    return condition;
  }
  switch (read.state) {
    case PrinterState::kNoPaper:
      condition.reasons = {Reason::kMediaEmpty};
      condition.message = "Out of paper: load paper to go on.";
      break;
    case PrinterState::kOverheated:
      condition.reasons = {Reason::kOverheated};
      condition.message = "The printer is too hot: it goes on once it has cooled down.";
      break;
    case PrinterState::kLowBattery:
      condition.reasons = {Reason::kLowBattery};
      condition.message = "The printer's battery is too low: charge it to go on.";
      break;
    // Takes each state without a case of its own and puts its reported name in the message. A
    // missing name and an empty one both read "no state".
    default: {
      const std::string state = read.state_name.value_or("");
      condition.reasons = {Reason::kOtherError};
      condition.message = "The printer reports an error (" +
                          (state.empty() ? "no state" : state) + "): clear it to go on.";
    }
  }
  return condition;
}

// A reply without a "printers" array gives an empty list, the same as one that found nothing.
// Entries keep their order, and duplicates stay.
std::vector<ListedPrinter> ReadPrinterList(const ipc::Value& result) {
  std::vector<ListedPrinter> printers;
  const ipc::Value* list = result.Find("printers");
  const ipc::Array* entries = list ? list->AsArray() : nullptr;
  if (!entries) return printers;
  for (const ipc::Value& entry : *entries) {
    ListedPrinter printer;
    printer.address = TextOf(entry, "address");
    // Name and signal strength are optional, but an entry without an address is left out, as
    // nothing would tell which printer it is.
    if (printer.address.empty()) continue;
    std::string name = TextOf(entry, "name");
    printer.info = (name.empty() ? std::string("MXW01") : name) + " " + printer.address;
    // NaN and infinity have no int value, so they are kept from the cast. A reading of -61.7 is
    // cut towards zero and shows as "(-61 dBm)".
    if (auto rssi = NumberOf(entry, "rssi"); rssi && std::isfinite(*rssi)) {
      printer.info += " (" + std::to_string(static_cast<int>(*rssi)) + " dBm)";
    }
    printers.push_back(std::move(printer));
  }
  return printers;
}

}  // namespace vorn::printer_app
