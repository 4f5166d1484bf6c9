// SPDX-License-Identifier: Apache-2.0
#pragma once
// The text of a parameterised test's case as its name shows it: CMake names each
// case's ctest test after what PrintTo prints for it, so that text must be one stable
// line. Between backticks, with \t, \r, \n and \xNN for the bytes that are not
// printable ASCII.

#include <cstdio>
#include <string>
#include <string_view>

namespace vorn::test {

inline std::string CaseText(std::string_view text) {
  std::string out = "`";
  for (unsigned char c : text) {
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c > 0x7E) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "`";
}

}  // namespace vorn::test
