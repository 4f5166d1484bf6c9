// SPDX-License-Identifier: Apache-2.0
#include "att/pdu.h"

#include <gtest/gtest.h>

#include <functional>

#include "att/error_codes.h"
#include "att/opcodes.h"
#include "tests/support/hex.h"

namespace vorn::att {
namespace {

using test::Hex;
using test::ToHex;

// Reads the PDU with T's reader and builds it again.
template <typename T>
std::optional<Bytes> Rebuild(ByteView pdu) {
  // An empty result means the reader refused the PDU, so a caller can tell a refusal from a PDU
  // that was read but built back into different bytes.
  auto read = T::Read(pdu);
  if (!read) return std::nullopt;
  return read->Build();
}

// One row of the round-trip table. The same hex string is both the input and the expected output,
// so it has to be spelt just as ToHex prints it: lower-case pairs with single spaces between them.
struct RoundTripCase {
  const char* name;
  const char* hex;
  // Rebuild<T> has the same signature for each T, so readers of unrelated PDU types fit in one
  // table.
  std::function<std::optional<Bytes>(ByteView)> rebuild;
};

// Reading and rebuilding must give back the same bytes, which catches a lost field, a wrong length
// byte or a wrong byte order on one side only. It can't catch a mistake that reader and builder
// share, such as two fields swapped in both; ReadersGiveTheFields covers that by looking at the
// values. In the read by type response, the 07 after the opcode is the size of one entry, a
// two-byte handle and five value bytes, so the 14 bytes that follow make two entries.
TEST(Pdu, EveryPduRoundTrips) {
  const std::vector<RoundTripCase> cases = {
      {"error response", "01 10 01 00 0a", Rebuild<ErrorResponse>},
      {"exchange mtu request", "02 64 00", Rebuild<ExchangeMtuRequest>},
      {"exchange mtu response", "03 f7 00", Rebuild<ExchangeMtuResponse>},
      {"find information request", "04 0c 00 0f 00", Rebuild<FindInformationRequest>},
      {"find information response 16-bit", "05 01 0d 00 02 29 0e 00 01 29",
       Rebuild<FindInformationResponse>},
      {"find information response 128-bit",
       "05 02 0d 00 fb 34 9b 5f 80 00 00 80 00 10 00 00 02 29 00 00",
       Rebuild<FindInformationResponse>},
      {"read by type request 16-bit", "08 01 00 ff ff 03 28", Rebuild<ReadByTypeRequest>},
      {"read by type request 128-bit",
       "08 01 00 ff ff fb 34 9b 5f 80 00 00 80 00 10 00 00 03 28 00 00",
       Rebuild<ReadByTypeRequest>},
      {"read by type response", "09 07 02 00 04 03 00 01 ae 04 00 10 05 00 02 ae",
       Rebuild<ReadByTypeResponse>},
      {"read by group type request", "10 01 00 ff ff 00 28", Rebuild<ReadByGroupTypeRequest>},
      {"read by group type response", "11 06 01 00 07 00 00 18 08 00 ff ff 30 ae",
       Rebuild<ReadByGroupTypeResponse>},
      {"write request", "12 0b 00 01 00", Rebuild<WriteRequest>},
      {"write response", "13", Rebuild<WriteResponse>},
      {"write command", "52 03 00 22 21 ab 00 01 00 00 00 ff", Rebuild<WriteCommand>},
      {"write command, empty value", "52 03 00", Rebuild<WriteCommand>},
      {"notification", "1b 05 00 22 21 ab 00", Rebuild<HandleValueNotification>},
      {"indication", "1d 05 00 01", Rebuild<HandleValueIndication>},
      {"confirmation", "1e", Rebuild<HandleValueConfirmation>},
  };
  for (const auto& c : cases) {
    // The assertions below are shared by the whole table, so the trace is what tells which row
    // failed.
    SCOPED_TRACE(c.name);
    auto rebuilt = c.rebuild(Hex(c.hex));
    // This has to be an ASSERT, because the next line dereferences the optional. A refused row
    // therefore ends the test, and later rows don't run.
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(ToHex(*rebuilt), c.hex);
  }
}

TEST(Pdu, ReadersGiveTheFields) {
  auto error = ErrorResponse::Read(Hex("01 10 01 00 0a"));
  ASSERT_TRUE(error);
  // Handles are little-endian on the wire: after opcode 01 come the failed request's opcode 10,
  // the handle 01 00, read as 0x0001, and the error code 0a.
  EXPECT_EQ(*error, (ErrorResponse{op::kReadByGroupTypeRequest, 0x0001, 0x0A}));

  auto groups = ReadByGroupTypeResponse::Read(Hex("11 06 01 00 07 00 00 18 08 00 ff ff 30 ae"));
  ASSERT_TRUE(groups);
  // The length byte 06 covers two handles and a two-byte value, so the 12 bytes after it split
  // into two entries. The size is asserted first because the next line indexes the second one.
  ASSERT_EQ(groups->entries.size(), 2u);
  // The handles 08 00 and ff ff are turned into numbers, but the value stays as raw bytes in wire
  // order: 30 ae, not 0xAE30.
  EXPECT_EQ(groups->entries[1], (ReadByGroupTypeResponse::Entry{0x0008, 0xFFFF, Hex("30 ae")}));

  auto info = FindInformationResponse::Read(Hex("05 01 0d 00 02 29 0e 00 01 29"));
  ASSERT_TRUE(info);
  ASSERT_EQ(info->entries.size(), 2u);
  // Format 01 means 16-bit UUIDs, so each entry takes four bytes. The UUID is kept in wire order
  // like a value, while the handle 0d 00 becomes 0x000D.
  EXPECT_EQ(info->entries[0], (FindInformationResponse::Entry{0x000D, Hex("02 29")}));

  auto notification = HandleValueNotification::Read(Hex("1b 05 00 22 21"));
  ASSERT_TRUE(notification);
  EXPECT_EQ(notification->handle, 0x0005);
  // A notification carries no length for its value: whatever follows the handle, here the two
  // bytes after 05 00, is the value.
  EXPECT_EQ(notification->value, Hex("22 21"));
}

struct MalformedCase {
  const char* name;
  const char* hex;
  std::function<bool(ByteView)> reads;
};

// Reduces a reader to accepted or refused, which gives the readers of all PDU types the one
// signature that MalformedCase holds.
template <typename T>
bool Reads(ByteView pdu) {
  return T::Read(pdu).has_value();
}

// Each row breaks one rule of its format. Fixed-size PDUs must match their size exactly, so an
// extra byte is refused as well as a missing one. Lists need at least one entry and no remainder:
// "05 01 0d 00 02 29 0e" has five bytes after the format where entries take four. The stated entry
// length must also have room for the handles, so 01 is too small for one handle and 03 too small
// for two.
TEST(Pdu, ReadersRefuseMalformedPdus) {
  const std::vector<MalformedCase> cases = {
      {"empty", "", Reads<ErrorResponse>},
      {"error response short", "01 10 01 00", Reads<ErrorResponse>},
      {"error response long", "01 10 01 00 0a 00", Reads<ErrorResponse>},
      {"mtu response short", "03 f7", Reads<ExchangeMtuResponse>},
      {"mtu response long", "03 f7 00 00", Reads<ExchangeMtuResponse>},
      {"mtu response under another opcode", "02 f7 00", Reads<ExchangeMtuResponse>},
      {"find information request short", "04 0c 00 0f", Reads<FindInformationRequest>},
      {"find information bad format", "05 03 0d 00 02 29", Reads<FindInformationResponse>},
      {"find information no entries", "05 01", Reads<FindInformationResponse>},
      {"find information partial entry", "05 01 0d 00 02 29 0e", Reads<FindInformationResponse>},
      {"find information 128-bit cut", "05 02 0d 00 fb 34", Reads<FindInformationResponse>},
      {"read by type request odd type", "08 01 00 ff ff 03", Reads<ReadByTypeRequest>},
      {"read by type response no length", "09", Reads<ReadByTypeResponse>},
      {"read by type response length below handle", "09 01 02", Reads<ReadByTypeResponse>},
      {"read by type response no entries", "09 07", Reads<ReadByTypeResponse>},
      {"read by type response partial entry", "09 07 02 00 04 03 00 01 ae 04",
       Reads<ReadByTypeResponse>},
      {"read by group type response length below handles", "11 03 01 00 07",
       Reads<ReadByGroupTypeResponse>},
      {"read by group type response partial", "11 06 01 00 07 00 00",
       Reads<ReadByGroupTypeResponse>},
      {"write request without handle", "12 0b", Reads<WriteRequest>},
      {"write response long", "13 00", Reads<WriteResponse>},
      {"notification without handle", "1b 05", Reads<HandleValueNotification>},
      {"confirmation long", "1e 00", Reads<HandleValueConfirmation>},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An EXPECT lets the remaining rows run after a failure, which works here because nothing
    // later depends on the result.
    EXPECT_FALSE(c.reads(Hex(c.hex)));
  }
}

TEST(Opcodes, KindsAndPairs) {
  EXPECT_EQ(KindOf(op::kExchangeMtuRequest), Kind::kRequest);
  EXPECT_EQ(KindOf(op::kReadByGroupTypeResponse), Kind::kResponse);
  // An error response ends a pending request just as the matching response does, so it counts as a
  // response.
  EXPECT_EQ(KindOf(op::kErrorResponse), Kind::kResponse);
  EXPECT_EQ(KindOf(op::kWriteCommand), Kind::kCommand);
  EXPECT_EQ(KindOf(op::kSignedWriteCommand), Kind::kCommand);
  EXPECT_EQ(KindOf(op::kHandleValueNotification), Kind::kNotification);
  EXPECT_EQ(KindOf(op::kMultipleHandleValueNotification), Kind::kNotification);
  EXPECT_EQ(KindOf(op::kHandleValueIndication), Kind::kIndication);
  EXPECT_EQ(KindOf(op::kHandleValueConfirmation), Kind::kConfirmation);
  // Unknown: a command when the command flag is set, else a request to refuse.
  EXPECT_EQ(KindOf(0x7F), Kind::kCommand);
  // The command flag is bit 0x40: 0x7F has it set and 0x3F is the same value without it. 0x52, the
  // write command, has it too.
  EXPECT_EQ(KindOf(0x3F), Kind::kRequest);

  EXPECT_EQ(ResponseTo(op::kReadByTypeRequest), op::kReadByTypeResponse);
  EXPECT_EQ(ResponseTo(op::kWriteRequest), op::kWriteResponse);
  EXPECT_EQ(ResponseTo(op::kExchangeMtuRequest), op::kExchangeMtuResponse);
  // In the pairs above the response opcode is the request's plus one, as in 0x12 and 0x13, but
  // that sum alone would also give an answer for a command or a response. Both must give nothing.
  EXPECT_FALSE(ResponseTo(op::kWriteCommand));
  EXPECT_FALSE(ResponseTo(op::kReadByTypeResponse));
}

// Many rows sit on both sides of a range's edge, so a bound that is off by one shows up: 0x11 and
// 0x12, 0x7F and 0x80, 0x9F and 0xA0, 0xDF and 0xE0. Codes printed in the text use two upper-case
// hex digits.
TEST(ErrorCodes, TextsByCode) {
  const std::vector<std::pair<std::uint8_t, const char*>> cases = {
      {0x00, "success"},
      {0x01, "invalid handle"},
      {0x04, "invalid PDU"},
      {0x06, "request not supported"},
      {0x0A, "attribute not found"},
      {0x0C, "insufficient encryption key size"},
      {0x11, "insufficient resources"},
      {0x12, "reserved error code (0x12)"},
      {0x7F, "reserved error code (0x7F)"},
      {0x80, "application error code (0x80)"},
      {0x9F, "application error code (0x9F)"},
      {0xA0, "reserved error code (0xA0)"},
      {0xDF, "reserved error code (0xDF)"},
      {0xE0, "profile or service error"},
      {0xFF, "profile or service error"},
  };
  // The cast makes a failure print the code as a number; a std::uint8_t would be streamed as a
  // character.
  for (const auto& [code, text] : cases) EXPECT_EQ(ErrorText(code), text) << int(code);
}

}  // namespace
}  // namespace vorn::att
