// SPDX-License-Identifier: Apache-2.0
#pragma once
// One advertising device as a scan delivers it.

#include <array>
#include <cstdint>
#include <string>

#include "ble/address.h"
#include "common/bytes.h"

namespace vorn::ble {

struct Advertisement {
  Address address;
  Bytes advertising_data;
  // Empty until a scan response is attached.
  Bytes scan_response;
  // Signal strength of the latest report, in dBm.
  std::int8_t rssi = 0;
  // First Shortened Local Name (0x08), else first Complete Local Name (0x09), over the
  // advertising data followed by the scan response; empty when there is neither.
  std::string LocalName() const;
};

}  // namespace vorn::ble
