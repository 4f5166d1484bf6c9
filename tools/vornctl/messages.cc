// SPDX-License-Identifier: Apache-2.0
#include "tools/vornctl/messages.h"

#include <cctype>
#include <cerrno>

namespace vorn::vornctl {

// Turns failures into advice for the user and checks the form of a printer's address. The
// functions are independent and keep no state; an error text or number without special advice
// yields the unchanged message or an empty hint.
std::string ExplainDaemonError(std::string_view message,
                               const std::optional<std::string>& address) {
  constexpr std::string_view kScanTimedOut = "scan error: context deadline exceeded";
  // Only the ending is compared, so anything the daemon puts before it doesn't matter.
  if (message.ends_with(kScanTimedOut)) {
    const std::string which = address ? "no MXW01 printer at " + *address : "no MXW01 printer";
    return which + " answered within 10 s \u2014 is it switched on and in range?";
  }
  return std::string(message);
}

bool IsBluetoothAddress(std::string_view text) {
  if (text.size() != 17) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Colons belong at indexes 2, 5, 8, 11 and 14, hex digits of either case at the other twelve.
    if (i % 3 == 2 ? c != ':' : std::isxdigit(c) == 0) return false;
  }
  return true;
}

std::string ConnectHint(int error_number) {
  switch (error_number) {
    case ENOENT:
    case ECONNREFUSED:
      return "is vornd running? (systemctl status vornd)";
    case EACCES:
    case EPERM:
      return "is your user in group vorn? (sudo usermod -aG vorn $USER, then log in again)";
    default:
      return "";
  }
}

}  // namespace vorn::vornctl
