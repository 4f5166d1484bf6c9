#include "tools/mxw01-sim/att_server.h"

#include <algorithm>
#include <cstdio>

namespace vorn::sim {

namespace att {

Bytes ErrorResponse(std::uint8_t request_opcode, std::uint16_t handle, std::uint8_t code) {
  ByteWriter out;
  out.U8(kErrorResponse).U8(request_opcode).U16(handle).U8(code);
  return out.Take();
}

Bytes HandleValueNotification(std::uint16_t handle, ByteView value) {
  ByteWriter out;
  out.U8(kHandleValueNotification).U16(handle).Append(value);
  return out.Take();
}

}  // namespace att

namespace {

AttOutcome Reply(Bytes pdu) {
  AttOutcome outcome;
  outcome.response = std::move(pdu);
  return outcome;
}

AttOutcome Ignored(std::string why) {
  AttOutcome outcome;
  outcome.ignored = std::move(why);
  return outcome;
}

AttOutcome Refuse(std::uint8_t opcode, std::uint16_t handle, std::uint8_t code) {
  return Reply(att::ErrorResponse(opcode, handle, code));
}

std::string HandleText(std::uint16_t handle) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", handle);
  return text;
}

// Types compare as UUIDs, so a 16-bit type also matches its 128-bit form.
bool SameType(const ble::Uuid& a, const ble::Uuid& b) {
  auto wide = [](const ble::Uuid& uuid) {
    if (uuid.bytes().size() != 2) return uuid;
    return Expand16(static_cast<std::uint16_t>(uuid.bytes()[0] | uuid.bytes()[1] << 8));
  };
  return wide(a) == wide(b);
}

// Reads a handle range and checks it as Core Vol 3, Part F, 3.4.3.1 asks: a zero start
// or a start above the end is refused with Invalid Handle.
struct Range {
  std::uint16_t start = 0;
  std::uint16_t end = 0;
};
std::optional<Range> ReadRange(ByteReader& in) {
  auto start = in.U16();
  auto end = in.U16();
  if (!start || !end) return std::nullopt;
  return Range{*start, *end};
}
bool BadRange(const Range& range) { return range.start == 0 || range.start > range.end; }

std::optional<ble::Uuid> ReadType(ByteReader& in) {
  ByteView rest = in.Rest();
  if (rest.size() != 2 && rest.size() != 16) return std::nullopt;
  return ble::Uuid(Bytes(rest.begin(), rest.end()));
}

}  // namespace

AttOutcome AttServer::Handle(ByteView pdu) {
  ByteReader in(pdu);
  auto opcode = in.U8();
  if (!opcode) return Ignored("empty ATT PDU");
  switch (*opcode) {
    case att::kExchangeMtuRequest:
      return ExchangeMtu(in);
    case att::kFindInformationRequest:
      return FindInformation(in);
    case att::kFindByTypeValueRequest:
      return FindByTypeValue(in);
    case att::kReadByTypeRequest:
      return ReadByType(in);
    case att::kReadRequest:
    case att::kReadBlobRequest:
      return Read(*opcode, in);
    case att::kReadByGroupTypeRequest:
      return ReadByGroupType(in);
    case att::kWriteRequest:
    case att::kWriteCommand:
      return Write(*opcode, in);
    case att::kHandleValueConfirmation:
      return Ignored("confirmation without an indication");
    default:
      break;
  }
  // Commands are never answered; responses and notifications from a central have no
  // request here to belong to.
  bool is_command = (*opcode & att::kCommandFlag) != 0;
  bool is_request = !is_command && (*opcode % 2 == 0) && *opcode != att::kHandleValueNotification;
  if (is_request) return Refuse(*opcode, 0x0000, att::kRequestNotSupported);
  char text[48];
  std::snprintf(text, sizeof text, "unhandled ATT opcode 0x%02X", *opcode);
  return Ignored(text);
}

AttOutcome AttServer::ExchangeMtu(ByteReader& in) {
  auto client_rx = in.U16();
  if (!client_rx || !in.empty()) return Refuse(att::kExchangeMtuRequest, 0, att::kInvalidPdu);
  if (options_.refuse_mtu) return Refuse(att::kExchangeMtuRequest, 0, att::kRequestNotSupported);
  // A client value below the minimum counts as the minimum (3.4.2.2).
  std::uint16_t client = std::max(*client_rx, att::kDefaultMtu);
  mtu_ = std::min(client, options_.rx_mtu);
  ByteWriter out;
  out.U8(att::kExchangeMtuResponse).U16(options_.rx_mtu);
  AttOutcome outcome = Reply(out.Take());
  outcome.exchanged_mtu = mtu_;
  return outcome;
}

AttOutcome AttServer::FindInformation(ByteReader& in) {
  auto range = ReadRange(in);
  if (!range || !in.empty()) return Refuse(att::kFindInformationRequest, 0, att::kInvalidPdu);
  if (BadRange(*range)) return Refuse(att::kFindInformationRequest, range->start, att::kInvalidHandle);

  ByteWriter out;
  std::size_t format_size = 0;
  for (const Attribute& attribute : database_.attributes()) {
    if (attribute.handle < range->start || attribute.handle > range->end) continue;
    std::size_t size = attribute.type.bytes().size();
    if (format_size == 0) {
      format_size = size;
      out.U8(att::kFindInformationResponse).U8(size == 2 ? 0x01 : 0x02);
    } else if (size != format_size) {
      break;
    }
    if (out.bytes().size() + 2 + size > mtu_) break;
    out.U16(attribute.handle).Append(attribute.type.bytes());
  }
  if (format_size == 0) return Refuse(att::kFindInformationRequest, range->start, att::kAttributeNotFound);
  return Reply(out.Take());
}

AttOutcome AttServer::FindByTypeValue(ByteReader& in) {
  auto range = ReadRange(in);
  auto type = in.U16();
  if (!range || !type) return Refuse(att::kFindByTypeValueRequest, 0, att::kInvalidPdu);
  ByteView value = in.Rest();
  if (BadRange(*range)) return Refuse(att::kFindByTypeValueRequest, range->start, att::kInvalidHandle);

  ByteWriter out;
  out.U8(att::kFindByTypeValueResponse);
  bool found = false;
  for (const Attribute& attribute : database_.attributes()) {
    if (attribute.handle < range->start || attribute.handle > range->end) continue;
    if (!SameType(attribute.type, ble::Uuid::From16(*type))) continue;
    if (!std::ranges::equal(attribute.value, value)) continue;
    if (out.bytes().size() + 4 > mtu_) break;
    std::uint16_t group_end = attribute.group_end != 0 ? attribute.group_end : attribute.handle;
    out.U16(attribute.handle).U16(group_end);
    found = true;
  }
  if (!found) return Refuse(att::kFindByTypeValueRequest, range->start, att::kAttributeNotFound);
  return Reply(out.Take());
}

AttOutcome AttServer::ReadByType(ByteReader& in) {
  auto range = ReadRange(in);
  auto type = range ? ReadType(in) : std::nullopt;
  if (!range || !type) return Refuse(att::kReadByTypeRequest, 0, att::kInvalidPdu);
  if (BadRange(*range)) return Refuse(att::kReadByTypeRequest, range->start, att::kInvalidHandle);

  // Every pair has the length of the first; the list ends where one differs (3.4.4.2).
  const std::size_t max_value = std::min<std::size_t>(mtu_ - 4u, 253);
  ByteWriter out;
  std::size_t value_size = 0;
  bool any = false;
  for (const Attribute& attribute : database_.attributes()) {
    if (attribute.handle < range->start || attribute.handle > range->end) continue;
    if (!SameType(attribute.type, *type)) continue;
    if (!attribute.readable) {
      if (!any) return Refuse(att::kReadByTypeRequest, attribute.handle, att::kReadNotPermitted);
      break;
    }
    std::size_t size = std::min(attribute.value.size(), max_value);
    if (!any) {
      value_size = size;
      out.U8(att::kReadByTypeResponse).U8(static_cast<std::uint8_t>(2 + size));
    } else if (size != value_size || out.bytes().size() + 2 + size > mtu_) {
      break;
    }
    out.U16(attribute.handle).Append(ByteView(attribute.value).first(size));
    any = true;
  }
  if (!any) return Refuse(att::kReadByTypeRequest, range->start, att::kAttributeNotFound);
  return Reply(out.Take());
}

AttOutcome AttServer::Read(std::uint8_t opcode, ByteReader& in) {
  auto handle = in.U16();
  std::optional<std::uint16_t> offset = opcode == att::kReadBlobRequest ? in.U16() : 0;
  if (!handle || !offset || !in.empty()) return Refuse(opcode, 0, att::kInvalidPdu);
  const Attribute* attribute = database_.Find(*handle);
  if (attribute == nullptr) return Refuse(opcode, *handle, att::kInvalidHandle);
  if (!attribute->readable) return Refuse(opcode, *handle, att::kReadNotPermitted);
  if (*offset > attribute->value.size()) return Refuse(opcode, *handle, att::kInvalidOffset);
  ByteView value = ByteView(attribute->value).subspan(*offset);
  value = value.first(std::min<std::size_t>(value.size(), mtu_ - 1u));
  ByteWriter out;
  out.U8(opcode == att::kReadRequest ? att::kReadResponse : att::kReadBlobResponse).Append(value);
  return Reply(out.Take());
}

AttOutcome AttServer::ReadByGroupType(ByteReader& in) {
  auto range = ReadRange(in);
  auto type = range ? ReadType(in) : std::nullopt;
  if (!range || !type) return Refuse(att::kReadByGroupTypeRequest, 0, att::kInvalidPdu);
  if (BadRange(*range)) return Refuse(att::kReadByGroupTypeRequest, range->start, att::kInvalidHandle);
  const bool primary = SameType(*type, ble::Uuid::From16(kPrimaryServiceType));
  if (!primary && !SameType(*type, ble::Uuid::From16(kSecondaryServiceType))) {
    return Refuse(att::kReadByGroupTypeRequest, range->start, att::kUnsupportedGroupType);
  }

  const std::size_t max_value = std::min<std::size_t>(mtu_ - 6u, 251);
  ByteWriter out;
  std::size_t value_size = 0;
  bool any = false;
  for (const Attribute& attribute : database_.attributes()) {
    if (attribute.handle < range->start || attribute.handle > range->end) continue;
    if (!SameType(attribute.type, *type)) continue;
    std::size_t size = std::min(attribute.value.size(), max_value);
    if (!any) {
      value_size = size;
      out.U8(att::kReadByGroupTypeResponse).U8(static_cast<std::uint8_t>(4 + size));
    } else if (size != value_size || out.bytes().size() + 4 + size > mtu_) {
      break;
    }
    out.U16(attribute.handle).U16(attribute.group_end).Append(ByteView(attribute.value).first(size));
    any = true;
  }
  if (!any) return Refuse(att::kReadByGroupTypeRequest, range->start, att::kAttributeNotFound);
  return Reply(out.Take());
}

AttOutcome AttServer::Write(std::uint8_t opcode, ByteReader& in) {
  const bool request = opcode == att::kWriteRequest;
  auto handle = in.U16();
  if (!handle) {
    if (request) return Refuse(opcode, 0, att::kInvalidPdu);
    return Ignored("write command too short");
  }
  ByteView value = in.Rest();
  const Attribute* attribute = database_.Find(*handle);
  if (attribute == nullptr) {
    if (request) return Refuse(opcode, *handle, att::kInvalidHandle);
    return Ignored("write command to unknown handle " + HandleText(*handle));
  }
  if (request ? !attribute->writable : !attribute->writable_without_response) {
    if (request) return Refuse(opcode, *handle, att::kWriteNotPermitted);
    return Ignored("write command to handle " + HandleText(*handle) + ", which takes none");
  }

  AttOutcome outcome;
  if (attribute->role == Role::kNotifyCccd) {
    if (value.size() != 2) return Refuse(opcode, *handle, att::kInvalidAttributeValueLength);
    notifications_enabled_ = (value[0] & 0x01) != 0;
  }
  outcome.write = AttWrite{*handle, attribute->role, Bytes(value.begin(), value.end()), request};
  if (request) outcome.response = Bytes{att::kWriteResponse};
  return outcome;
}

}  // namespace vorn::sim
