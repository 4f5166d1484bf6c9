// SPDX-License-Identifier: Apache-2.0
#pragma once
// Packets written as hex text in tests ("02 64 00"), and shown that way on failure.

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace vorn::test {

// Converts between hex text and bytes, and Hex reads back what ToHex writes. Whitespace is skipped
// even inside a pair, so "0264" and "02 64" are equal; other characters must be hex digits, as
// none are checked.
inline Bytes Hex(std::string_view text) {
  Bytes bytes;
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int digit = std::isdigit(static_cast<unsigned char>(c))
                    ? c - '0'
                    : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    if (high < 0) {
      // Held until its partner arrives: '6' then '4' gives 6 * 16 + 4 = 100.
      high = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  return bytes;
}

inline std::string ToHex(ByteView bytes) {
  std::string text;
  for (std::uint8_t byte : bytes) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    if (!text.empty()) text += ' ';
    text += digits;
  }
  return text;
}

}  // namespace vorn::test
