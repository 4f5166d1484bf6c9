// SPDX-License-Identifier: Apache-2.0
#include "mxw01/notification.h"

namespace vorn::mxw01 {
namespace {

// Each size is the least number of bytes received, header included, so it is one more than the
// highest fixed index read behind its test: 14 for data[13], 7 for data[6], 15 for data[14].
constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kStatusSize = 14;
constexpr std::size_t kOneByteAnswerSize = 7;
constexpr std::size_t kVersionMinSize = 15;
// Counted on top of the payload length rather than as a fixed minimum: a payload length of 5 calls
// for at least 19 bytes.
constexpr std::size_t kVersionTrailerSize = 14;
constexpr std::size_t kQueryCountSize = 12;

std::string StateText(std::uint8_t state) {
  switch (state) {
    case 0x00: return "Standby";
    case 0x01: return "Printing";
    case 0x02: return "Feeding paper";
    case 0x03: return "Ejecting paper";
    default: return "Unknown";
  }
}

std::string ErrorText(std::uint8_t code) {
  switch (code) {
    case 0x01:
    case 0x09: return "No paper";
    case 0x04: return "Overheated";
    case 0x08: return "Low battery";
    default: return "Unknown";
  }
}

}  // namespace

Result<NotificationHeader> ParseNotification(ByteView data) {
  if (data.size() < kHeaderSize) return Fail("malformed notification (too short)");
  if (data[0] != 0x22 || data[1] != 0x21) return Fail("invalid notification header");
  // Byte 3 is skipped. The length is joined low byte first, so 05 01 gives 0x0105, or 261; it is
  // the sender's claim and is not compared with data.size() here.
  return NotificationHeader{data[2], static_cast<std::uint16_t>(data[4] | data[5] << 8)};
}

Result<Status> DecodeStatusNotification(ByteView data) {
  if (auto header = ParseNotification(data); !header) return std::unexpected(header.error());
  if (data.size() < kStatusSize) return Fail("malformed status notification");
  const bool ok = data[12] == 0;
  // The flag picks the source of the text: with data[12] = 1 and data[13] = 0x04 the state is
  // "Overheated", whatever byte 6 holds. Battery and temperature are filled in both cases.
  return Status{ok, ok ? StateText(data[6]) : ErrorText(data[13]), data[9], data[10]};
}

Result<int> DecodeBatteryNotification(ByteView data) {
  if (auto header = ParseNotification(data); !header) return std::unexpected(header.error());
  if (data.size() < kOneByteAnswerSize) return Fail("malformed battery notification");
  return data[6];
}

Result<std::string> DecodePrintTypeNotification(ByteView data) {
  if (auto header = ParseNotification(data); !header) return std::unexpected(header.error());
  if (data.size() < kOneByteAnswerSize) return Fail("malformed printtype notification");
  if (data[6] == 0x01) return "High pressure";
  if (data[6] == 0xFF) return "Unknown";
  return "Low pressure";
}

Result<Version> DecodeVersionNotification(ByteView data) {
  auto header = ParseNotification(data);
  if (!header) return std::unexpected(header.error());
  if (data.size() < kVersionMinSize) return Fail("malformed version notification (too short)");
  // Not covered by the test above: a payload length of 0 needs 14 bytes here, but byte 14 needs
  // 15. Passing this test also keeps the subspan below inside data.
  if (data.size() < std::size_t{header->payloadLen} + kVersionTrailerSize) {
    return Fail("malformed version notification");
  }
  ByteView text = data.subspan(kHeaderSize, header->payloadLen);
  std::string print_type = data[14] == '1' ? "Low pressure" : data[14] == '2' ? "High pressure" : "Unknown";
  return Version{std::string(text.begin(), text.end()), std::move(print_type)};
}

Result<Bytes> DecodeQueryCountNotification(ByteView data) {
  if (auto header = ParseNotification(data); !header) return std::unexpected(header.error());
  if (data.size() < kQueryCountSize) return Fail("malformed querycount notification");
  return Bytes(data.begin() + kHeaderSize, data.begin() + kQueryCountSize);
}

}  // namespace vorn::mxw01
