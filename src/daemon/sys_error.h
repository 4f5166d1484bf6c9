// SPDX-License-Identifier: Apache-2.0
#pragma once
// The system's reason for a failed call, as the daemon writes it into its messages:
// the C library's text with a lower-case first letter ("no such file or directory").

#include <string>

namespace vorn::daemon {

std::string ErrnoText(int errnum);

}  // namespace vorn::daemon
