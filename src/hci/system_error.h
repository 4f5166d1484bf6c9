// SPDX-License-Identifier: Apache-2.0
#pragma once
// The system's error texts in the daemon's style: lower-case, as in
// "operation not permitted".

#include <string>
#include <system_error>

namespace vorn::hci {

std::string SystemErrorText(int error_number);
std::string SystemErrorText(const std::error_code& error);

}  // namespace vorn::hci
