// SPDX-License-Identifier: Apache-2.0
#pragma once
// Every ATT PDU the client sends or receives (Bluetooth Core Specification, Vol 3,
// Part F, 3.4), each with a builder that gives the whole PDU (opcode first) and a
// bounds-checked reader that takes one. A reader returns empty when the opcode is
// another, a fixed-size PDU has the wrong length, or a list does not divide into whole
// entries; it never reads past the end.
//
// Pure code; no Asio. The client and the emulated printer's server both use these.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "att/opcodes.h"
#include "common/bytes.h"

namespace vorn::att {

inline constexpr std::uint16_t kDefaultMtu = 23;

// Error Response (3.4.1.1).
struct ErrorResponse {
  std::uint8_t request_opcode = 0;
  std::uint16_t handle = 0;
  std::uint8_t code = 0;

  Bytes Build() const;
  static std::optional<ErrorResponse> Read(ByteView pdu);
  bool operator==(const ErrorResponse&) const = default;
};

// Exchange MTU Request and Response (3.4.2.1, 3.4.2.2): the sender's receive MTU.
template <std::uint8_t Opcode>
struct MtuPdu {
  std::uint16_t mtu = kDefaultMtu;

  Bytes Build() const { return ByteWriter().U8(Opcode).U16(mtu).Take(); }
  static std::optional<MtuPdu> Read(ByteView pdu) {
    if (pdu.size() != 3 || pdu[0] != Opcode) return std::nullopt;
    return MtuPdu{static_cast<std::uint16_t>(pdu[1] | (pdu[2] << 8))};
  }
  bool operator==(const MtuPdu&) const = default;
};
using ExchangeMtuRequest = MtuPdu<op::kExchangeMtuRequest>;
using ExchangeMtuResponse = MtuPdu<op::kExchangeMtuResponse>;

// Find Information Request (3.4.3.1).
struct FindInformationRequest {
  std::uint16_t start_handle = 0;
  std::uint16_t end_handle = 0;

  Bytes Build() const;
  static std::optional<FindInformationRequest> Read(ByteView pdu);
  bool operator==(const FindInformationRequest&) const = default;
};

// Find Information Response (3.4.3.2): handle and UUID pairs, all 16-bit (format 1)
// or all 128-bit (format 2). The builder takes the format from the first entry.
struct FindInformationResponse {
  struct Entry {
    std::uint16_t handle = 0;
    Bytes uuid;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> entries;

  Bytes Build() const;
  static std::optional<FindInformationResponse> Read(ByteView pdu);
  bool operator==(const FindInformationResponse&) const = default;
};

// Read By Type Request (3.4.4.1) and Read By Group Type Request (3.4.4.9): a handle
// range and an attribute type of 2 or 16 bytes.
template <std::uint8_t Opcode>
struct TypeRangeRequest {
  std::uint16_t start_handle = 0;
  std::uint16_t end_handle = 0;
  Bytes type;

  Bytes Build() const {
    return ByteWriter().U8(Opcode).U16(start_handle).U16(end_handle).Append(type).Take();
  }
  static std::optional<TypeRangeRequest> Read(ByteView pdu) {
    if ((pdu.size() != 7 && pdu.size() != 21) || pdu[0] != Opcode) return std::nullopt;
    ByteReader reader(pdu.subspan(1));
    TypeRangeRequest request;
    request.start_handle = *reader.U16();
    request.end_handle = *reader.U16();
    ByteView type = reader.Rest();
    request.type.assign(type.begin(), type.end());
    return request;
  }
  bool operator==(const TypeRangeRequest&) const = default;
};
using ReadByTypeRequest = TypeRangeRequest<op::kReadByTypeRequest>;
using ReadByGroupTypeRequest = TypeRangeRequest<op::kReadByGroupTypeRequest>;

// Read By Type Response (3.4.4.2): handle and value pairs, every value the same length
// (the builder takes it from the first entry). At least one entry.
struct ReadByTypeResponse {
  struct Entry {
    std::uint16_t handle = 0;
    Bytes value;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> entries;

  Bytes Build() const;
  static std::optional<ReadByTypeResponse> Read(ByteView pdu);
  bool operator==(const ReadByTypeResponse&) const = default;
};

// Read By Group Type Response (3.4.4.10): attribute handle, end group handle and value,
// every value the same length. At least one entry.
struct ReadByGroupTypeResponse {
  struct Entry {
    std::uint16_t handle = 0;
    std::uint16_t end_group_handle = 0;
    Bytes value;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> entries;

  Bytes Build() const;
  static std::optional<ReadByGroupTypeResponse> Read(ByteView pdu);
  bool operator==(const ReadByGroupTypeResponse&) const = default;
};

// A handle and a value: Write Request (3.4.5.1), Write Command (3.4.5.3), Handle
// Value Notification (3.4.7.1) and Indication (3.4.7.2). The value may be empty.
template <std::uint8_t Opcode>
struct HandleValuePdu {
  std::uint16_t handle = 0;
  Bytes value;

  Bytes Build() const { return Build(handle, value); }
  // Without copying the value first: the write path's builder, in `storage` as with
  // ByteWriter.
  static Bytes Build(std::uint16_t handle, ByteView value, Bytes storage = {}) {
    ByteWriter writer(3 + value.size(), std::move(storage));
    return writer.U8(Opcode).U16(handle).Append(value).Take();
  }
  static std::optional<HandleValuePdu> Read(ByteView pdu) {
    if (pdu.size() < 3 || pdu[0] != Opcode) return std::nullopt;
    ByteView value = pdu.subspan(3);
    return HandleValuePdu{static_cast<std::uint16_t>(pdu[1] | (pdu[2] << 8)),
                          Bytes(value.begin(), value.end())};
  }
  bool operator==(const HandleValuePdu&) const = default;
};
using WriteRequest = HandleValuePdu<op::kWriteRequest>;
using WriteCommand = HandleValuePdu<op::kWriteCommand>;
using HandleValueNotification = HandleValuePdu<op::kHandleValueNotification>;
using HandleValueIndication = HandleValuePdu<op::kHandleValueIndication>;

// The opcode alone: Write Response (3.4.5.2), Handle Value Confirmation (3.4.7.3).
template <std::uint8_t Opcode>
struct BarePdu {
  Bytes Build() const { return Bytes{Opcode}; }
  static std::optional<BarePdu> Read(ByteView pdu) {
    if (pdu.size() != 1 || pdu[0] != Opcode) return std::nullopt;
    return BarePdu{};
  }
  bool operator==(const BarePdu&) const = default;
};
using WriteResponse = BarePdu<op::kWriteResponse>;
using HandleValueConfirmation = BarePdu<op::kHandleValueConfirmation>;

}  // namespace vorn::att
