// SPDX-License-Identifier: Apache-2.0
#include "mxw01/image_transfer.h"

#include <algorithm>
#include <string>

#include "common/pause.h"
#include "mxw01/command.h"

namespace vorn::mxw01 {
namespace {

// A raster is printed in a fixed sequence: intensity, print command with the height, the rows in
// paced chunks, then flush. Commands go to printChr and pixels to dataChr. The first failed write,
// or a limit that is done before a row, ends the transfer at once, so flush is sent only after all
// rows have been written.
constexpr std::uint8_t kPrintCommandFixedByte = 0x30;
constexpr std::size_t kSmallestPayloadMtu = 20;

}  // namespace

std::size_t BytesPerLine(PrintMode mode) {
  // Two pixels share a byte in 4bpp mode; any other mode value is taken as one bit per pixel.
  return mode == Mode4bpp ? static_cast<std::size_t>(LinePixels) / 2
                          : static_cast<std::size_t>(LinePixels) / 8;
}

std::size_t PayloadMtu(int attMTU) {
  // A negative MTU is raised to 0 before the cast, which would otherwise make it a huge size.
  const auto mtu = static_cast<std::size_t>(std::max(attMTU, 0));
  // The result is never 0, and the chunk loop relies on that to advance.
  return mtu > ble::kWriteHeaderSize ? mtu - ble::kWriteHeaderSize : kSmallestPayloadMtu;
}

asio::awaitable<Result<void>> SendImageBufferToPrinter(ble::GattClient& client,
                                                       const ble::Characteristic& dataChr,
                                                       const ble::Characteristic& printChr,
                                                       ByteView pixels, int height,
                                                       PrintMode mode, std::uint8_t intensity,
                                                       int attMTU, const Context::Ptr& limit) {
  const std::size_t bytes_per_line = BytesPerLine(mode);
  const std::size_t lines = height > 0 ? static_cast<std::size_t>(height) : 0;
  // Dividing counts whole rows only and avoids an overflow in lines * bytes_per_line. The check
  // precedes every write, so a short raster sends nothing; surplus pixels are ignored.
  if (pixels.size() / bytes_per_line < lines) {
    co_return Fail("raster too short: " + std::to_string(lines) + " lines need " +
                   std::to_string(lines * bytes_per_line) + " bytes, got " +
                   std::to_string(pixels.size()));
  }

  // Frames are named before each co_await: g++ 12 may destroy a temporary of a co_await
  // expression twice.
  const std::uint8_t intensity_payload[] = {intensity};
  const Bytes intensity_frame = BuildCommand(CmdSetIntensity, intensity_payload);
  if (auto sent = co_await client.WriteWithoutResponse(printChr, intensity_frame); !sent) {
    co_return Fail(sent.error().Wrap("intensity set failed"));
  }

  // The height is sent low byte first: 300 goes out as 2C 01. Only its low 16 bits fit.
  const std::uint8_t print_payload[] = {static_cast<std::uint8_t>(height),
                                        static_cast<std::uint8_t>(height >> 8),
                                        kPrintCommandFixedByte, mode};
  const Bytes print_frame = BuildCommand(CmdPrint, print_payload);
  if (auto sent = co_await client.WriteWithoutResponse(printChr, print_frame); !sent) {
    co_return Fail(sent.error().Wrap("print command failed"));
  }

  const std::size_t chunk_size = PayloadMtu(attMTU);
  Pacer pacer(DefaultSleep);
  for (std::size_t y = 0; y < lines; ++y) {
    // Tested once per row, so a row already begun is not abandoned because of the limit.
    if (limit->Done()) {
      co_return Fail(limit->Err()->Wrap("line " + std::to_string(y) + " not sent"));
    }
    ByteView line = pixels.subspan(y * bytes_per_line, bytes_per_line);
    for (std::size_t offset = 0; offset < bytes_per_line; offset += chunk_size) {
      // The last chunk takes what is left: a 48-byte row with 20-byte chunks goes out as 20, 20
      // and 8. Chunks never span two rows.
      ByteView chunk = line.subspan(offset, std::min(chunk_size, bytes_per_line - offset));
      if (auto sent = co_await client.WriteWithoutResponse(dataChr, chunk); !sent) {
        co_return Fail(sent.error().Wrap("line " + std::to_string(y) + " chunk write failed"));
      }
      // The pause also follows the last chunk, so it separates the raster from the flush.
      co_await pacer.Pause();
    }
  }

  const std::uint8_t flush_payload[] = {0x00};
  const Bytes flush_frame = BuildCommand(CmdFlush, flush_payload);
  if (auto sent = co_await client.WriteWithoutResponse(printChr, flush_frame); !sent) {
    co_return Fail(sent.error().Wrap("flush failed"));
  }
  co_return Result<void>{};
}

}  // namespace vorn::mxw01
