// SPDX-License-Identifier: Apache-2.0
#pragma once
// The system's text for an errno value, in the lower-case form the project's messages
// use ("no such file or directory").

#include <cctype>
#include <cstring>
#include <string>

namespace vorn::vornctl {

inline std::string SystemReason(int error_number) {
  std::string text = std::strerror(error_number);
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

}  // namespace vorn::vornctl
