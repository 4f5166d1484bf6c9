// SPDX-License-Identifier: Apache-2.0
#pragma once
// LE signalling channel packets (Bluetooth Core Specification, Vol 3, Part A, 4): one
// command per frame, a 4-byte header (code, identifier, data length) and the data.
//
// Pure code; no Asio. The central answers these, the emulated printer sends them.

#include <cstdint>
#include <optional>

#include "common/bytes.h"

namespace vorn::l2cap {

namespace sig {
inline constexpr std::uint8_t kCommandReject = 0x01;
inline constexpr std::uint8_t kConnectionParameterUpdateRequest = 0x12;
inline constexpr std::uint8_t kConnectionParameterUpdateResponse = 0x13;

// Command Reject reasons (4.1).
inline constexpr std::uint16_t kCommandNotUnderstood = 0x0000;
// Connection Parameter Update Response results (4.21).
inline constexpr std::uint16_t kParametersAccepted = 0x0000;
inline constexpr std::uint16_t kParametersRejected = 0x0001;
}  // namespace sig

struct SignalingCommand {
  std::uint8_t code = 0;
  std::uint8_t identifier = 0;
  Bytes data;

  Bytes Build() const;
  // Empty when shorter than the header or when the length field disagrees with the
  // bytes present.
  static std::optional<SignalingCommand> Read(ByteView packet);
  bool operator==(const SignalingCommand&) const = default;
};

// The data of a Connection Parameter Update Request (4.20). Intervals in units of
// 1.25 ms, the timeout in units of 10 ms.
struct ConnectionParameterUpdateRequest {
  std::uint16_t interval_min = 0;
  std::uint16_t interval_max = 0;
  std::uint16_t latency = 0;
  std::uint16_t timeout = 0;

  Bytes Build() const;
  // Exactly 8 bytes.
  static std::optional<ConnectionParameterUpdateRequest> Read(ByteView data);
  bool operator==(const ConnectionParameterUpdateRequest&) const = default;
};

// Whether the values lie within what a request may carry (4.20) and what LE
// Connection Update takes (Vol 4, Part E, 7.8.18): intervals 6 to 3200 with the
// minimum not above the maximum, latency 0 to 499, timeout 10 to 3200, and the timeout
// (in ms) larger than (1 + latency) * maximum interval (in ms) * 2.
bool WithinRanges(const ConnectionParameterUpdateRequest& request);

// The data of a Connection Parameter Update Response (4.21): the result.
Bytes ConnectionParameterUpdateResponseData(std::uint16_t result);
std::optional<std::uint16_t> ReadConnectionParameterUpdateResponse(ByteView data);

// The data of a Command Reject (4.1): the reason (any reason data after it is kept
// out of the reader's result).
Bytes CommandRejectData(std::uint16_t reason);
std::optional<std::uint16_t> ReadCommandReject(ByteView data);

}  // namespace vorn::l2cap
