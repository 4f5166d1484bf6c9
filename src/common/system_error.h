// SPDX-License-Identifier: Apache-2.0
#pragma once
// The system's reason for a failed call, in the style of every message the project
// writes: the C library's text with a lower-case first letter, as in
// "operation not permitted". One rule for the daemon, the stack and the tools, so that
// the same failure reads the same everywhere.
//
// Threading: pure functions; any thread.

#include <string>
#include <system_error>

namespace vorn {

std::string SystemErrorText(int error_number);
std::string SystemErrorText(const std::error_code& error);

}  // namespace vorn
