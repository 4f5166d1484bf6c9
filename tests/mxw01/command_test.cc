// SPDX-License-Identifier: Apache-2.0
#include "mxw01/command.h"

#include <gtest/gtest.h>

#include <string_view>

#include "tests/support/fake_printer.h"
#include "tests/support/run_task.h"

namespace vorn::mxw01 {
namespace {

using testing::FakeGattClient;
using testing::FakeLink;
using testing::kPrintHandle;
using test::RunTask;

// Checks the command frames byte for byte, starting with the checksum, then the frame builder,
// then the two senders that write frames to a fake link. The senders run as coroutines through
// RunTask, and the link records what they wrote. The expected frames are spelled out as bytes, so
// a change to the layout shows up directly.
TEST(Crc8, MatchesTheSmbusCheckValueAndTableEntries) {
  std::string_view digits = "123456789";
  EXPECT_EQ(CalculateCRC8(ByteView(reinterpret_cast<const std::uint8_t*>(digits.data()),
                                   digits.size())),
            0xF4);
  struct Entry {
    std::uint8_t index, crc;
  };
  // The CRC of the single byte i is table entry i.
  for (Entry entry : {Entry{0, 0x00}, Entry{1, 0x07}, Entry{2, 0x0E}, Entry{128, 0x89},
                      Entry{255, 0xF3}}) {
    const std::uint8_t byte[] = {entry.index};
    EXPECT_EQ(CalculateCRC8(byte), entry.crc) << int{entry.index};
  }
  // With no input the checksum stays at its starting value of 0, which is why the empty-payload
  // frame below ends in 0x00, 0xFF.
  EXPECT_EQ(CalculateCRC8({}), 0x00);
}

// A frame is 0x22, 0x21, the command, 0x00, the payload length in two bytes, the payload, its
// checksum and 0xFF. Numbers go low byte first: 300 is 0x012C and appears as 0x2C, 0x01.
TEST(BuildCommand, GivesEveryWorkedFrameByteForByte) {
  struct Case {
    const char* name;
    std::uint8_t cmd;
    Bytes payload;
    Bytes frame;
  };
  const Case cases[] = {
      {"status", CmdGetStatus, {0x00}, {0x22, 0x21, 0xA1, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF}},
      {"eject 100", CmdEjectPaper, {0x64, 0x00},
       {0x22, 0x21, 0xA3, 0x00, 0x02, 0x00, 0x64, 0x00, 0xA1, 0xFF}},
      {"retract 300", CmdRetractPaper, {0x2C, 0x01},
       {0x22, 0x21, 0xA4, 0x00, 0x02, 0x00, 0x2C, 0x01, 0x55, 0xFF}},
      {"intensity 80", CmdSetIntensity, {0x50},
       {0x22, 0x21, 0xA2, 0x00, 0x01, 0x00, 0x50, 0xB7, 0xFF}},
      {"print 320 1bpp", CmdPrint, {0x40, 0x01, 0x30, 0x00},
       {0x22, 0x21, 0xA9, 0x00, 0x04, 0x00, 0x40, 0x01, 0x30, 0x00, 0x09, 0xFF}},
      {"print 320 4bpp", CmdPrint, {0x40, 0x01, 0x30, 0x02},
       {0x22, 0x21, 0xA9, 0x00, 0x04, 0x00, 0x40, 0x01, 0x30, 0x02, 0x07, 0xFF}},
      {"flush", CmdFlush, {0x00}, {0x22, 0x21, 0xAD, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF}},
      {"empty payload", CmdGetBattery, {}, {0x22, 0x21, 0xAB, 0x00, 0x00, 0x00, 0x00, 0xFF}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildCommand(c.cmd, c.payload), c.frame) << c.name;
  }
}

TEST(BuildCommand, CrcCoversThePayloadAloneAndLengthIsLittleEndian) {
  const std::uint8_t count[] = {0x2C, 0x01};
  // Index 8 is the checksum: six header bytes, then two of payload. The commands differ and the
  // checksums agree, so the header is not covered.
  EXPECT_EQ(BuildCommand(CmdEjectPaper, count)[8], BuildCommand(CmdRetractPaper, count)[8]);
  Bytes long_payload(0x1234, 0xAA);
  // A length of 0x1234 has two different bytes, so a swapped order would be noticed. The frame
  // adds 8 bytes around the payload.
  Bytes frame = BuildCommand(CmdPrint, long_payload);
  ASSERT_EQ(frame.size(), long_payload.size() + 8);
  EXPECT_EQ(frame[4], 0x34);
  EXPECT_EQ(frame[5], 0x12);
}

// Uses a new link per call, so the first recorded write belongs to this count. If nothing was
// written it returns empty bytes, and the caller's comparison fails instead of reading past the
// end.
Bytes SentLineFrame(std::uint64_t lines) {
  auto link = std::make_shared<FakeLink>();
  FakeGattClient client(link);
  asio::io_context io;
  auto chr = testing::MakeCharacteristic(0xAE01, kPrintHandle);
  auto sent = RunTask(io, SendLineCommand(client, chr, CmdEjectPaper, lines));
  EXPECT_TRUE(sent.has_value());
  return link->writes.empty() ? Bytes{} : link->writes.front().value;
}

TEST(SendLineCommand, SendsTheLowSixteenBitsOfTheCount) {
  struct Case {
    std::uint64_t lines;
    Bytes frame;
  };
  // 65536 has sixteen zero low bits and gives the same frame as 0. As an unsigned 64-bit value, -2
  // ends in 0xFFFE and is sent as 0xFE, 0xFF.
  const Case cases[] = {
      {0, {0x22, 0x21, 0xA3, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0xFF}},
      {100, {0x22, 0x21, 0xA3, 0x00, 0x02, 0x00, 0x64, 0x00, 0xA1, 0xFF}},
      {65535, {0x22, 0x21, 0xA3, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0x24, 0xFF}},
      {65536, {0x22, 0x21, 0xA3, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0xFF}},
      {static_cast<std::uint64_t>(-2), {0x22, 0x21, 0xA3, 0x00, 0x02, 0x00, 0xFE, 0xFF,
                                        CalculateCRC8(Bytes{0xFE, 0xFF}), 0xFF}},
  };
  for (const Case& c : cases) EXPECT_EQ(SentLineFrame(c.lines), c.frame) << c.lines;
}

TEST(SendSimpleCommand, WritesTheFrameToTheCommandCharacteristic) {
  auto link = std::make_shared<FakeLink>();
  FakeGattClient client(link);
  asio::io_context io;
  auto chr = testing::MakeCharacteristic(0xAE01, kPrintHandle);
  ASSERT_TRUE(RunTask(io, SendSimpleCommand(client, chr, CmdGetBattery)).has_value());
  ASSERT_EQ(link->writes.size(), 1u);
  EXPECT_EQ(link->writes[0].handle, kPrintHandle);
  // The caller passes no payload; the sender supplies a single zero byte, hence length 1.
  EXPECT_EQ(link->writes[0].value,
            (Bytes{0x22, 0x21, 0xAB, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF}));
}

TEST(SendSimpleCommand, ReturnsTheWriteErrorWithoutPrefix) {
  auto link = std::make_shared<FakeLink>();
  link->fail_from_write = 0;
  link->write_error = Error("ATT link closed");
  FakeGattClient client(link);
  asio::io_context io;
  auto chr = testing::MakeCharacteristic(0xAE01, kPrintHandle);
  auto simple = RunTask(io, SendSimpleCommand(client, chr, CmdGetStatus));
  ASSERT_FALSE(simple.has_value());
  EXPECT_EQ(simple.error().text(), "ATT link closed");
  // An io_context that has run out of work stays stopped until restarted, so the second task gets
  // its own.
  asio::io_context io2;
  auto line = RunTask(io2, SendLineCommand(client, chr, CmdEjectPaper, 5));
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error().text(), "ATT link closed");
}

}  // namespace
}  // namespace vorn::mxw01
