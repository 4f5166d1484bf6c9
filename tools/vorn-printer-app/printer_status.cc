// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-printer-app/printer_status.h"

#include <cstring>

#include "tools/vorn-printer-app/vorn_device.h"

namespace vorn::printer_app {
namespace {

using namespace std::chrono_literals;

// A printer's status shown by the web page and Get-Printer-Attributes is read from the
// printer at most this often (each reading takes a scan and a connection).
constexpr auto kStatusFreshness = 10s;

constexpr pappl_preason_t kOwnReasons =
    PAPPL_PREASON_MEDIA_EMPTY | PAPPL_PREASON_OTHER | PAPPL_PREASON_OFFLINE;

}  // namespace

bool StatusCache::TakeReading(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (last_reading_ && now - *last_reading_ < kStatusFreshness) return false;
  last_reading_ = now;
  return true;
}

void ShowCondition(pappl_printer_t* printer, const IppCondition& condition) {
  pappl_preason_t reasons = PAPPL_PREASON_NONE;
  for (Reason reason : condition.reasons) {
    reasons |= reason == Reason::kMediaEmpty ? PAPPL_PREASON_MEDIA_EMPTY : PAPPL_PREASON_OTHER;
  }
  papplPrinterSetReasons(printer, reasons, kOwnReasons & ~reasons);
  if (condition.battery < 0) return;
  pappl_supply_t battery{};
  battery.color = PAPPL_SUPPLY_COLOR_NO_COLOR;
  std::strncpy(battery.description, "Battery", sizeof battery.description - 1);
  battery.is_consumed = false;
  battery.level = condition.battery;
  battery.type = PAPPL_SUPPLY_TYPE_OTHER;
  papplPrinterSetSupplies(printer, 1, &battery);
}

void ShowUnreachable(pappl_printer_t* printer) {
  papplPrinterSetReasons(printer, PAPPL_PREASON_OFFLINE, kOwnReasons & ~PAPPL_PREASON_OFFLINE);
}

bool StatusCallback(pappl_printer_t* printer) {
  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(printer, &data);
  auto* cache = static_cast<StatusCache*>(data.extension);
  if (cache && !cache->TakeReading(StatusCache::Clock::now())) return true;
  // Busy with a job, which keeps the state up to date itself.
  pappl_device_t* device = papplPrinterOpenDevice(printer);
  if (!device) return true;
  CallOutcome outcome = QueryStatus(VornDeviceOf(device));
  papplPrinterCloseDevice(printer);
  if (outcome.result) {
    ShowCondition(printer, ReadStatus(*outcome.result));
  } else {
    ShowUnreachable(printer);
  }
  return true;
}

void DeleteStatusCache(pappl_printer_t*, pappl_pr_driver_data_t* data) {
  delete static_cast<StatusCache*>(data->extension);
  data->extension = nullptr;
}

}  // namespace vorn::printer_app
