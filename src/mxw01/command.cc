// SPDX-License-Identifier: Apache-2.0
#include "mxw01/command.h"

namespace vorn::mxw01 {
namespace {

// Command frames are assembled and written to the printer here. The CRC table is computed at
// compile time and spot-checked by the static_assert; CalculateCRC8 walks a payload through it,
// and BuildCommand places the result after the payload. Both send operations build their frame
// this way and differ only in the payload.
constexpr std::uint8_t kCrc8Polynomial = 0x07;

// Entry i is the CRC of the single byte i.
constexpr std::array<std::uint8_t, 256> MakeCrc8Table() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i;
    for (int bit = 0; bit < 8; ++bit) {
      // Bits shifted beyond bit 7 stay in the wider variable but affect neither the test nor the
      // low byte, and the cast below drops them. Entry 128 begins as 0x80, becomes 0x107 and ends
      // with low byte 0x89.
      crc = (crc & 0x80) ? ((crc << 1) ^ kCrc8Polynomial) : (crc << 1);
    }
    table[i] = static_cast<std::uint8_t>(crc);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kCrc8Table = MakeCrc8Table();

static_assert(kCrc8Table[1] == 0x07 && kCrc8Table[2] == 0x0E && kCrc8Table[128] == 0x89 &&
              kCrc8Table[255] == 0xF3);

}  // namespace

std::uint8_t CalculateCRC8(ByteView data) {
  std::uint8_t crc = 0x00;
  // For the bytes 01 00 the CRC goes from 0 to 0x07, then to entry 7, 0x15.
  for (std::uint8_t byte : data) crc = kCrc8Table[crc ^ byte];
  return crc;
}

Bytes BuildCommand(std::uint8_t cmdId, ByteView payload) {
  ByteWriter frame;
  frame.Append(PrintCommandHeader)
      .U8(cmdId)
      .U8(0x00)
      .U16(static_cast<std::uint16_t>(payload.size()))
      .Append(payload)
      .U8(CalculateCRC8(payload))
      .U8(PrintCommandFooter);
  return frame.Take();
}

asio::awaitable<Result<void>> SendSimpleCommand(ble::GattClient& client,
                                                const ble::Characteristic& printChr,
                                                std::uint8_t cmdId) {
  const std::uint8_t payload[] = {0x00};
  Bytes frame = BuildCommand(cmdId, payload);
  co_return co_await client.WriteWithoutResponse(printChr, frame);
}

asio::awaitable<Result<void>> SendLineCommand(ble::GattClient& client,
                                              const ble::Characteristic& printChr,
                                              std::uint8_t cmdId, std::uint64_t lines) {
  // 300 lines (0x012C) go out as 2C 01.
  const std::uint8_t payload[] = {static_cast<std::uint8_t>(lines),
                                  static_cast<std::uint8_t>(lines >> 8)};
  Bytes frame = BuildCommand(cmdId, payload);
  co_return co_await client.WriteWithoutResponse(printChr, frame);
}

}  // namespace vorn::mxw01
