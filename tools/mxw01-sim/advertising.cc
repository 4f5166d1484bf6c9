// SPDX-License-Identifier: Apache-2.0
#include "tools/mxw01-sim/advertising.h"

#include <cstring>

namespace vorn::sim {
namespace {

// Builds the bytes a simulated printer advertises and the parameter blocks of the HCI commands
// that carry them. AddStructure writes one length, type and data element, and
// BuildAdvertisingPayloads chains such elements into two payloads. Each payload is then meant to
// be wrapped by AdvertisingDataCommandBytes. The length byte counts the type too, so one byte of
// flags is written as 02 01 0A.
void AddStructure(ByteWriter& out, std::uint8_t type, ByteView data) {
  out.U8(static_cast<std::uint8_t>(data.size() + 1)).U8(type).Append(data);
}

ByteView TextBytes(const std::string& text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace

AdvertisingPayloads BuildAdvertisingPayloads(const SimOptions& options) {
  ByteWriter advertising, response;
  const std::uint8_t flags[] = {kPrinterFlags};
  AddStructure(advertising, kAdFlags, flags);
  ByteWriter& named = options.name_in_scan_response ? response : advertising;
  if (options.faults.short_name) {
    AddStructure(named, kAdShortenedLocalName,
                 ByteView(reinterpret_cast<const std::uint8_t*>(kShortenedName),
                          std::strlen(kShortenedName)));
  }
  AddStructure(named, kAdCompleteLocalName, TextBytes(options.name));
  return {advertising.Take(), response.Take()};
}

Bytes AdvertisingParametersBytes(bool random_address) {
  ByteWriter out;
  // Intervals are in units of 0.625 ms: 0x0020 is 32 units, or 20 ms.
  out.U16(0x0020)   // Advertising_Interval_Min, 20 ms
      .U16(0x0030)  // Advertising_Interval_Max, 30 ms
      .U8(0x00)     // ADV_IND
      .U8(random_address ? 0x01 : 0x00)
      .U8(0x00)     // Peer_Address_Type (unused for undirected)
      .Append(std::array<std::uint8_t, 6>{})
      .U8(0x07)     // all three channels
      .U8(0x00);    // no filter accept list
  return out.Take();
}

Bytes AdvertisingDataCommandBytes(ByteView data) {
  Bytes out(32, 0x00);
  // Bytes past the 31st are left out, so the copy stays inside the 32-byte block and the length
  // byte matches what was copied.
  std::size_t size = std::min<std::size_t>(data.size(), 31);
  out[0] = static_cast<std::uint8_t>(size);
  std::copy_n(data.begin(), size, out.begin() + 1);
  return out;
}

}  // namespace vorn::sim
