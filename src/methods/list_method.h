// SPDX-License-Identifier: Apache-2.0
#pragma once
// "printer.list": the printers in range, for a client that lets its user pick one (the
// printer application's "add printer" page). One scan of a bounded time; every device
// advertising the printer's name is one entry, by address, with the signal strength of
// its latest report. The printer lock is held by the dispatcher, so no print or query
// runs during the scan.
//
// Threading: a coroutine on the event-loop thread, on the request's task.

#include <asio/awaitable.hpp>
#include <chrono>

#include "ble/central.h"
#include "common/context.h"
#include "common/error.h"
#include "ipc/value.h"

namespace vorn::methods {

// Long enough for a printer advertising every second or so to be seen twice.
inline constexpr std::chrono::seconds ListScanTime{3};

// {"printers":[{"address":..., "name":..., "rssi":...}, ...]} in the order first seen,
// "rssi" in dBm, null when the controller reports none,
// scanning for `scan_time` under `shutdown`. Errors: "scan error: <the scan's reason>"
// when the scan cannot run, and the shutdown context's own text when it ends first.
asio::awaitable<Result<ipc::Value>> listPrinters(ble::Device& device, Context::Ptr shutdown,
                                                 std::chrono::milliseconds scan_time);

// The row: listPrinters for ListScanTime; every param is ignored.
asio::awaitable<Result<ipc::Value>> printerList(ble::Device& device, Context::Ptr shutdown,
                                                const ipc::Object& params);

}  // namespace vorn::methods
