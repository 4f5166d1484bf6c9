// SPDX-License-Identifier: Apache-2.0
#include "daemon/routes.h"

#include "daemon/list_method.h"
#include "daemon/print_method.h"
#include "daemon/query_methods.h"

namespace vorn::daemon {
namespace {

using Row = asio::awaitable<Result<ipc::Value>> (*)(ble::Device&, Context::Ptr,
                                                    const ipc::Object&);

// Not a coroutine itself: it hands its arguments to the row's own frame, so nothing the
// row uses lives in this closure.
Method bind(ble::Device& device, Row row) {
  return [&device, row](Context::Ptr shutdown, const ipc::Object& params) {
    return row(device, std::move(shutdown), params);
  };
}

}  // namespace

Routes BuildRoutes(ble::Device& device) {
  Routes routes;
  routes.emplace("printer.status.get", bind(device, printerStatusGet));
  routes.emplace("printer.battery.get", bind(device, printerBatteryGet));
  routes.emplace("printer.version.get", bind(device, printerVersionGet));
  routes.emplace("printer.printtype.get", bind(device, printerPrintTypeGet));
  routes.emplace("printer.querycount.get", bind(device, printerQueryCountGet));
  routes.emplace("paper.eject", bind(device, paperEject));
  routes.emplace("paper.retract", bind(device, paperRetract));
  routes.emplace("print.start", bind(device, printStart));
  routes.emplace("printer.list", bind(device, printerList));
  return routes;
}

}  // namespace vorn::daemon
