// SPDX-License-Identifier: Apache-2.0
#include "daemon/sys_error.h"

#include <cctype>
#include <cstring>

namespace vorn::daemon {

// Turns an errno value into message text, lowering the first letter so it reads on after a prefix.
std::string ErrnoText(int errnum) {
  std::string text = std::strerror(errnum);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace vorn::daemon
