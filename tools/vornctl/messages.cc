// SPDX-License-Identifier: Apache-2.0
#include "tools/vornctl/messages.h"

#include "ble/address.h"

namespace vorn::vornctl {

std::string ExplainFailure(const client::Failure& failure,
                           const std::optional<std::string>& address) {
  if (failure.kind == client::FailureKind::kPrinterAbsent) {
    const std::string which = address ? "no MXW01 printer at " + *address : "no MXW01 printer";
    return which + " answered within 10 s \u2014 is it switched on and in range?";
  }
  return failure.text;
}

bool IsBluetoothAddress(std::string_view text) { return ble::Address::Parse(text).has_value(); }

}  // namespace vorn::vornctl
