// SPDX-License-Identifier: Apache-2.0
#include "hci/packets.h"

#include <gtest/gtest.h>

namespace vorn::hci {
namespace {

// Checks the builders and readers of HCI packets against each other and against fixed bytes. Round
// trips show that a reader recovers what its builder wrote, but would miss an error that both
// share, so the command tests also compare exact bytes. Further tests shorten or alter well-formed
// blocks and expect a refusal. Packet parsers take the indicator and header too, while the
// parameter readers take just the bytes after them, and for LE events also without the leading
// subevent code.
TEST(Packets, WholePacketsRoundTrip) {
  // A handle has 12 bits and shares its 16-bit field with the boundary flags. 0x0FFF fills those
  // bits, so a wrong mask or shift would disturb one of the two values.
  for (std::uint16_t handle : {0x0000, 0x0040, 0x0EFF, 0x0FFF}) {
    for (std::uint8_t boundary : {kFirstNonFlushable, kContinuing, kFirstFlushable}) {
      AclPacket acl{handle, boundary, 0, {1, 2, 3}};
      EXPECT_EQ(ParseAcl(BuildAcl(handle, boundary, acl.data)), acl);
    }
  }
  EXPECT_EQ(ParseCommand(BuildCommand(op::kLeSetScanEnable, Bytes{1, 1})),
            (CommandPacket{op::kLeSetScanEnable, {1, 1}}));
  EXPECT_EQ(ParseEvent(BuildEvent(ev::kHardwareError, Bytes{7})),
            (EventPacket{ev::kHardwareError, {7}}));
  EXPECT_EQ(ParseEvent(BuildEvent(ev::kLeMeta, {})), (EventPacket{ev::kLeMeta, {}}));
}

TEST(Packets, ReadersRefuseLengthsThatDisagreeWithTheBytes) {
  // The length claims two parameters but one follows. The next line is the reverse: a byte beyond
  // the stated length is refused as well, not ignored.
  EXPECT_FALSE(ParseEvent(Bytes{kEventPacket, 0x0E, 2, 1}));
  EXPECT_FALSE(ParseEvent(Bytes{kEventPacket, 0x0E, 0, 1}));
  EXPECT_FALSE(ParseEvent(Bytes{kEventPacket, 0x0E}));
  // After the indicator this would be a well-formed empty event, so the indicator alone must cause
  // the refusal.
  EXPECT_FALSE(ParseEvent(Bytes{kAclPacket, 0x0E, 0}));
  EXPECT_FALSE(ParseAcl(Bytes{kAclPacket, 0x40, 0x00, 0x03, 0x00, 1, 2}));
  // Cut between the two bytes of the length field, so the length itself cannot be read.
  EXPECT_FALSE(ParseAcl(Bytes{kAclPacket, 0x40, 0x00, 0x03}));
  EXPECT_FALSE(ParseCommand(Bytes{kCommandPacket, 0x03, 0x0C, 1}));
  EXPECT_FALSE(ParseCommand(Bytes{}));
}

TEST(Packets, CommandsCarryTheExactParameters) {
  // LE Set Scan Parameters: active, 2.5 ms interval and window, public, accept all.
  EXPECT_EQ(BuildCommand(op::kLeSetScanParameters, ScanParametersBytes({})),
            (Bytes{0x01, 0x0B, 0x20, 0x07, 0x01, 0x04, 0x00, 0x04, 0x00, 0x00, 0x00}));
  // Just the peer address is set; the expected bytes below therefore also pin the default values
  // of the other fields. A changed default fails here.
  CreateConnectionParameters connect;
  connect.peer_address_type = 0x01;
  connect.peer_address = {0xEF, 0xCD, 0xAB, 0x34, 0x12, 0xC0};
  EXPECT_EQ(BuildCommand(op::kLeCreateConnection, CreateConnectionBytes(connect)),
            (Bytes{0x01, 0x0D, 0x20, 0x19,  //
                   0x04, 0x00, 0x04, 0x00, 0x00, 0x01, 0xEF, 0xCD, 0xAB, 0x34, 0x12, 0xC0,
                   0x00, 0x06, 0x00, 0x06, 0x00, 0x00, 0x00, 0x48, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(BuildCommand(op::kLeSetScanEnable, ScanEnableBytes(false, true)),
            (Bytes{0x01, 0x0C, 0x20, 0x02, 0x00, 0x01}));
  EXPECT_EQ(BuildCommand(op::kDisconnect, DisconnectBytes(0x0040, kRemoteUserTerminatedConnection)),
            (Bytes{0x01, 0x06, 0x04, 0x03, 0x40, 0x00, 0x13}));
}

TEST(Packets, CommandParametersRoundTrip) {
  // The two 16-bit values differ, so a reader or builder that swapped them would be caught.
  ScanParameters scan{0x00, 0x0010, 0x0008, 0x01, 0x01};
  EXPECT_EQ(ReadScanParameters(ScanParametersBytes(scan)), scan);
  CreateConnectionParameters connect;
  connect.peer_address = {1, 2, 3, 4, 5, 6};
  // Both bytes of 0x0C80 are nonzero and different, which exposes a lost high byte or a wrong byte
  // order.
  connect.supervision_timeout = 0x0C80;
  EXPECT_EQ(ReadCreateConnection(CreateConnectionBytes(connect)), connect);
  Bytes short_connect = CreateConnectionBytes(connect);
  short_connect.pop_back();
  EXPECT_FALSE(ReadCreateConnection(short_connect));
}

// Every strict prefix of a well-formed parameter block must be refused.
template <typename Reader>
void ExpectPrefixesRefused(const Bytes& full, Reader read) {
  // Without this check, a reader that refuses everything would pass the loop. A failure leaves
  // just this helper, and the calling test goes on.
  ASSERT_TRUE(read(full)) << "the full block must read";
  // Starts at 0, so the empty view is tried too, and stops one byte short of the full block.
  for (std::size_t n = 0; n < full.size(); ++n) {
    EXPECT_FALSE(read(ByteView(full.data(), n))) << "prefix of " << n << " bytes";
  }
}

TEST(Packets, EventParametersRoundTripAndTruncationsAreRefused) {
  CommandComplete complete{1, op::kLeReadBufferSize, {0x00, 0xFB, 0x00, 0x0F}};
  EXPECT_EQ(ReadCommandComplete(CommandCompleteParameters(complete)), complete);
  // The return parameters must be empty here. They run to the end of the event, so with one status
  // byte the prefix without it would still be a valid block.
  ExpectPrefixesRefused(CommandCompleteParameters({1, op::kReset, {}}), ReadCommandComplete);

  CommandStatus status{kCommandDisallowed, 1, op::kLeCreateConnection};
  EXPECT_EQ(ReadCommandStatus(CommandStatusParameters(status)), status);
  ExpectPrefixesRefused(CommandStatusParameters(status), ReadCommandStatus);

  DisconnectionComplete disconnected{0, 0x0040, 0x08};
  EXPECT_EQ(ReadDisconnectionComplete(DisconnectionCompleteParameters(disconnected)), disconnected);
  ExpectPrefixesRefused(DisconnectionCompleteParameters(disconnected), ReadDisconnectionComplete);

  // With two entries, a prefix can hold a complete first entry while the count still promises a
  // second.
  std::vector<CompletedPackets> completed{{0x0040, 2}, {0x0041, 1}};
  EXPECT_EQ(ReadNumberOfCompletedPackets(NumberOfCompletedPacketsParameters(completed)), completed);
  ExpectPrefixesRefused(NumberOfCompletedPacketsParameters(completed), ReadNumberOfCompletedPackets);

  LeConnectionComplete connected{0, 0x0040, 0x00, 0x01, {1, 2, 3, 4, 5, 6}, 6, 0, 0x48, 1};
  Bytes meta = LeConnectionCompleteParameters(connected);
  ASSERT_EQ(meta.front(), ev::kLeConnectionComplete);
  // The reader expects the body without the subevent code, which the builder puts first.
  Bytes body(meta.begin() + 1, meta.end());
  EXPECT_EQ(ReadLeConnectionComplete(body), connected);
  ExpectPrefixesRefused(body, ReadLeConnectionComplete);
}

TEST(Packets, EnhancedConnectionCompleteReadsAsTheLegacyForm) {
  LeConnectionComplete connected{0, 0x0041, 0x00, 0x00, {1, 2, 3, 4, 5, 6}, 6, 0, 0x48, 1};
  Bytes legacy = LeConnectionCompleteParameters(connected);
  // Bytes 1 to 11 are status, handle (2), role, address type and address (6). The enhanced form
  // puts two six-byte addresses after them, and then goes on with the same interval, latency,
  // timeout and clock accuracy.
  Bytes enhanced(legacy.begin() + 1, legacy.begin() + 12);
  enhanced.insert(enhanced.end(), 12, 0xAA);  // local and peer resolvable private addresses
  enhanced.insert(enhanced.end(), legacy.begin() + 12, legacy.end());
  EXPECT_EQ(ReadLeEnhancedConnectionComplete(enhanced), connected);
  ExpectPrefixesRefused(enhanced, ReadLeEnhancedConnectionComplete);
}

TEST(Packets, AdvertisingReportsRoundTripAndMalformedOnesAreRefused) {
  // The data lengths are 3, 0 and the maximum of 31. The last values include both ends of a signed
  // byte, so reading them as unsigned would fail.
  std::vector<AdvertisingReport> reports{
      {kAdvInd, 0x00, {1, 2, 3, 4, 5, 6}, {0x02, 0x01, 0x06}, -40},
      {kScanRsp, 0x01, {6, 5, 4, 3, 2, 1}, {}, 127},
      {kAdvScanInd, 0x00, {9, 9, 9, 9, 9, 9}, Bytes(31, 0x11), -128}};
  Bytes meta = LeAdvertisingReportParameters(reports);
  ASSERT_EQ(meta.front(), ev::kLeAdvertisingReport);
  Bytes body(meta.begin() + 1, meta.end());
  EXPECT_EQ(ReadLeAdvertisingReports(body), reports);
  ExpectPrefixesRefused(body, ReadLeAdvertisingReports);

  // A data length over the 31 bytes of a legacy report, even with the bytes present.
  Bytes too_long{1, kAdvInd, 0x00, 1, 2, 3, 4, 5, 6, 32};
  // 32 data bytes and one for the signal strength. The block is complete for its stated length, so
  // just the limit of 31 can refuse it.
  too_long.insert(too_long.end(), 33, 0x00);
  EXPECT_FALSE(ReadLeAdvertisingReports(too_long));
  // A report count larger than the reports present.
  Bytes one = LeAdvertisingReportParameters({reports[0]});
  // Index 0 is the subevent code, so the count is at 1. The subspan below then drops that code for
  // the reader.
  one[1] = 2;
  EXPECT_FALSE(ReadLeAdvertisingReports(ByteView(one).subspan(1)));
}

TEST(Packets, HciErrorNamesFollowTheCoreSpecification) {
  struct Case {
    std::uint8_t code;
    const char* name;
  };
  // 0x2B lies between named codes, 0x49 directly follows one, and 0xFF is the largest byte. These
  // must give the fallback text with the code in two hexadecimal digits.
  for (const Case& c : {Case{0x00, "Success"}, Case{0x02, "Unknown Connection Identifier"},
                        Case{0x0C, "Command Disallowed"},
                        Case{0x13, "Remote User Terminated Connection"},
                        Case{0x3B, "Unacceptable Connection Parameters"},
                        Case{0x3E, "Connection Failed to be Established / Synchronization Timeout"},
                        Case{0x44, "Operation Cancelled by Host"}, Case{0x48, "Insufficient Channels"},
                        Case{0x2B, "Unknown HCI Error (0x2B)"}, Case{0x49, "Unknown HCI Error (0x49)"},
                        Case{0xFF, "Unknown HCI Error (0xFF)"}}) {
    EXPECT_EQ(HciErrorName(c.code), c.name) << int(c.code);
  }
}

}  // namespace
}  // namespace vorn::hci
