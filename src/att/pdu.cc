// SPDX-License-Identifier: Apache-2.0
#include "att/pdu.h"

namespace vorn::att {
namespace {

// FindInformationResponse formats (3.4.3.2).
constexpr std::uint8_t kFormat16 = 0x01;
constexpr std::uint8_t kFormat128 = 0x02;

}  // namespace

Bytes ErrorResponse::Build() const {
  return ByteWriter().U8(op::kErrorResponse).U8(request_opcode).U16(handle).U8(code).Take();
}

// The exact length of 5 (opcode, request opcode, two-byte handle, code) is checked first, which is
// what lets the reads below dereference without testing each one.
std::optional<ErrorResponse> ErrorResponse::Read(ByteView pdu) {
  if (pdu.size() != 5 || pdu[0] != op::kErrorResponse) return std::nullopt;
  ByteReader reader(pdu.subspan(1));
  ErrorResponse response;
  response.request_opcode = *reader.U8();
  response.handle = *reader.U16();
  response.code = *reader.U8();
  return response;
}

Bytes FindInformationRequest::Build() const {
  return ByteWriter().U8(op::kFindInformationRequest).U16(start_handle).U16(end_handle).Take();
}

std::optional<FindInformationRequest> FindInformationRequest::Read(ByteView pdu) {
  if (pdu.size() != 5 || pdu[0] != op::kFindInformationRequest) return std::nullopt;
  ByteReader reader(pdu.subspan(1));
  FindInformationRequest request;
  request.start_handle = *reader.U16();
  request.end_handle = *reader.U16();
  return request;
}

// The first entry's UUID size picks the format for the whole list, so all entries must have UUIDs
// of that same size, 2 or 16 bytes. An empty list yields just the two header bytes, which Read
// refuses.
Bytes FindInformationResponse::Build() const {
  ByteWriter writer;
  bool wide = !entries.empty() && entries.front().uuid.size() == 16;
  writer.U8(op::kFindInformationResponse).U8(wide ? kFormat128 : kFormat16);
  for (const Entry& entry : entries) writer.U16(entry.handle).Append(entry.uuid);
  return writer.Take();
}

std::optional<FindInformationResponse> FindInformationResponse::Read(ByteView pdu) {
  ByteReader reader(pdu);
  // On an empty PDU the reader gives an empty optional, which compares unequal to the opcode, so
  // this also covers missing input.
  if (reader.U8() != op::kFindInformationResponse) return std::nullopt;
  auto format = reader.U8();
  if (!format || (*format != kFormat16 && *format != kFormat128)) return std::nullopt;
  std::size_t uuid_size = *format == kFormat16 ? 2 : 16;
  // At least one entry and no partial one: in the 16-bit format an entry takes 4 bytes, so 8
  // remaining bytes give two entries and 10 are refused. This keeps every dereference in the loop
  // valid.
  if (reader.empty() || reader.remaining() % (2 + uuid_size) != 0) return std::nullopt;
  FindInformationResponse response;
  while (!reader.empty()) {
    std::uint16_t handle = *reader.U16();
    ByteView uuid = *reader.Take(uuid_size);
    response.entries.push_back({handle, Bytes(uuid.begin(), uuid.end())});
  }
  return response;
}

// One length byte describes all entries, taken from the first, so their values must be equally
// long and at most 253 bytes for 2 plus the size to fit.
Bytes ReadByTypeResponse::Build() const {
  ByteWriter writer;
  std::size_t value_size = entries.empty() ? 0 : entries.front().value.size();
  writer.U8(op::kReadByTypeResponse).U8(static_cast<std::uint8_t>(2 + value_size));
  for (const Entry& entry : entries) writer.U16(entry.handle).Append(entry.value);
  return writer.Take();
}

std::optional<ReadByTypeResponse> ReadByTypeResponse::Read(ByteView pdu) {
  ByteReader reader(pdu);
  if (reader.U8() != op::kReadByTypeResponse) return std::nullopt;
  auto length = reader.U8();
  // The length counts the two-byte handle, so less than 2 is impossible; the check also keeps zero
  // out of the modulo below and stops the later subtraction from wrapping.
  if (!length || *length < 2) return std::nullopt;
  if (reader.empty() || reader.remaining() % *length != 0) return std::nullopt;
  ReadByTypeResponse response;
  while (!reader.empty()) {
    std::uint16_t handle = *reader.U16();
    // With a length of 7, each entry is a handle and 5 value bytes, so 14 remaining bytes make two
    // entries. A length of exactly 2 gives empty values.
    ByteView value = *reader.Take(*length - 2u);
    response.entries.push_back({handle, Bytes(value.begin(), value.end())});
  }
  return response;
}

// Works like the by-type response, but each entry carries two handles, so the length starts at 4
// and the shared value size may be at most 251.
Bytes ReadByGroupTypeResponse::Build() const {
  ByteWriter writer;
  std::size_t value_size = entries.empty() ? 0 : entries.front().value.size();
  writer.U8(op::kReadByGroupTypeResponse).U8(static_cast<std::uint8_t>(4 + value_size));
  for (const Entry& entry : entries) {
    writer.U16(entry.handle).U16(entry.end_group_handle).Append(entry.value);
  }
  return writer.Take();
}

std::optional<ReadByGroupTypeResponse> ReadByGroupTypeResponse::Read(ByteView pdu) {
  ByteReader reader(pdu);
  if (reader.U8() != op::kReadByGroupTypeResponse) return std::nullopt;
  auto length = reader.U8();
  // Both handles are counted in the length, so 4 is the smallest entry, one with an empty value.
  if (!length || *length < 4) return std::nullopt;
  if (reader.empty() || reader.remaining() % *length != 0) return std::nullopt;
  ReadByGroupTypeResponse response;
  while (!reader.empty()) {
    std::uint16_t handle = *reader.U16();
    std::uint16_t end_group_handle = *reader.U16();
    ByteView value = *reader.Take(*length - 4u);
    // The value is copied into the entry, so the result does not depend on the PDU's buffer
    // staying alive.
    response.entries.push_back({handle, end_group_handle, Bytes(value.begin(), value.end())});
  }
  return response;
}

}  // namespace vorn::att
