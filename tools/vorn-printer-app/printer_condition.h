// SPDX-License-Identifier: Apache-2.0
#pragma once
// The printer's state as IPP shows it, from vornd's answers: whether a job may print
// now, the printer-state-reasons, a message for the job, and the battery as a supply
// level. The status itself is read by the client library (client/printer_condition);
// this is the application's wording of it.
//
// Threading: pure functions; any thread.

#include <string>
#include <vector>

#include "ipc/value.h"

namespace vorn::printer_app {

enum class Reason { kMediaEmpty, kOverheated, kLowBattery, kOtherError };

struct IppCondition {
  bool ready = false;
  std::vector<Reason> reasons;
  // Empty when ready; else what the user reads beside the waiting job.
  std::string message;
  int battery = -1;  // percent, -1 when unknown
};

// From the result of "printer.status.get": {"ok", "state", "battery", "temp"}. A
// result of another shape reads as an unknown error.
IppCondition ReadStatus(const ipc::Value& result);

// The list of printers in "printer.list"'s result, each as the web page's line:
// "MXW01 c0:12:34:ab:cd:ef (-52 dBm)" with its address.
struct ListedPrinter {
  std::string address;
  std::string info;
};
std::vector<ListedPrinter> ReadPrinterList(const ipc::Value& result);

}  // namespace vorn::printer_app
