// SPDX-License-Identifier: Apache-2.0
#include "methods/printer_link.h"

#include "methods/params.h"
#include "mxw01/discovery.h"

namespace vorn::methods {

// An absent address is passed on as empty text. Both steps share one limit, so time spent finding
// the printer is lost to the connection attempt.
asio::awaitable<Result<std::unique_ptr<ble::GattClient>>> connectPrinter(
    ble::Device& device, Context::Ptr limit, const ipc::Object& params) {
  const std::string address = getString(params, "address");
  auto adv = co_await mxw01::FindPrinter(device, limit, address);
  if (!adv) co_return Fail(adv.error());
  co_return co_await device.Connect(limit, adv->address);
}

}  // namespace vorn::methods
