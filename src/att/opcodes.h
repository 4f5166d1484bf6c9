// SPDX-License-Identifier: Apache-2.0
#pragma once
// ATT opcodes and their kinds (Bluetooth Core Specification, Vol 3, Part F, 3.3 and
// 3.4.8), with each request paired with its response.
//
// Pure code; no Asio.

#include <cstdint>
#include <optional>

namespace vorn::att {

namespace op {
inline constexpr std::uint8_t kErrorResponse = 0x01;
inline constexpr std::uint8_t kExchangeMtuRequest = 0x02;
inline constexpr std::uint8_t kExchangeMtuResponse = 0x03;
inline constexpr std::uint8_t kFindInformationRequest = 0x04;
inline constexpr std::uint8_t kFindInformationResponse = 0x05;
inline constexpr std::uint8_t kFindByTypeValueRequest = 0x06;
inline constexpr std::uint8_t kFindByTypeValueResponse = 0x07;
inline constexpr std::uint8_t kReadByTypeRequest = 0x08;
inline constexpr std::uint8_t kReadByTypeResponse = 0x09;
inline constexpr std::uint8_t kReadRequest = 0x0A;
inline constexpr std::uint8_t kReadResponse = 0x0B;
inline constexpr std::uint8_t kReadBlobRequest = 0x0C;
inline constexpr std::uint8_t kReadBlobResponse = 0x0D;
inline constexpr std::uint8_t kReadMultipleRequest = 0x0E;
inline constexpr std::uint8_t kReadMultipleResponse = 0x0F;
inline constexpr std::uint8_t kReadByGroupTypeRequest = 0x10;
inline constexpr std::uint8_t kReadByGroupTypeResponse = 0x11;
inline constexpr std::uint8_t kWriteRequest = 0x12;
inline constexpr std::uint8_t kWriteResponse = 0x13;
inline constexpr std::uint8_t kPrepareWriteRequest = 0x16;
inline constexpr std::uint8_t kPrepareWriteResponse = 0x17;
inline constexpr std::uint8_t kExecuteWriteRequest = 0x18;
inline constexpr std::uint8_t kExecuteWriteResponse = 0x19;
inline constexpr std::uint8_t kHandleValueNotification = 0x1B;
inline constexpr std::uint8_t kHandleValueIndication = 0x1D;
inline constexpr std::uint8_t kHandleValueConfirmation = 0x1E;
inline constexpr std::uint8_t kReadMultipleVariableRequest = 0x20;
inline constexpr std::uint8_t kReadMultipleVariableResponse = 0x21;
inline constexpr std::uint8_t kMultipleHandleValueNotification = 0x23;
inline constexpr std::uint8_t kWriteCommand = 0x52;
inline constexpr std::uint8_t kSignedWriteCommand = 0xD2;
}  // namespace op

enum class Kind { kRequest, kResponse, kCommand, kNotification, kIndication, kConfirmation };

// The kind of a known opcode; an unknown one with the command flag (bit 6) is a
// command, any other unknown one is taken as a request, so that a peer asking for
// something we do not know still gets its Error Response (3.4.1.1).
Kind KindOf(std::uint8_t opcode);

// The response opcode that answers `request`; empty for anything not a known request.
std::optional<std::uint8_t> ResponseTo(std::uint8_t request);

}  // namespace vorn::att
