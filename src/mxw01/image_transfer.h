// SPDX-License-Identifier: Apache-2.0
#pragma once
// Sending one raster image to a connected printer: intensity, the print command with
// the height and mode, every raster line in chunks that fit one Write Command and never
// cross a line (one chunk each DefaultSleep, paced by a Pacer), then flush. Nothing is
// awaited from the printer; the pacing is the only flow control. The exchange's time
// limit is looked at before each line, so a transfer never outlasts it by more than one
// line.
//
// Threading: a coroutine on the event-loop thread, on the print request's own task.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>

#include "ble/central.h"
#include "common/bytes.h"
#include "common/context.h"
#include "common/error.h"

namespace vorn::mxw01 {

// The raster format byte carried in the print command.
using PrintMode = std::uint8_t;
inline constexpr PrintMode Mode1bpp = 0;  // 48-byte lines
inline constexpr PrintMode Mode4bpp = 2;  // 192-byte lines

inline constexpr int LinePixels = 384;
// One raster chunk each DefaultSleep: each follows the return of the write before it by
// at least DefaultSleep, however late the pause's wake came.
inline constexpr std::chrono::milliseconds DefaultSleep{6};

// 192 for Mode4bpp, 48 for any other mode value.
std::size_t BytesPerLine(PrintMode mode);
// attMTU - 3, or 20 when attMTU is 3 or less.
std::size_t PayloadMtu(int attMTU);

// Errors: "intensity set failed: ...", "print command failed: ...", "line N chunk write
// failed: ..." and "flush failed: ...", each wrapping the stack's write error; "line N
// not sent: ..." wrapping the reason `limit` ended with. The first failure ends the
// transfer. A raster shorter than height lines is refused before the
// first write ("raster too short: ..."). The print command carries the low 16 bits of
// the height.
asio::awaitable<Result<void>> SendImageBufferToPrinter(ble::GattClient& client,
                                                       const ble::Characteristic& dataChr,
                                                       const ble::Characteristic& printChr,
                                                       ByteView pixels, int height,
                                                       PrintMode mode, std::uint8_t intensity,
                                                       int attMTU, const Context::Ptr& limit);

}  // namespace vorn::mxw01
