// SPDX-License-Identifier: Apache-2.0
#include "methods/list_method.h"

#include <asio/this_coro.hpp>
#include <memory>
#include <string>
#include <vector>

#include "mxw01/profile.h"

namespace vorn::methods {
namespace {

// An advertising report's RSSI of 127 means the controller has none to give
// (Bluetooth Core Specification, Vol 4, Part E, 7.7.65.2).
constexpr std::int8_t kRssiNotAvailable = 127;

struct Seen {
  std::string address;
  std::string name;
  std::int8_t rssi = 0;
};

// What the scan handler shares with the method: the stack may keep the handler and
// call it after the scan has returned, so it owns this state, not the method's frame.
struct SeenPrinters {
  std::vector<Seen> printers;
  bool closed = false;

  void Offer(const ble::Advertisement& adv) {
    if (closed || adv.LocalName() != mxw01::TargetPrinterName) return;
    const std::string address = adv.address.Text();
    for (Seen& seen : printers) {
      if (seen.address == address) {
        seen.rssi = adv.rssi;
        return;
      }
    }
    printers.push_back({address, adv.LocalName(), adv.rssi});
  }
};

}  // namespace

asio::awaitable<Result<ipc::Value>> listPrinters(ble::Device& device, Context::Ptr shutdown,
                                                 std::chrono::milliseconds scan_time) {
  auto executor = co_await asio::this_coro::executor;
  Context::Ptr scan_ctx = Context::WithTimeout(shutdown, executor, scan_time);
  auto seen = std::make_shared<SeenPrinters>();
  ble::ScanHandler handler = [seen](const ble::Advertisement& adv) { seen->Offer(adv); };
  Result<void> scanned = co_await device.Scan(scan_ctx, std::move(handler));
  seen->closed = true;
  if (shutdown->Done()) co_return Fail(*shutdown->Err());
  if (!scanned && !scanned.error().IsDeadlineExceeded()) {
    co_return Fail(scanned.error().Wrap("scan error"));
  }
  ipc::Array printers;
  for (const Seen& printer : seen->printers) {
    ipc::Record entry;
    entry.members = {{"address", printer.address},
                     {"name", printer.name},
                     {"rssi", printer.rssi == kRssiNotAvailable
                                  ? ipc::Value()
                                  : ipc::Value(std::int64_t{printer.rssi})}};
    printers.emplace_back(std::move(entry));
  }
  co_return ipc::Object{{"printers", std::move(printers)}};
}

asio::awaitable<Result<ipc::Value>> printerList(ble::Device& device, Context::Ptr shutdown,
                                                const ipc::Object&) {
  return listPrinters(device, std::move(shutdown), ListScanTime);
}

}  // namespace vorn::methods
