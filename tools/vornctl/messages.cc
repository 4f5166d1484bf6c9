// SPDX-License-Identifier: Apache-2.0
#include "tools/vornctl/messages.h"

#include <cctype>

namespace vorn::vornctl {

std::string ExplainFailure(const client::Failure& failure,
                           const std::optional<std::string>& address) {
  if (failure.kind == client::FailureKind::kPrinterAbsent) {
    const std::string which = address ? "no MXW01 printer at " + *address : "no MXW01 printer";
    return which + " answered within 10 s \u2014 is it switched on and in range?";
  }
  return failure.text;
}

bool IsBluetoothAddress(std::string_view text) {
  if (text.size() != 17) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (i % 3 == 2 ? c != ':' : std::isxdigit(c) == 0) return false;
  }
  return true;
}

}  // namespace vorn::vornctl
