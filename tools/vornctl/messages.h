// SPDX-License-Identifier: Apache-2.0
#pragma once
// The check of a printer's address as vornctl's options take it.
//
// Threading: pure functions; any thread.

#include <string_view>

namespace vorn::vornctl {

// Six pairs of hexadecimal digits separated by colons, such as C0:00:00:00:01:02.
bool IsBluetoothAddress(std::string_view text);

}  // namespace vorn::vornctl
