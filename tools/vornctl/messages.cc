// SPDX-License-Identifier: Apache-2.0
#include "tools/vornctl/messages.h"

#include "ble/address.h"

namespace vorn::vornctl {

// Accepts exactly the texts that ble::Address::Parse can read as an address.
bool IsBluetoothAddress(std::string_view text) { return ble::Address::Parse(text).has_value(); }

}  // namespace vorn::vornctl
