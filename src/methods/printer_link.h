// SPDX-License-Identifier: Apache-2.0
#pragma once
// The opening steps every printer exchange shares: find the printer by the request's
// "address" (or by its name), then connect to it, both under the exchange's time limit.
//
// Threading: a coroutine on the event-loop thread, on the request's task.

#include <asio/awaitable.hpp>
#include <memory>

#include "ble/central.h"
#include "common/context.h"
#include "common/error.h"
#include "ipc/value.h"

namespace vorn::methods {

// The errors of the scan and of the connection attempt come back unchanged. The caller
// owns the link and disconnects it on every way out.
asio::awaitable<Result<std::unique_ptr<ble::GattClient>>> connectPrinter(
    ble::Device& device, Context::Ptr limit, const ipc::Object& params);

}  // namespace vorn::methods
