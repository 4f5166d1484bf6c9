// SPDX-License-Identifier: Apache-2.0
#include "daemon/routes.h"

#include "methods/list_method.h"
#include "methods/print_method.h"
#include "methods/query_methods.h"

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
  routes.emplace("printer.status.get", bind(device, methods::printerStatusGet));
  routes.emplace("printer.battery.get", bind(device, methods::printerBatteryGet));
  routes.emplace("printer.version.get", bind(device, methods::printerVersionGet));
  routes.emplace("printer.printtype.get", bind(device, methods::printerPrintTypeGet));
  routes.emplace("printer.querycount.get", bind(device, methods::printerQueryCountGet));
  routes.emplace("paper.eject", bind(device, methods::paperEject));
  routes.emplace("paper.retract", bind(device, methods::paperRetract));
  routes.emplace("print.start", bind(device, methods::printStart));
  routes.emplace("printer.list", bind(device, methods::printerList));
  return routes;
}

}  // namespace vorn::daemon
