// SPDX-License-Identifier: Apache-2.0
#pragma once
// The routing table of the dispatcher: exact method name to method. Each method runs
// with the printer lock held, takes the shutdown context (from which it derives its own
// time limits) and the request's params (an empty object when the request had none),
// and yields a result value or an error whose text the client sees under "EFAIL".
//
// Threading: built once at start-up; methods run on the event-loop thread, one at a
// time, called only by the dispatcher.

#include <asio/awaitable.hpp>
#include <functional>
#include <map>
#include <string>

#include "ble/central.h"
#include "common/context.h"
#include "common/error.h"
#include "ipc/value.h"

namespace vorn::daemon {

using Method = std::function<asio::awaitable<vorn::Result<ipc::Value>>(
    Context::Ptr shutdown, const ipc::Object& params)>;
using Routes = std::map<std::string, Method, std::less<>>;

// Every row reaches the printer through `device`, which outlives the table.
Routes BuildRoutes(ble::Device& device);

}  // namespace vorn::daemon
