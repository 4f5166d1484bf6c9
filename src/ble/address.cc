// SPDX-License-Identifier: Apache-2.0
#include "ble/address.h"

#include "common/hex_digit.h"

namespace vorn::ble {

std::optional<Address> Address::Parse(std::string_view text, bool random) {
  // Six pairs and five colons make 17 characters, which keeps every index below in range.
  if (text.size() != 17) return std::nullopt;
  Address address;
  address.random = random;
  for (std::size_t pair = 0; pair < 6; ++pair) {
    const std::size_t at = pair * 3;
    // The last pair starts at 15 and has no colon after it; reading at + 2 there would pass the
    // end.
    if (pair < 5 && text[at + 2] != ':') return std::nullopt;
    const int high = HexDigitValue(text[at]);
    const int low = HexDigitValue(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Text order is reversed in storage: the leading "c0" becomes 12 << 4 | 0 in bytes[5].
    address.bytes[5 - pair] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return address;
}

std::string Address::Text() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 5; i >= 0; --i) {
    std::uint8_t b = bytes[static_cast<std::size_t>(i)];
    text += kHex[b >> 4];
    text += kHex[b & 0x0F];
    if (i > 0) text += ':';
  }
  return text;
}

}  // namespace vorn::ble
