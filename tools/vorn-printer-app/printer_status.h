// SPDX-License-Identifier: Apache-2.0
#pragma once
// The printer's condition as the framework shows it: printer-state-reasons and the
// battery as a supply, set from each reading of the printer's status. The status
// callback reads the printer when the web page or a Get-Printer-Attributes asks, at
// most once every few seconds a printer (each reading takes a scan and a connection):
// the time of the last reading is kept in a StatusCache of the printer's own, in its
// driver data's extension.
//
// Threading: the status callback runs on client threads, the job's readings on the
// job thread; a StatusCache is shared by them and locks.

#include <pappl/pappl.h>

#include <chrono>
#include <mutex>
#include <optional>

#include "tools/vorn-printer-app/printer_condition.h"

namespace vorn::printer_app {

class StatusCache {
 public:
  using Clock = std::chrono::steady_clock;

  // Whether a reading is due at `now`, and if so takes it as the last one.
  bool TakeReading(Clock::time_point now);

 private:
  std::mutex mutex_;
  std::optional<Clock::time_point> last_reading_;
};

void ShowCondition(pappl_printer_t* printer, const IppCondition& condition);
void ShowUnreachable(pappl_printer_t* printer);

// The driver's status callback; the printer's StatusCache is its driver data's
// extension.
bool StatusCallback(pappl_printer_t* printer);

// The driver's deletion callback: frees the printer's StatusCache.
void DeleteStatusCache(pappl_printer_t* printer, pappl_pr_driver_data_t* data);

}  // namespace vorn::printer_app
