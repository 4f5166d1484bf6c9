// SPDX-License-Identifier: Apache-2.0
// The emulated printer's frame checks and answers: good and bad frames, each query's
// bytes, and the answers read back through the daemon's own decoders.

#include <gtest/gtest.h>

#include "mxw01/notification.h"
#include "tests/tools/mxw01-sim/sim_test_util.h"
#include "tools/mxw01-sim/command_frames.h"

namespace vorn::sim {
namespace {

using testing::H;

// Checks the printer's side of the protocol against literal bytes. CheckCommandFrame takes a
// command frame apart or gives its reason for refusing it, and BuildAnswer turns a query code and
// a PrinterState into an answer. The answers are compared with fixed bytes and also fed to the
// mxw01 decoders, which ties the layout to what the daemon reads. The last two tests cover fault
// answers: a foreign one is well formed but belongs to another query, a malformed one fails
// ParseNotification.
TEST(CheckCommandFrameTest, AcceptsWellFormedFrames) {
  struct Case {
    const char* frame;
    std::uint8_t code;
    const char* payload;
  };
  // A frame is 22 21, the code, 00, a two-byte length with the low byte first, the payload, its
  // CRC-8 and ff, so it is 8 bytes longer than its payload. The a9 row announces 04 00 and has 12
  // bytes.
  const Case cases[] = {
      {"22 21 a1 00 01 00 00 00 ff", 0xA1, "00"},
      {"22 21 a3 00 02 00 64 00 a1 ff", 0xA3, "64 00"},
      {"22 21 a2 00 01 00 50 b7 ff", 0xA2, "50"},
      {"22 21 a9 00 04 00 40 01 30 02 07 ff", 0xA9, "40 01 30 02"},
      {"22 21 ad 00 00 00 00 ff", 0xAD, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    auto frame = CheckCommandFrame(H(c.frame));
    ASSERT_TRUE(frame.has_value()) << frame.error().text();
    EXPECT_EQ(frame->code, c.code);
    EXPECT_EQ(frame->payload, H(c.payload));
  }
}

TEST(CheckCommandFrameTest, RefusesEachKindOfDamage) {
  struct Case {
    const char* frame;
    const char* reason;
  };
  // The text pins which check refuses the frame. A length of 00 01 reads as 256; taken high byte
  // first it would read as 1 and the frame would pass.
  const Case cases[] = {
      {"22 21 a1 00 01 00 00", "too short: 7 bytes"},
      {"21 22 a1 00 01 00 00 00 ff", "bad header 2122"},
      {"22 21 a1 01 01 00 00 00 ff", "byte 3 is 0x01, not 0x00"},
      {"22 21 a1 00 02 00 00 00 ff", "length field 2 does not match a frame of 9 bytes"},
      {"22 21 a1 00 01 00 00 00 ff ff", "length field 1 does not match a frame of 10 bytes"},
      {"22 21 a1 00 00 01 00 00 ff", "length field 256 does not match a frame of 9 bytes"},
      {"22 21 a2 00 01 00 50 b8 ff", "bad CRC-8: frame has 0xB8, payload gives 0xB7"},
      {"22 21 a1 00 01 00 00 00 fe", "bad footer 0xFE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    auto frame = CheckCommandFrame(H(c.frame));
    ASSERT_FALSE(frame.has_value());
    EXPECT_EQ(frame.error().text(), c.reason);
  }
}

TEST(BuildAnswerTest, LaysEachAnswerOutAsTheDaemonReadsIt) {
  PrinterState state;  // standby, battery 80, 35 degrees, "V1.0.0", low pressure
  struct Case {
    std::uint8_t code;
    const char* answer;
  };
  // In a1, payload byte 3 is the battery (0x50 is 80) and byte 4 the temperature (0x23 is 35). The
  // b1 answer is built differently: its length counts the text alone, the print type character
  // stands at byte 14 of the whole answer, and it ends in zeros, not in a CRC and ff.
  const Case cases[] = {
      {0xA1, "22 21 a1 00 08 00 00 00 00 50 23 00 00 00 0e ff"},
      {0xAB, "22 21 ab 00 01 00 50 b7 ff"},
      {0xB0, "22 21 b0 00 01 00 00 00 ff"},
      {0xA7, "22 21 a7 00 06 00 00 01 2c 00 00 0a 72 ff"},
      {0xB1, "22 21 b1 00 06 00 56 31 2e 30 2e 30 00 00 31 00 00 00 00 00"},
      {0xA9, ""},  // no query
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    EXPECT_EQ(BuildAnswer(c.code, state), H(c.answer));
  }
  EXPECT_EQ(BuildPrintComplete(), H("22 21 aa 00 01 00 00 00 ff"));
}

TEST(BuildAnswerTest, StatusReadsBackThroughTheDecoder) {
  struct Case {
    std::uint8_t state, error_flag, error_code;
    bool ok;
    const char* text;
  };
  // With error_flag 0 the text comes from the state, and error code 9 is ignored. With flag 1 or 2
  // it comes from the error code, so state 1 no longer reads as Printing.
  const Case cases[] = {
      {0x01, 0x00, 0x00, true, "Printing"},
      {0x05, 0x00, 0x09, true, "Unknown"},
      {0x01, 0x01, 0x09, false, "No paper"},
      {0x00, 0x02, 0x04, false, "Overheated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PrinterState state;
    state.state = c.state;
    state.error_flag = c.error_flag;
    state.error_code = c.error_code;
    // Read as signed bytes, these two would come back as -1 and -16.
    state.battery = 0xFF;
    state.temperature = 0xF0;
    auto status = mxw01::DecodeStatusNotification(BuildAnswer(0xA1, state));
    ASSERT_TRUE(status.has_value()) << status.error().text();
    EXPECT_EQ(status->OK, c.ok);
    EXPECT_EQ(status->State, c.text);
    EXPECT_EQ(status->BatteryPct, 255);
    EXPECT_EQ(status->TempC, 240);
  }
}

TEST(BuildAnswerTest, VersionKeepsItsPrintTypeCharacterUnlessTheTextCoversIt) {
  struct Case {
    const char* version;
    char print_type;
    const char* decoded_print_type;
    std::size_t size;
  };
  // The text starts at byte 6, so a ninth character lands on byte 14 and replaces the print type.
  // The size is 14 plus the text's length, but at least 15 so that byte 14 exists.
  const Case cases[] = {
      {"", '2', "High pressure", 15},
      {"V1", '1', "Low pressure", 16},
      {"12345678", '2', "High pressure", 22},  // the last text byte is byte 13
      {"123456789", '2', "Unknown", 23},       // byte 14 is the text's '9'
      {"MXW01-2.0.1", '1', "Unknown", 25},     // byte 14 is the text's '.'
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    PrinterState state;
    state.version = c.version;
    state.version_print_type = c.print_type;
    Bytes answer = BuildAnswer(0xB1, state);
    EXPECT_EQ(answer.size(), c.size);
    auto version = mxw01::DecodeVersionNotification(answer);
    ASSERT_TRUE(version.has_value()) << version.error().text();
    EXPECT_EQ(version->Version, c.version);
    EXPECT_EQ(version->PrintType, c.decoded_print_type);
  }
}

TEST(BuildAnswerTest, OtherAnswersReadBackThroughTheDecoders) {
  PrinterState state;
  state.battery = 7;
  state.print_type = 0x01;
  state.query_count = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01};
  EXPECT_EQ(mxw01::DecodeBatteryNotification(BuildAnswer(0xAB, state)).value(), 7);
  EXPECT_EQ(mxw01::DecodePrintTypeNotification(BuildAnswer(0xB0, state)).value(), "High pressure");
  EXPECT_EQ(mxw01::DecodeQueryCountNotification(BuildAnswer(0xA7, state)).value(), H("deadbeef0001"));
}

TEST(FaultAnswersTest, ForeignAnswersNeverAnswerTheQueryAsked) {
  PrinterState state;
  for (std::uint8_t code : {0xA1, 0xA7, 0xAB, 0xB0, 0xB1}) {
    // Nine is more than the four other codes in this list, so a choice that goes round them must
    // skip the asked code on later rounds too.
    auto answers = ForeignAnswers(code, 9, state);
    ASSERT_EQ(answers.size(), 9u);
    for (const Bytes& answer : answers) {
      auto header = mxw01::ParseNotification(answer);
      ASSERT_TRUE(header.has_value());
      EXPECT_NE(header->cmd, code);
      EXPECT_TRUE(IsQuery(header->cmd));
    }
  }
}

TEST(FaultAnswersTest, MalformedAnswersFailTheHeaderCheck) {
  auto answers = MalformedAnswers(0xAB, 4);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(mxw01::ParseNotification(answers[0]).error().text(), "malformed notification (too short)");
  EXPECT_EQ(mxw01::ParseNotification(answers[1]).error().text(), "invalid notification header");
  // The two kinds of damage alternate, the short answer at even places and the bad header at odd
  // ones.
  EXPECT_EQ(answers[2], answers[0]);
  EXPECT_EQ(answers[3], answers[1]);
}

}  // namespace
}  // namespace vorn::sim
