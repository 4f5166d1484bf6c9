// SPDX-License-Identifier: Apache-2.0
#pragma once
// GATT attribute types and the characteristic declaration value
// (Bluetooth Core Specification, Vol 3, Part G, 3.1 to 3.3), as discovery reads them
// and a server builds them.
//
// Pure code; no Asio.

#include <cstdint>
#include <optional>

#include "common/bytes.h"

namespace vorn::gatt {

inline constexpr std::uint16_t kPrimaryServiceType = 0x2800;
inline constexpr std::uint16_t kCharacteristicType = 0x2803;
inline constexpr std::uint16_t kClientCharacteristicConfigurationType = 0x2902;

// Client Characteristic Configuration bits (3.3.3.3).
inline constexpr std::uint16_t kNotificationsEnabled = 0x0001;
inline constexpr std::uint16_t kIndicationsEnabled = 0x0002;

// The value of a characteristic declaration (3.3.1): properties, value handle, and a
// UUID of 2 or 16 bytes.
struct CharacteristicDeclaration {
  std::uint8_t properties = 0;
  std::uint16_t value_handle = 0;
  Bytes uuid;

  Bytes Build() const;
  // Exactly 5 or 19 bytes.
  static std::optional<CharacteristicDeclaration> Read(ByteView value);
  bool operator==(const CharacteristicDeclaration&) const = default;
};

// A 16-bit UUID as it goes over the air: low byte first.
Bytes Uuid16Bytes(std::uint16_t uuid);

}  // namespace vorn::gatt
