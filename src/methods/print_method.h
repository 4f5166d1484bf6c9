// SPDX-License-Identifier: Apache-2.0
#pragma once
// "print.start": validate the request, then one exchange of its own with the printer
// (find, connect, MTU exchange, discover, transfer the raster, disconnect). By default
// it answers once the last write has been taken by the stack, and nothing is read back.
// With "wait": true it subscribes to the printer's notifications before sending and
// answers only once the printer reports the job printed (the print-complete
// notification), so that "printed" means on paper.
//
// Threading: a coroutine on the event-loop thread, on the request's task.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>

#include "ble/central.h"
#include "common/context.h"
#include "common/error.h"
#include "ipc/value.h"
#include "mxw01/image_transfer.h"

namespace vorn::methods {

inline constexpr std::uint16_t PrintMtu = 100;
// The link's ATT MTU when the exchange fails.
inline constexpr int DefaultAttMtu = 23;
// The print command carries the height in 16 bits.
inline constexpr std::int64_t MaxPrintHeight = 65535;

// The whole exchange runs under one time limit, the sum of three allowances:
// - set-up: the scan, the connection, the MTU exchange, discovery and subscription;
inline constexpr std::chrono::seconds PrintSetUpTimeout{60};
// - sending: each raster write at the smallest payload (20 bytes: 3 writes a 1-bit
//   line, 10 a 4-bit one) is allowed this long, the 6 ms pause included;
inline constexpr std::chrono::milliseconds SendAllowancePerWrite{20};
// - with "wait", printing: the printer prints some 15 lines a second; 10 a second and a
//   fixed margin leave room for a slow one. This part also bounds the wait after the
//   flush on its own.
inline constexpr std::chrono::milliseconds PrintingAllowancePerLine{100};
inline constexpr std::chrono::seconds PrintingMargin{15};

std::chrono::milliseconds SendAllowance(int height, mxw01::PrintMode mode);
std::chrono::milliseconds PrintingAllowance(int height);
// The limit of the whole exchange: 60 s + sending, + printing with `wait`.
std::chrono::milliseconds PrintLimit(int height, mxw01::PrintMode mode, bool wait);

// Validations, all before any radio activity, in this order: "invalid height" (0 or
// less), "decode pixels: <base64 error>", "invalid mode" (neither "1bpp" nor "4bpp"),
// "invalid height" (above MaxPrintHeight), "pixels too short: ..." (fewer bytes than
// the height needs), "invalid wait" ("wait" neither true nor false). Then the
// exchange: "missing required characteristics" without AE01 or AE03, with "wait"
// "missing notification characteristic" without AE02, or the errors of the scan,
// connection, discovery, subscription and transfer; a transfer cut short by the limit
// fails with "line N not sent: context deadline exceeded". Once the whole raster is
// sent, a waited print fails only with a text that starts "print not confirmed: ".
asio::awaitable<Result<void>> doPrint(ble::Device& device, Context::Ptr shutdown,
                                      const ipc::Object& params);

// The row: {"printed": true} on success.
asio::awaitable<Result<ipc::Value>> printStart(ble::Device& device, Context::Ptr shutdown,
                                               const ipc::Object& params);

}  // namespace vorn::methods
