#pragma once
// "print.start": validate the request, then one exchange of its own with the printer
// (find, connect, MTU exchange, discover, transfer the raster, disconnect). It answers
// once the last write has been taken by the stack; nothing is read back.
//
// Threading: a coroutine on the event-loop thread, on the request's task.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>

#include "ble/central.h"
#include "common/context.h"
#include "common/error.h"
#include "ipc/value.h"

namespace vorn::daemon {

// Bounds the scan and the connection attempt only; the transfer may take longer.
inline constexpr std::chrono::seconds PrintTimeout{60};
inline constexpr std::uint16_t PrintMtu = 100;
// The link's ATT MTU when the exchange fails.
inline constexpr int DefaultAttMtu = 23;
// The print command carries the height in 16 bits.
inline constexpr std::int64_t MaxPrintHeight = 65535;

// Validations, all before any radio activity, in this order: "invalid height" (0 or
// less), "decode pixels: <base64 error>", "invalid mode" (neither "1bpp" nor "4bpp"),
// "invalid height" (above MaxPrintHeight), "pixels too short: ..." (fewer bytes than
// the height needs). Then the exchange: "missing required characteristics" without
// AE01 or AE03, or the errors of the scan, connection, discovery and transfer.
asio::awaitable<Result<void>> doPrint(ble::Device& device, Context::Ptr shutdown,
                                      const ipc::Object& params);

// The row: {"printed": true} on success.
asio::awaitable<Result<ipc::Value>> printStart(ble::Device& device, Context::Ptr shutdown,
                                               const ipc::Object& params);

}  // namespace vorn::daemon
