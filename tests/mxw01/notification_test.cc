// SPDX-License-Identifier: Apache-2.0
#include "mxw01/notification.h"

#include <gtest/gtest.h>

namespace vorn::mxw01 {
namespace {

// A value of `size` bytes: 22 21 cmd 00 len-lo len-hi, then zeros.
Bytes Value(std::size_t size, std::uint8_t cmd = 0xA1, std::uint16_t payload_len = 0) {
  Bytes value(size, 0x00);
  const std::uint8_t header[] = {0x22, 0x21, cmd, 0x00, static_cast<std::uint8_t>(payload_len),
                                 static_cast<std::uint8_t>(payload_len >> 8)};
  // A size below 6 cuts the header short instead of writing past the buffer, so Value(5) begins
  // correctly and can fail only on its length.
  for (std::size_t i = 0; i < size && i < 6; ++i) value[i] = header[i];
  return value;
}

// The auto parameter lets one helper serve the result types of all the decoders, and "<ok>" lets
// success be compared as text too.
std::string ErrorOf(const auto& result) {
  return result.has_value() ? "<ok>" : result.error().text();
}

TEST(ParseNotification, ChecksLengthBeforeHeader) {
  EXPECT_EQ(ErrorOf(ParseNotification(Value(5))), "malformed notification (too short)");
  // Both the length and the leading bytes are wrong here; getting the length error shows that the
  // length is tested first.
  EXPECT_EQ(ErrorOf(ParseNotification(Bytes{0x21, 0x22, 0x00})),
            "malformed notification (too short)");
  EXPECT_EQ(ErrorOf(ParseNotification(Bytes{0x21, 0x22, 0xA1, 0x00, 0x00, 0x00})),
            "invalid notification header");
  EXPECT_EQ(ErrorOf(ParseNotification(Bytes{0x22, 0x22, 0xA1, 0x00, 0x00, 0x00})),
            "invalid notification header");
  auto header = ParseNotification(Bytes{0x22, 0x21, 0xA1, 0x00, 0x00, 0x00});
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->cmd, 0xA1);
  EXPECT_EQ(header->payloadLen, 0);
  // The value has no payload bytes at all, yet the parse succeeds: ParseNotification reports the
  // length field, low byte first, without comparing it with the data present.
  EXPECT_EQ(ParseNotification(Bytes{0x22, 0x21, 0xB1, 0x00, 0x34, 0x12})->payloadLen, 0x1234);
}

TEST(Decoders, PassHeaderErrorsThroughAndTestTheirOwnLength) {
  struct Case {
    const char* name;
    std::function<std::string(ByteView)> decode;
    // The smallest size the decoder accepts. One byte less must give the decoder's own text, while
    // five bytes fail earlier, in the shared header check.
    std::size_t minimum;
    const char* short_text;
  };
  const Case cases[] = {
      {"status", [](ByteView d) { return ErrorOf(DecodeStatusNotification(d)); }, 14,
       "malformed status notification"},
      {"battery", [](ByteView d) { return ErrorOf(DecodeBatteryNotification(d)); }, 7,
       "malformed battery notification"},
      {"printtype", [](ByteView d) { return ErrorOf(DecodePrintTypeNotification(d)); }, 7,
       "malformed printtype notification"},
      {"version", [](ByteView d) { return ErrorOf(DecodeVersionNotification(d)); }, 15,
       "malformed version notification (too short)"},
      {"querycount", [](ByteView d) { return ErrorOf(DecodeQueryCountNotification(d)); }, 12,
       "malformed querycount notification"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.decode(Value(5)), "malformed notification (too short)") << c.name;
    Bytes wrong_header = Value(c.minimum);
    wrong_header[1] = 0x22;
    EXPECT_EQ(c.decode(wrong_header), "invalid notification header") << c.name;
    // Exactly the bytes of a short value, so a read past its end is a sanitizer fault.
    Bytes short_value = Value(c.minimum - 1);
    EXPECT_EQ(c.decode(short_value), c.short_text) << c.name;
    // Zeros after the header are enough, since content is mapped and not validated; for the
    // version decoder the payload length is 0 here.
    EXPECT_EQ(c.decode(Value(c.minimum)), "<ok>") << c.name;
  }
}

Bytes StatusValue(std::uint8_t state, std::uint8_t battery, std::uint8_t temp,
                  std::uint8_t error_flag, std::uint8_t error_code) {
  // Bytes 7, 8 and 11 stay zero, as does the length field, so these tests also show that the
  // status decoder does not depend on the length.
  Bytes value = Value(14);
  value[6] = state;
  value[9] = battery;
  value[10] = temp;
  value[12] = error_flag;
  value[13] = error_code;
  return value;
}

TEST(DecodeStatusNotification, MapsStateOrErrorCode) {
  struct Case {
    std::uint8_t state, flag, code;
    bool ok;
    const char* text;
  };
  // A zero flag selects the state and ignores the code, as in 0x01, 0, 0x09, which is "Printing".
  // A nonzero flag, here 0x01, 0x02 or 0xFF, makes the code decide and the state irrelevant. Codes
  // 0x01 and 0x09 share one text, and unlisted states or codes give "Unknown".
  const Case cases[] = {
      {0x00, 0, 0x00, true, "Standby"},        {0x01, 0, 0x09, true, "Printing"},
      {0x02, 0, 0x00, true, "Feeding paper"},  {0x03, 0, 0x00, true, "Ejecting paper"},
      {0x05, 0, 0x00, true, "Unknown"},        {0x01, 0x01, 0x01, false, "No paper"},
      {0x00, 0x01, 0x09, false, "No paper"},   {0x00, 0x01, 0x04, false, "Overheated"},
      {0x00, 0xFF, 0x08, false, "Low battery"}, {0x01, 0x02, 0x00, false, "Unknown"},
  };
  for (const Case& c : cases) {
    auto status = DecodeStatusNotification(StatusValue(c.state, 50, 30, c.flag, c.code));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->OK, c.ok) << int{c.state} << "/" << int{c.flag} << "/" << int{c.code};
    EXPECT_EQ(status->State, c.text) << int{c.state} << "/" << int{c.flag} << "/" << int{c.code};
  }
}

TEST(DecodeStatusNotification, BatteryAndTemperatureAreUnsignedBytes) {
  // Read as signed bytes these would be -1 and -16. The battery value is also not capped at 100.
  auto status = DecodeStatusNotification(StatusValue(0, 0xFF, 0xF0, 0, 0));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->BatteryPct, 255);
  EXPECT_EQ(status->TempC, 240);
}

TEST(DecodeBatteryNotification, ReadsByteSix) {
  Bytes value = Value(7, 0xAB, 1);
  // 0xC8 is above both 100 and 127, so a clamp or a signed read would fail to give 200.
  value[6] = 0xC8;
  EXPECT_EQ(DecodeBatteryNotification(value).value(), 200);
}

TEST(DecodePrintTypeNotification, MapsItsNumericCode) {
  // Codes 0x00 and 0x02 both mean low pressure, so the code cannot be treated as a boolean.
  const std::pair<std::uint8_t, const char*> cases[] = {
      {0x00, "Low pressure"}, {0x02, "Low pressure"}, {0x01, "High pressure"}, {0xFF, "Unknown"}};
  for (auto [code, text] : cases) {
    Bytes value = Value(7, 0xB0, 1);
    value[6] = code;
    EXPECT_EQ(DecodePrintTypeNotification(value).value(), text) << int{code};
  }
}

TEST(DecodeVersionNotification, TakesPayloadAsTextAndPrintTypeFromByteFourteen) {
  struct Case {
    std::size_t size;
    std::uint16_t payload_len;
    std::uint8_t byte14;
    const char* error;  // nullptr: decodes
    std::string version;
    const char* print_type;
  };
  // These cases fit a bound of 14 + payload_len on top of the 15-byte minimum: 15 bytes are enough
  // for length 1 but not 2, and 24 are just enough for 10. With 14 bytes and length 9 both rules
  // are broken, and the "too short" text wins.
  const Case cases[] = {
      {15, 1, '1', nullptr, "v", "Low pressure"},
      {15, 2, '1', "malformed version notification", "", ""},
      {14, 0, '1', "malformed version notification (too short)", "", ""},
      {14, 9, '1', "malformed version notification (too short)", "", ""},
      {15, 0, '2', nullptr, "", "High pressure"},
      {15, 0, '3', nullptr, "", "Unknown"},
      {24, 10, '1', nullptr, "vvvvvvvv1v", "Low pressure"},
  };
  for (const Case& c : cases) {
    Bytes value = Value(c.size, 0xB1, c.payload_len);
    for (std::size_t i = 6; i < c.size; ++i) value[i] = 'v';
    // Overwrites one filler byte, and the guard keeps the 14-byte cases in bounds. With length 10
    // the payload covers bytes 6 to 15, so byte 14 is both the print type and the ninth character
    // of the version, hence "vvvvvvvv1v".
    if (c.size > 14) value[14] = c.byte14;
    auto version = DecodeVersionNotification(value);
    if (c.error) {
      EXPECT_EQ(ErrorOf(version), c.error) << c.size << "/" << c.payload_len;
      // A failed result holds no value, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(version.has_value()) << version.error().text();
    EXPECT_EQ(version->Version, c.version);
    EXPECT_EQ(version->PrintType, c.print_type);
  }
}

TEST(DecodeVersionNotification, CharacterTwoMeansHighWhileNumericTwoMeansLow) {
  Bytes version = Value(15, 0xB1, 0);
  // The character '2' is 0x32, not 0x02. The two decoders need separate mappings, and sharing one
  // would turn one of the answers below wrong.
  version[14] = '2';
  Bytes print_type = Value(7, 0xB0, 1);
  print_type[6] = 0x02;
  EXPECT_EQ(DecodeVersionNotification(version)->PrintType, "High pressure");
  EXPECT_EQ(DecodePrintTypeNotification(print_type).value(), "Low pressure");
}

TEST(DecodeQueryCountNotification, CopiesBytesSixToElevenOnly) {
  Bytes value = Value(16, 0xA7, 6);
  for (std::size_t i = 6; i < 16; ++i) value[i] = static_cast<std::uint8_t>(i);
  auto count = DecodeQueryCountNotification(value);
  // Changing the source after decoding shows that the result owns its bytes: its first element
  // must still be 6. Bytes 12 to 15 are present in the value but must not appear in the result.
  value[6] = 0xEE;
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, (Bytes{6, 7, 8, 9, 10, 11}));
}

}  // namespace
}  // namespace vorn::mxw01
