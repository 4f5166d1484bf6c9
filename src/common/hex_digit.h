// SPDX-License-Identifier: Apache-2.0
#pragma once
// The value of one hexadecimal digit, in either case: what addresses, UUIDs, JSON's
// \u escapes and the emulated printer's options all read.
//
// Threading: pure; any thread.

namespace vorn {

// 0 to 15, or -1 for a character that is no hexadecimal digit.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace vorn
