// SPDX-License-Identifier: Apache-2.0
#pragma once
// Hex texts for the simulator's tests: "01 0a00" gives the bytes 01 0A 00.

#include <cctype>
#include <string_view>

#include "common/bytes.h"

namespace vorn::sim::testing {

inline Bytes H(std::string_view text) {
  Bytes bytes;
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  return bytes;
}

inline Bytes TextBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace vorn::sim::testing
