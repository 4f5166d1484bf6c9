// SPDX-License-Identifier: Apache-2.0
#pragma once
// The messages that tell a user what to do next: failures that have a likely cause,
// and the check of a printer's address.
//
// Threading: pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "client/failure.h"

namespace vorn::vornctl {

// A failure as the user is shown it. A scan that found no printer becomes a question
// about the printer; other failures are shown as they came.
std::string ExplainFailure(const client::Failure& failure,
                           const std::optional<std::string>& address);

// Six pairs of hexadecimal digits separated by colons, such as C0:00:00:00:01:02.
bool IsBluetoothAddress(std::string_view text);

}  // namespace vorn::vornctl
