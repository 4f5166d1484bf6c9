// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the printer puts on the air: its advertising data and scan response (AD
// structures, Core Supplement Part A, 1), and the HCI commands that set advertising up
// (Core Vol 4, Part E, 7.8.5 to 7.8.9).
//
// Pure functions; no I/O.

#include <array>
#include <cstdint>

#include "common/bytes.h"
#include "tools/mxw01-sim/sim_options.h"

namespace vorn::sim {

// AD types and the flags the real printer sends: LE General Discoverable Mode and
// Simultaneous LE and BR/EDR (Controller).
inline constexpr std::uint8_t kAdFlags = 0x01;
inline constexpr std::uint8_t kAdShortenedLocalName = 0x08;
inline constexpr std::uint8_t kAdCompleteLocalName = 0x09;
inline constexpr std::uint8_t kPrinterFlags = 0x0A;
inline constexpr char kShortenedName[] = "MXW";
inline constexpr std::size_t kMaxLegacyAdvertisingBytes = 31;

struct AdvertisingPayloads {
  Bytes advertising_data;
  Bytes scan_response;
};

// Flags always go in the advertising data. The name (after "MXW" with the short-name
// fault) goes there too, or only in the scan response.
AdvertisingPayloads BuildAdvertisingPayloads(const SimOptions& options);

// LE Set Advertising Parameters: connectable undirected (ADV_IND), 20 ms to 30 ms,
// all three channels, own address public or random.
Bytes AdvertisingParametersBytes(bool random_address);
// LE Set Advertising Data / Scan Response Data: the length, then 31 bytes zero-padded.
Bytes AdvertisingDataCommandBytes(ByteView data);


}  // namespace vorn::sim
