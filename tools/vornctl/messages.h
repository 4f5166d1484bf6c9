// SPDX-License-Identifier: Apache-2.0
#pragma once
// The messages that tell a user what to do next: the daemon's errors that have a
// likely cause, the check of a printer's address, and the hints for a daemon that
// cannot be reached.
//
// Threading: pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace vorn::vornctl {

// The daemon's error text as the user is shown it. A scan that found no printer in its
// 10 s becomes a question about the printer; other texts are shown as they came.
std::string ExplainDaemonError(std::string_view message, const std::optional<std::string>& address);

// Six pairs of hexadecimal digits separated by colons, such as C0:00:00:00:01:02.
bool IsBluetoothAddress(std::string_view text);

// What to check when connecting to the daemon's socket failed with `error_number`;
// empty when there is nothing useful to say.
std::string ConnectHint(int error_number);

}  // namespace vorn::vornctl
