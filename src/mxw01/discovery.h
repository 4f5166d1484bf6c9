// SPDX-License-Identifier: Apache-2.0
#pragma once
// Finding the printer in a scan, and locating its three characteristics on a link.
//
// Threading: coroutines on the event-loop thread; the scan handler runs on the stack's
// coroutines on the same thread.

#include <asio/awaitable.hpp>
#include <optional>
#include <string_view>

#include "ble/central.h"
#include "common/context.h"
#include "common/error.h"

namespace vorn::mxw01 {

// Scans for at most ScanTimeout under `ctx`. With a non-empty `address` the printer is
// the device whose address text equals `address` in lower case (nothing else is done to
// it); with an empty one it is a device advertising the local name TargetPrinterName
// exactly. The match recorded last before the scan returns is the result.
// Errors: "scan error: <the scan's reason>" (after 10 s without a match this reads
// "scan error: context deadline exceeded"); "printer not found" when `ctx` was
// cancelled before anything matched.
asio::awaitable<Result<ble::Advertisement>> FindPrinter(ble::Device& device, Context::Ptr ctx,
                                                        std::string_view address);

// The printer's characteristics, each absent when the service lacks it.
struct PrinterChars {
  std::optional<ble::Characteristic> printChr;   // AE01
  std::optional<ble::Characteristic> notifyChr;  // AE02
  std::optional<ble::Characteristic> dataChr;    // AE03
};

// Discovers the first AE30 service (16-bit form only) and its characteristics; of
// several with the same UUID the last in handle order wins. Errors: "service discovery
// failed: <stack>", "service discovery failed" (no such service), "characteristic
// discovery failed: <stack>".
asio::awaitable<Result<PrinterChars>> DiscoverChars(ble::GattClient& client);

}  // namespace vorn::mxw01
