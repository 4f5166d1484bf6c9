// SPDX-License-Identifier: Apache-2.0
#pragma once
// The printer's command frame and the two ready-made ways of sending one.
//
//   22 21 | code | 00 | length (16-bit LE) | payload | CRC-8 of the payload | FF
//
// The CRC-8 has the polynomial 0x07, initial value 0, no reflection and no final XOR
// (CRC-8/SMBUS; "123456789" gives 0xF4). It covers the payload alone.
//
// Threading: stateless; the send operations are coroutines on the event-loop thread.

#include <array>
#include <asio/awaitable.hpp>
#include <cstdint>

#include "ble/central.h"
#include "common/bytes.h"
#include "common/error.h"

namespace vorn::mxw01 {

inline constexpr std::array<std::uint8_t, 2> PrintCommandHeader = {0x22, 0x21};
inline constexpr std::uint8_t PrintCommandFooter = 0xFF;

inline constexpr std::uint8_t CmdGetStatus = 0xA1;
inline constexpr std::uint8_t CmdSetIntensity = 0xA2;
inline constexpr std::uint8_t CmdEjectPaper = 0xA3;
inline constexpr std::uint8_t CmdRetractPaper = 0xA4;
inline constexpr std::uint8_t CmdGetQueryCount = 0xA7;
inline constexpr std::uint8_t CmdPrint = 0xA9;
inline constexpr std::uint8_t CmdGetBattery = 0xAB;
inline constexpr std::uint8_t CmdFlush = 0xAD;
inline constexpr std::uint8_t CmdGetPrintType = 0xB0;
inline constexpr std::uint8_t CmdGetVersion = 0xB1;

std::uint8_t CalculateCRC8(ByteView data);

// A complete frame of `payload.size() + 8` bytes. The length field carries the low 16
// bits of the payload's size; the system's payloads are 1, 2 or 4 bytes.
Bytes BuildCommand(std::uint8_t cmdId, ByteView payload);

// Writes the frame of `cmdId` with the payload 00 to `printChr` without response; the
// stack's write error comes back unchanged.
asio::awaitable<Result<void>> SendSimpleCommand(ble::GattClient& client,
                                                const ble::Characteristic& printChr,
                                                std::uint8_t cmdId);

// As SendSimpleCommand, with the low 16 bits of `lines`, little-endian, as payload.
asio::awaitable<Result<void>> SendLineCommand(ble::GattClient& client,
                                              const ble::Characteristic& printChr,
                                              std::uint8_t cmdId, std::uint64_t lines);

}  // namespace vorn::mxw01
