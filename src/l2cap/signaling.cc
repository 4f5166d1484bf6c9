// SPDX-License-Identifier: Apache-2.0
#include "l2cap/signaling.h"

#include <algorithm>

namespace vorn::l2cap {

// Signalling packets are turned into bytes and back here. SignalingCommand puts the header around
// a block of data, while the other builders and readers handle only that data. A sender builds the
// data first and then wraps it; a receiver reads the command and passes its data to the reader
// that fits its code. Request reading checks the size alone, so WithinRanges is a separate step
// for the caller.
Bytes SignalingCommand::Build() const {
  // The cut keeps the length field equal to the bytes that follow it, which Read insists on.
  ByteView body = ByteView(data).first(std::min<std::size_t>(data.size(), 0xFFFF));
  ByteWriter writer;
  writer.U8(code).U8(identifier).U16(static_cast<std::uint16_t>(body.size())).Append(body);
  return writer.Take();
}

std::optional<SignalingCommand> SignalingCommand::Read(ByteView packet) {
  ByteReader reader(packet);
  auto code = reader.U8();
  auto identifier = reader.U8();
  auto length = reader.U16();
  // ok() is tested first because length may be dereferenced only if the header was complete. A
  // 5-byte packet claiming 2 data bytes has 1 remaining and is refused.
  if (!reader.ok() || reader.remaining() != *length) return std::nullopt;
  ByteView data = reader.Rest();
  return SignalingCommand{*code, *identifier, Bytes(data.begin(), data.end())};
}

Bytes ConnectionParameterUpdateRequest::Build() const {
  ByteWriter writer;
  writer.U16(interval_min).U16(interval_max).U16(latency).U16(timeout);
  return writer.Take();
}

std::optional<ConnectionParameterUpdateRequest> ConnectionParameterUpdateRequest::Read(
    ByteView data) {
  // This check is what allows the four unchecked dereferences below.
  if (data.size() != 8) return std::nullopt;
  ByteReader reader(data);
  ConnectionParameterUpdateRequest request;
  request.interval_min = *reader.U16();
  request.interval_max = *reader.U16();
  request.latency = *reader.U16();
  request.timeout = *reader.U16();
  return request;
}

// The last comparison is strict: latency 4 and interval_max 40 give 5 * 40 = 200, so timeout 50
// (200) fails and 51 (204) passes.
bool WithinRanges(const ConnectionParameterUpdateRequest& request) {
  constexpr std::uint16_t kIntervalMin = 0x0006, kIntervalMax = 0x0C80;
  constexpr std::uint16_t kLatencyMax = 0x01F3;
  constexpr std::uint16_t kTimeoutMin = 0x000A, kTimeoutMax = 0x0C80;
  if (request.interval_min < kIntervalMin || request.interval_max > kIntervalMax ||
      request.interval_min > request.interval_max) {
    return false;
  }
  if (request.latency > kLatencyMax) return false;
  if (request.timeout < kTimeoutMin || request.timeout > kTimeoutMax) return false;
  // In units of 2.5 ms on both sides: the timeout counts 10 ms (4 units), an interval
  // 1.25 ms, doubled.
  return std::uint32_t{request.timeout} * 4 >
         (std::uint32_t{request.latency} + 1) * request.interval_max;
}

Bytes ConnectionParameterUpdateResponseData(std::uint16_t result) {
  return ByteWriter().U16(result).Take();
}

std::optional<std::uint16_t> ReadConnectionParameterUpdateResponse(ByteView data) {
  if (data.size() != 2) return std::nullopt;
  return ByteReader(data).U16();
}

Bytes CommandRejectData(std::uint16_t reason) { return ByteWriter().U16(reason).Take(); }

std::optional<std::uint16_t> ReadCommandReject(ByteView data) {
  return ByteReader(data).U16();
}

}  // namespace vorn::l2cap
