// SPDX-License-Identifier: Apache-2.0
#include "tools/mxw01-sim/att_server.h"

#include <algorithm>
#include <cstdio>

#include "att/error_codes.h"

namespace vorn::sim {
namespace {

// The two PDUs of the server side that the client never uses, in the style of
// att/pdu.h: Find By Type Value Request and Response (3.4.3.3, 3.4.3.4), Read and Read
// Blob Request (3.4.4.3, 3.4.4.5; their responses are the opcode and the value).
struct FindByTypeValueRequest {
  std::uint16_t start_handle = 0;
  std::uint16_t end_handle = 0;
  std::uint16_t type = 0;
  Bytes value;

  static std::optional<FindByTypeValueRequest> Read(ByteView pdu) {
    // Seven bytes are the opcode and three 16-bit fields, which is why the reads below can be
    // dereferenced unchecked. The value after them may be empty.
    if (pdu.size() < 7 || pdu[0] != att::op::kFindByTypeValueRequest) return std::nullopt;
    ByteReader reader(pdu.subspan(1));
    FindByTypeValueRequest request;
    request.start_handle = *reader.U16();
    request.end_handle = *reader.U16();
    request.type = *reader.U16();
    ByteView value = reader.Rest();
    // The value is copied, so the request does not depend on the lifetime of the PDU.
    request.value.assign(value.begin(), value.end());
    return request;
  }
};

struct HandlesInformation {
  std::uint16_t found_handle = 0;
  std::uint16_t group_end_handle = 0;
};
Bytes BuildFindByTypeValueResponse(const std::vector<HandlesInformation>& entries) {
  ByteWriter writer;
  writer.U8(att::op::kFindByTypeValueResponse);
  for (const auto& entry : entries) writer.U16(entry.found_handle).U16(entry.group_end_handle);
  return writer.Take();
}

struct ReadRequest {
  std::uint8_t opcode = 0;  // Read or Read Blob
  std::uint16_t handle = 0;
  std::uint16_t offset = 0;

  static std::optional<ReadRequest> Read(ByteView pdu) {
    if (pdu.empty()) return std::nullopt;
    // The sizes are exact: a Read with trailing bytes or a Read Blob without its offset counts as
    // malformed.
    if (pdu[0] == att::op::kReadRequest && pdu.size() == 3) {
      // Fields are little-endian, so the bytes 34 12 mean handle 0x1234. A plain Read gets offset
      // 0, which lets both requests share one path in AttServer::Read.
      return ReadRequest{pdu[0], static_cast<std::uint16_t>(pdu[1] | pdu[2] << 8), 0};
    }
    if (pdu[0] == att::op::kReadBlobRequest && pdu.size() == 5) {
      return ReadRequest{pdu[0], static_cast<std::uint16_t>(pdu[1] | pdu[2] << 8),
                         static_cast<std::uint16_t>(pdu[3] | pdu[4] << 8)};
    }
    return std::nullopt;
  }
};

AttOutcome Reply(Bytes pdu) {
  AttOutcome outcome;
  outcome.response = std::move(pdu);
  return outcome;
}

// Sets no response, only the reason, for PDUs that must not be answered.
AttOutcome Ignored(std::string why) {
  AttOutcome outcome;
  outcome.ignored = std::move(why);
  return outcome;
}

// An Error Response names the opcode and the handle it is about, so callers pass the request's own
// opcode, not that of the response.
AttOutcome Refuse(std::uint8_t opcode, std::uint16_t handle, std::uint8_t code) {
  return Reply(att::ErrorResponse{opcode, handle, code}.Build());
}

// A request whose fields do not add up (3.4.1.1: Invalid PDU, handle 0).
AttOutcome Malformed(ByteView pdu) { return Refuse(pdu[0], 0x0000, att::error::kInvalidPdu); }

std::string HandleText(std::uint16_t handle) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", handle);
  return text;
}

// Types compare as UUIDs, so a 16-bit type also matches its 128-bit form.
bool SameType(const ble::Uuid& a, const ble::Uuid& b) {
  // A 16-bit UUID is widened onto the Bluetooth base before the comparison, and longer ones are
  // compared as they are.
  auto wide = [](const ble::Uuid& uuid) {
    if (uuid.bytes().size() != 2) return uuid;
    return Expand16(static_cast<std::uint16_t>(uuid.bytes()[0] | uuid.bytes()[1] << 8));
  };
  return wide(a) == wide(b);
}

// A zero start or a start above the end is refused with Invalid Handle (3.4.3.1).
bool BadRange(std::uint16_t start, std::uint16_t end) { return start == 0 || start > end; }

// Both ends are inclusive, so a range with equal start and end covers one handle.
bool InRange(const Attribute& attribute, std::uint16_t start, std::uint16_t end) {
  return attribute.handle >= start && attribute.handle <= end;
}

}  // namespace

// Picks the handler by opcode. The result is an answer, a reason for ignoring the PDU, or a write
// for the caller to act on. Handlers may change the MTU and the notification flag, which later
// PDUs then depend on.
AttOutcome AttServer::Handle(ByteView pdu) {
  if (pdu.empty()) return Ignored("empty ATT PDU");
  switch (pdu[0]) {
    case att::op::kExchangeMtuRequest:
      return ExchangeMtu(pdu);
    case att::op::kFindInformationRequest:
      return FindInformation(pdu);
    case att::op::kFindByTypeValueRequest:
      return FindByTypeValue(pdu);
    case att::op::kReadByTypeRequest:
      return ReadByType(pdu);
    case att::op::kReadRequest:
    case att::op::kReadBlobRequest:
      return Read(pdu);
    case att::op::kReadByGroupTypeRequest:
      return ReadByGroupType(pdu);
    case att::op::kWriteRequest:
    case att::op::kWriteCommand:
      return Write(pdu);
    default:
      break;
  }
  // A client waits for the answer to a request before it sends the next one, so even an unknown
  // request needs a reply.
  if (att::KindOf(pdu[0]) == att::Kind::kRequest) {
    return Refuse(pdu[0], 0x0000, att::error::kRequestNotSupported);
  }
  // Commands are never answered; responses, notifications and confirmations from a
  // central have nothing here to belong to.
  char text[48];
  std::snprintf(text, sizeof text, "unhandled ATT opcode 0x%02X", pdu[0]);
  return Ignored(text);
}

AttOutcome AttServer::ExchangeMtu(ByteView pdu) {
  auto request = att::ExchangeMtuRequest::Read(pdu);
  if (!request) return Malformed(pdu);
  // Refusing returns before mtu_ is touched, so the link keeps the MTU it had.
  if (options_.refuse_mtu) {
    return Refuse(att::op::kExchangeMtuRequest, 0x0000, att::error::kRequestNotSupported);
  }
  // A client value below the minimum counts as the minimum (3.4.2.2).
  std::uint16_t client = std::max(request->mtu, att::kDefaultMtu);
  // A reported MTU goes into the response as it is, even below 23, while the server's own limit
  // keeps the minimum. With a client value of 185 and a reported 10, the response says 10 and mtu_
  // becomes 23.
  const std::uint16_t server = options_.reported_mtu.value_or(options_.rx_mtu);
  mtu_ = std::max(std::min(client, server), att::kDefaultMtu);
  AttOutcome outcome = Reply(att::ExchangeMtuResponse{server}.Build());
  outcome.exchanged_mtu = mtu_;
  return outcome;
}

AttOutcome AttServer::FindInformation(ByteView pdu) {
  auto request = att::FindInformationRequest::Read(pdu);
  if (!request) return Malformed(pdu);
  const std::uint16_t start = request->start_handle, end = request->end_handle;
  if (BadRange(start, end)) return Refuse(pdu[0], start, att::error::kInvalidHandle);

  // One UUID size per response, set by the first; as many as fit the MTU.
  att::FindInformationResponse response;
  // Starts with the opcode and the format byte. At MTU 23, five 16-bit entries of 4 bytes fit (22
  // bytes), but only one 128-bit entry of 18.
  std::size_t size = 2;
  for (const Attribute& attribute : database_.attributes()) {
    if (!InRange(attribute, start, end)) continue;
    const Bytes& uuid = attribute.type.bytes();
    // Stops instead of skipping: the client goes on after the last handle it received, so an
    // attribute passed over here would be lost to it.
    if (!response.entries.empty() && uuid.size() != response.entries.front().uuid.size()) break;
    if (size + 2 + uuid.size() > mtu_) break;
    size += 2 + uuid.size();
    response.entries.push_back({attribute.handle, uuid});
  }
  // This error is also the normal end of a discovery, when a client asks for the range after the
  // last attribute.
  if (response.entries.empty()) return Refuse(pdu[0], start, att::error::kAttributeNotFound);
  return Reply(response.Build());
}

AttOutcome AttServer::FindByTypeValue(ByteView pdu) {
  auto request = FindByTypeValueRequest::Read(pdu);
  if (!request) return Malformed(pdu);
  const std::uint16_t start = request->start_handle, end = request->end_handle;
  if (BadRange(start, end)) return Refuse(pdu[0], start, att::error::kInvalidHandle);

  std::vector<HandlesInformation> found;
  for (const Attribute& attribute : database_.attributes()) {
    if (!InRange(attribute, start, end)) continue;
    if (!SameType(attribute.type, ble::Uuid::From16(request->type))) continue;
    // The whole value must match, including its length, so a 16-bit service UUID does not find a
    // service stored with a 128-bit one.
    if (attribute.value != request->value) continue;
    // One opcode byte and 4 bytes per pair: at MTU 23 five pairs fit, taking 21 bytes.
    if (1 + 4 * (found.size() + 1) > mtu_) break;
    // An attribute that heads no group has group_end 0 and reports its own handle as the end.
    found.push_back({attribute.handle, attribute.group_end != 0 ? attribute.group_end : attribute.handle});
  }
  if (found.empty()) return Refuse(pdu[0], start, att::error::kAttributeNotFound);
  return Reply(BuildFindByTypeValueResponse(found));
}

AttOutcome AttServer::ReadByType(ByteView pdu) {
  auto request = att::ReadByTypeRequest::Read(pdu);
  if (!request) return Malformed(pdu);
  const std::uint16_t start = request->start_handle, end = request->end_handle;
  if (BadRange(start, end)) return Refuse(pdu[0], start, att::error::kInvalidHandle);
  const ble::Uuid type(request->type);

  // Every pair has the length of the first; the list ends where one differs (3.4.4.2).
  const std::size_t max_value = std::min<std::size_t>(mtu_ - 4u, 253);
  att::ReadByTypeResponse response;
  std::size_t size = 2;
  for (const Attribute& attribute : database_.attributes()) {
    if (!InRange(attribute, start, end) || !SameType(attribute.type, type)) continue;
    if (!attribute.readable) {
      // The refusal names the attribute that cannot be read, not the start of the range. After at
      // least one readable match the list just ends, so the client still gets those values.
      if (response.entries.empty()) return Refuse(pdu[0], attribute.handle, kAttReadNotPermitted);
      break;
    }
    Bytes value(attribute.value.begin(),
                attribute.value.begin() + static_cast<std::ptrdiff_t>(std::min(attribute.value.size(), max_value)));
    // Lengths are compared after the cut, so two long values cut to the same size can share a
    // response.
    if (!response.entries.empty() && value.size() != response.entries.front().value.size()) break;
    if (size + 2 + value.size() > mtu_) break;
    size += 2 + value.size();
    response.entries.push_back({attribute.handle, std::move(value)});
  }
  if (response.entries.empty()) return Refuse(pdu[0], start, att::error::kAttributeNotFound);
  return Reply(response.Build());
}

AttOutcome AttServer::Read(ByteView pdu) {
  auto request = ReadRequest::Read(pdu);
  if (!request) return Malformed(pdu);
  const Attribute* attribute = database_.Find(request->handle);
  if (attribute == nullptr) return Refuse(pdu[0], request->handle, att::error::kInvalidHandle);
  if (!attribute->readable) return Refuse(pdu[0], request->handle, kAttReadNotPermitted);
  // An offset equal to the length is valid and gives an empty value, which tells a client reading
  // in pieces that it has reached the end.
  if (request->offset > attribute->value.size()) {
    return Refuse(pdu[0], request->handle, kAttInvalidOffset);
  }
  ByteView value = ByteView(attribute->value).subspan(request->offset);
  // The opcode takes one byte of the MTU. At MTU 23 a 50-byte value comes as 22 bytes, and the
  // client fetches the rest with Read Blob from offset 22.
  value = value.first(std::min<std::size_t>(value.size(), mtu_ - 1u));
  std::uint8_t opcode = request->opcode == att::op::kReadRequest ? att::op::kReadResponse
                                                                  : att::op::kReadBlobResponse;
  return Reply(ByteWriter().U8(opcode).Append(value).Take());
}

AttOutcome AttServer::ReadByGroupType(ByteView pdu) {
  auto request = att::ReadByGroupTypeRequest::Read(pdu);
  if (!request) return Malformed(pdu);
  const std::uint16_t start = request->start_handle, end = request->end_handle;
  if (BadRange(start, end)) return Refuse(pdu[0], start, att::error::kInvalidHandle);
  const ble::Uuid type(request->type);
  // Only the two service declarations are accepted as grouping types, because other attributes
  // have no group end to report.
  if (!SameType(type, ble::Uuid::From16(kPrimaryServiceType)) &&
      !SameType(type, ble::Uuid::From16(kSecondaryServiceType))) {
    return Refuse(pdu[0], start, kAttUnsupportedGroupType);
  }

  // Each entry spends 4 bytes on its two handles, so the limits are 2 bytes tighter than in
  // ReadByType. At MTU 23 three services with 16-bit UUIDs fit (2 + 3 * 6 = 20 bytes), but one
  // with a 128-bit UUID fills 22.
  const std::size_t max_value = std::min<std::size_t>(mtu_ - 6u, 251);
  att::ReadByGroupTypeResponse response;
  std::size_t size = 2;
  for (const Attribute& attribute : database_.attributes()) {
    if (!InRange(attribute, start, end) || !SameType(attribute.type, type)) continue;
    Bytes value(attribute.value.begin(),
                attribute.value.begin() + static_cast<std::ptrdiff_t>(std::min(attribute.value.size(), max_value)));
    // Services with 16-bit and 128-bit UUIDs thus end up in separate responses, and the client
    // asks again from the next handle.
    if (!response.entries.empty() && value.size() != response.entries.front().value.size()) break;
    if (size + 4 + value.size() > mtu_) break;
    size += 4 + value.size();
    response.entries.push_back({attribute.handle, attribute.group_end, std::move(value)});
  }
  if (response.entries.empty()) return Refuse(pdu[0], start, att::error::kAttributeNotFound);
  return Reply(response.Build());
}

// Handles Write Request and Write Command alike up to the point of answering. A failed parse,
// lookup or permission check is refused for a request, but only noted as ignored for a command,
// which has no response in the protocol.
AttOutcome AttServer::Write(ByteView pdu) {
  const bool request = pdu[0] == att::op::kWriteRequest;
  // Both PDUs carry a handle and a value; the command's reader takes either shape.
  std::optional<att::WriteCommand> write;
  if (request) {
    // The value is moved out of the parsed request, which is not used afterwards.
    if (auto read = att::WriteRequest::Read(pdu)) write = att::WriteCommand{read->handle, std::move(read->value)};
  } else {
    write = att::WriteCommand::Read(pdu);
  }
  if (!write) {
    if (request) return Malformed(pdu);
    return Ignored("write command too short");
  }
  const Attribute* attribute = database_.Find(write->handle);
  if (attribute == nullptr) {
    if (request) return Refuse(pdu[0], write->handle, att::error::kInvalidHandle);
    return Ignored("write command to unknown handle " + HandleText(write->handle));
  }
  // The two kinds of write have separate permissions, so an attribute may take commands and still
  // refuse requests, or the other way round.
  if (request ? !attribute->writable : !attribute->writable_without_response) {
    if (request) return Refuse(pdu[0], write->handle, kAttWriteNotPermitted);
    return Ignored("write command to handle " + HandleText(write->handle) + ", which takes none");
  }
  // The notification state is kept here because it belongs to the connection's ATT side. A CCCD
  // value is exactly two bytes.
  if (attribute->role == Role::kNotifyCccd) {
    if (write->value.size() != 2) {
      return Refuse(pdu[0], write->handle, kAttInvalidAttributeValueLength);
    }
    // Bit 0 of the first byte turns notifications on: 01 00 enables them and 00 00 disables them.
    // The other bits are ignored.
    notifications_enabled_ = (write->value[0] & 0x01) != 0;
  }

  AttOutcome outcome;
  // The caller gets the handle, the role, the value and whether a response was asked for, and
  // carries out the effect. This moves the value away, so the CCCD check has to come first.
  outcome.write = AttWrite{write->handle, attribute->role, std::move(write->value), request};
  // A command leaves the response unset, while its write is still passed on.
  if (request) outcome.response = att::WriteResponse{}.Build();
  return outcome;
}

}  // namespace vorn::sim
