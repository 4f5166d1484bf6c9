// SPDX-License-Identifier: Apache-2.0
#pragma once
// ATT error codes (Bluetooth Core Specification, Vol 3, Part F, 3.4.1.1) and the texts
// that callers see for them.

#include <cstdint>
#include <string>

namespace vorn::att {

namespace error {
inline constexpr std::uint8_t kInvalidHandle = 0x01;
inline constexpr std::uint8_t kInvalidPdu = 0x04;
inline constexpr std::uint8_t kRequestNotSupported = 0x06;
inline constexpr std::uint8_t kAttributeNotFound = 0x0A;
inline constexpr std::uint8_t kUnlikelyError = 0x0E;
}  // namespace error

// "request not supported", "reserved error code (0x12)", "application error code
// (0x80)", "profile or service error".
std::string ErrorText(std::uint8_t code);

}  // namespace vorn::att
