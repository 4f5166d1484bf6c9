// SPDX-License-Identifier: Apache-2.0
#pragma once
// The five printer queries and the two paper motions, each one whole exchange of its
// own with the printer: find, connect, discover, send, (for a query) wait for the
// answering notification, disconnect. The printer lock is held by the dispatcher.
//
// Threading: coroutines on the event-loop thread, on the request's task. The query's
// notification handler runs on the stack's notification task and only queues.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "ble/central.h"
#include "common/bytes.h"
#include "common/context.h"
#include "common/error.h"
#include "ipc/value.h"

namespace vorn::methods {

// The limit of a whole query or paper motion, derived from the shutdown context.
inline constexpr std::chrono::seconds QueryTimeout{15};
// How long a query waits for its answer after the command write; never restarted.
inline constexpr std::chrono::seconds NotificationTimeout{2};
inline constexpr std::uint16_t QueryMtu = 100;
// Notifications beyond this many, unread, are dropped.
inline constexpr std::size_t NotificationQueueCapacity = 8;

// Sends `cmd` and yields the first notification that answers it, header included.
// Notifications too short, with a wrong header or for another command are skipped.
// Errors besides those of the scan, connection, discovery, subscription and write:
// "missing notification characteristic", "missing command characteristic", "timeout
// waiting for notification 0x%02X", and the time limit's own text.
asio::awaitable<Result<Bytes>> doQuery(ble::Device& device, Context::Ptr shutdown,
                                       const ipc::Object& params, std::uint8_t cmd);

// Sends `cmd` with the low 16 bits of `lines` and waits for nothing. No MTU exchange.
asio::awaitable<Result<void>> doLineCommand(ble::Device& device, Context::Ptr shutdown,
                                            const ipc::Object& params, std::uint8_t cmd,
                                            std::uint64_t lines);

// The rows. Results: the Status object; {"battery"}; the Version object;
// {"printType"}; {"queryCount"} as six upper-case hex pairs joined by blanks;
// {"eject"} and {"retract"} with the line count as read.
asio::awaitable<Result<ipc::Value>> printerStatusGet(ble::Device& device, Context::Ptr shutdown,
                                                     const ipc::Object& params);
asio::awaitable<Result<ipc::Value>> printerBatteryGet(ble::Device& device, Context::Ptr shutdown,
                                                      const ipc::Object& params);
asio::awaitable<Result<ipc::Value>> printerVersionGet(ble::Device& device, Context::Ptr shutdown,
                                                      const ipc::Object& params);
asio::awaitable<Result<ipc::Value>> printerPrintTypeGet(ble::Device& device,
                                                        Context::Ptr shutdown,
                                                        const ipc::Object& params);
asio::awaitable<Result<ipc::Value>> printerQueryCountGet(ble::Device& device,
                                                         Context::Ptr shutdown,
                                                         const ipc::Object& params);
asio::awaitable<Result<ipc::Value>> paperEject(ble::Device& device, Context::Ptr shutdown,
                                               const ipc::Object& params);
asio::awaitable<Result<ipc::Value>> paperRetract(ble::Device& device, Context::Ptr shutdown,
                                                 const ipc::Object& params);

}  // namespace vorn::methods
