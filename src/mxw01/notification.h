// SPDX-License-Identifier: Apache-2.0
#pragma once
// The printer's answers. A notification value is at least 6 bytes:
//
//   22 21 | command code | (not read) | payload length (16-bit LE) | payload ...
//
// Every offset below counts from the first byte (the 0x22). Each decoder first parses
// the header, then tests the number of bytes actually received before reading any byte,
// so none reads past the end of its input. None looks at the command code: matching an
// answer to its command is the caller's work.
//
// Threading: pure functions; any thread.

#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "common/error.h"

namespace vorn::mxw01 {

struct NotificationHeader {
  std::uint8_t cmd = 0;
  std::uint16_t payloadLen = 0;
};

// "malformed notification (too short)" under 6 bytes (tested first), "invalid
// notification header" unless it starts 22 21.
Result<NotificationHeader> ParseNotification(ByteView data);

struct Status {
  bool OK = false;         // "ok": the error flag (byte 12) is 0
  std::string State;       // "state": from byte 6, or from byte 13 when in error
  int BatteryPct = 0;      // "battery": byte 9, unscaled
  int TempC = 0;           // "temp": byte 10, unscaled
};

struct Version {
  std::string Version;    // "version": the payload bytes, unchanged
  std::string PrintType;  // "printType": from the ASCII character at byte 14
};

// At least 14 bytes: "malformed status notification".
Result<Status> DecodeStatusNotification(ByteView data);
// At least 7 bytes: byte 6, 0 to 255. "malformed battery notification".
Result<int> DecodeBatteryNotification(ByteView data);
// At least 7 bytes: byte 6, 0x01 "High pressure", 0xFF "Unknown", else "Low pressure".
// "malformed printtype notification".
Result<std::string> DecodePrintTypeNotification(ByteView data);
// At least 15 bytes ("malformed version notification (too short)") and at least the
// payload length + 14 ("malformed version notification"). Byte 14 is read at that fixed
// offset whatever the payload length: "1" "Low pressure", "2" "High pressure".
Result<Version> DecodeVersionNotification(ByteView data);
// At least 12 bytes: a copy of bytes 6 to 11. "malformed querycount notification".
Result<Bytes> DecodeQueryCountNotification(ByteView data);

}  // namespace vorn::mxw01
