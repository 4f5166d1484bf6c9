// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-printer-app/printer_condition.h"

#include <algorithm>
#include <cmath>

namespace vorn::printer_app {
namespace {

// Turns vornd's JSON results into what the user is shown: a condition with reasons and a message,
// or a list of printers. Both readers fetch members through TextOf and NumberOf, which make a
// missing member and one of the wrong type look the same, as empty text or no number. Odd answers
// therefore end in a default or a skipped entry instead of a failure.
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

PrinterCondition ReadStatus(const ipc::Value& result) {
  PrinterCondition condition;
  // Read before the ready check, so that a ready printer and a stopped one both carry their level.
  // Without a finite number the battery stays at -1, unknown.
  if (auto battery = NumberOf(result, "battery"); battery && std::isfinite(*battery)) {
    // Clamped while still a double, since converting one outside int's range is undefined; 57.9
    // becomes 57.
    condition.battery = static_cast<int>(std::clamp(*battery, 0.0, 100.0));
  }
  const ipc::Value* ok = result.Find("ok");
  // A missing or non-boolean "ok" does not compare equal to true, so it falls through to the error
  // states.
  if (ok && ok->AsBool() == true) {
    condition.ready = true;
    return condition;
  }
  const std::string state = TextOf(result, "state");
  if (state == "No paper") {
    condition.reasons = {Reason::kMediaEmpty};
    condition.message = "Out of paper: load paper to go on.";
  } else if (state == "Overheated") {
    condition.reasons = {Reason::kOverheated};
    condition.message = "The printer is too hot: it goes on once it has cooled down.";
  } else if (state == "Low battery") {
    condition.reasons = {Reason::kLowBattery};
    condition.message = "The printer's battery is too low: charge it to go on.";
  } else {
    condition.reasons = {Reason::kOtherError};
    condition.message = "The printer reports an error (" + (state.empty() ? "no state" : state) +
                        "): clear it to go on.";
  }
  return condition;
}

std::vector<ListedPrinter> ReadPrinterList(const ipc::Value& result) {
  std::vector<ListedPrinter> printers;
  const ipc::Value* list = result.Find("printers");
  const ipc::Array* entries = list ? list->AsArray() : nullptr;
  if (!entries) return printers;
  for (const ipc::Value& entry : *entries) {
    ListedPrinter printer;
    printer.address = TextOf(entry, "address");
    // The address identifies the printer, so an entry without one is left out; a missing name only
    // falls back to a default.
    if (printer.address.empty()) continue;
    std::string name = TextOf(entry, "name");
    printer.info = (name.empty() ? std::string("MXW01") : name) + " " + printer.address;
    if (auto rssi = NumberOf(entry, "rssi"); rssi && std::isfinite(*rssi)) {
      // The cast drops the fraction: -52.7 shows as -52.
      printer.info += " (" + std::to_string(static_cast<int>(*rssi)) + " dBm)";
    }
    printers.push_back(std::move(printer));
  }
  return printers;
}

}  // namespace vorn::printer_app
