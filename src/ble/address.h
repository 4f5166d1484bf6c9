// SPDX-License-Identifier: Apache-2.0
#pragma once
// A Bluetooth device address and its text form, "c0:12:34:ab:cd:ef": six pairs of
// hexadecimal digits joined by colons, most significant byte first. Every program reads
// an address the user gives through Parse and writes one through Text, so that the
// daemon, its clients and the emulated printer agree on what an address is and compare
// addresses whatever the case they were typed in.
//
// Threading: pure; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::ble {

struct Address {
  // Over-the-air order: least significant byte first.
  std::array<std::uint8_t, 6> bytes{};
  bool random = false;

  // The address `text` names, in either case; empty for anything but six pairs of
  // hexadecimal digits joined by colons.
  static std::optional<Address> Parse(std::string_view text, bool random = false);

  // "c0:12:34:ab:cd:ef": most significant byte first, lower-case.
  std::string Text() const;
  bool operator==(const Address&) const = default;
};

}  // namespace vorn::ble
