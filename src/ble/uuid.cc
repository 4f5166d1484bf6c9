// SPDX-License-Identifier: Apache-2.0
#include "ble/uuid.h"

#include <algorithm>

#include "common/hex_digit.h"

namespace vorn::ble {

// Converts between a UUID's written form, most significant digit first, and the stored bytes,
// least significant first. Parse reads pairs of digits and reverses the result; Text walks the
// same bytes backwards, so it restores the written order without dashes.
Result<Uuid> Uuid::Parse(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != '-') digits += c;
  }
  // Both accepted lengths are even, so digits[i + 1] below stays in range.
  if (digits.size() != 4 && digits.size() != 32) {
    return Fail("invalid UUID " + std::string(text));
  }
  Bytes bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    int high = HexDigitValue(digits[i]), low = HexDigitValue(digits[i + 1]);
    if (high < 0 || low < 0) return Fail("invalid UUID " + std::string(text));
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  // "ae30" was collected as AE 30 and is stored as 30 AE.
  std::reverse(bytes.begin(), bytes.end());
  return Uuid(std::move(bytes));
}

std::string Uuid::Text() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (auto it = bytes_.rbegin(); it != bytes_.rend(); ++it) {
    text += kHex[*it >> 4];
    text += kHex[*it & 0x0F];
  }
  return text;
}

}  // namespace vorn::ble
