// SPDX-License-Identifier: Apache-2.0
#pragma once
// A Bluetooth UUID as it travels over the air: 2 or 16 bytes, least significant first.

#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/error.h"

namespace vorn::ble {

class Uuid {
 public:
  Uuid() = default;
  explicit Uuid(Bytes over_the_air) : bytes_(std::move(over_the_air)) {}
  static Uuid From16(std::uint16_t value) {
    return Uuid(Bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)});
  }
  // "ae30", or a 128-bit form with or without dashes; read most significant first.
  static Result<Uuid> Parse(std::string_view text);

  const Bytes& bytes() const { return bytes_; }
  // Most significant byte first, two lower-case hex digits a byte, no separators.
  std::string Text() const;
  bool operator==(const Uuid&) const = default;

 private:
  Bytes bytes_;
};

}  // namespace vorn::ble
