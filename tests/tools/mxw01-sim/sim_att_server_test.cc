// SPDX-License-Identifier: Apache-2.0
// The emulated printer's ATT server: each request kind answered from the attribute
// table as a GATT server should, errors included, and the table's fault shapes.

#include <gtest/gtest.h>

#include "tests/tools/mxw01-sim/sim_test_util.h"
#include "tools/mxw01-sim/att_server.h"

namespace vorn::sim {
namespace {

using testing::H;

// Feeds hex-written ATT requests to the emulated printer's server and compares the answers byte
// for byte. The tests go from the default attribute table through refusals, ignored PDUs, writes,
// notifications and MTU to the tables that fault options reshape, and end with pseudo-random
// input. Most go through the fixture's Send, which builds a new table and server for its options;
// a test that needs state to carry over continues with server_->Handle.
struct Exchange {
  const char* name;
  const char* request;
  const char* response;  // empty: no response at all
};

class AttServerTest : public ::testing::Test {
 protected:
  // Replaces the table and the server on each call, so the MTU and the subscription start afresh.
  // Call server_->Handle for a further PDU on the same link.
  AttOutcome Send(const SimOptions& options, std::string_view request) {
    database_ = GattDatabase::Build(options);
    server_.emplace(database_, AttServer::Options{options.rx_mtu, options.faults.refuse_mtu,
                                                  options.att_faults.reported_mtu});
    return server_->Handle(H(request));
  }
  // Declared before server_, so the server is destroyed first.
  GattDatabase database_;
  std::optional<AttServer> server_;
};

// Default table: 1-5 GAP (name, appearance); 6 AE30; 7/8 AE01; 9/10 AE02, 11 its CCCD;
// 12/13 AE03.
TEST_F(AttServerTest, AnswersEachRequestKindFromTheDefaultTable) {
  // Handles and UUIDs are little-endian. The first request, 10 0100 ffff 0028, asks for primary
  // services (0x2800) from handle 1 to 0xffff; the answer has 6-byte entries of first handle, last
  // handle and UUID: 1 to 5 is 0x1800, 6 to 13 is AE30. An error reads 01, the request's opcode, a
  // handle, a code; 0a means that nothing was found, which is how a client learns that a listing
  // is over.
  const Exchange cases[] = {
      {"services from the start", "10 0100 ffff 0028", "11 06 0100 0500 0018 0600 0d00 30ae"},
      {"services after the last", "10 0e00 ffff 0028", "01 10 0e00 0a"},
      {"characteristics of AE30", "08 0600 0d00 0328",
       "09 07 0700 04 0800 01ae 0900 10 0a00 02ae 0c00 04 0d00 03ae"},
      {"characteristics past the last", "08 0e00 0d00 0328", "01 08 0e00 01"},
      {"characteristics none left", "08 0d00 ffff 0328", "01 08 0d00 0a"},
      {"descriptors of AE02", "04 0b00 0b00", "05 01 0b00 0229"},
      {"find information lists every attribute in range", "04 0a00 0d00",
       "05 01 0a00 02ae 0b00 0229 0c00 0328 0d00 03ae"},
      {"descriptors none", "04 0e00 ffff", "01 04 0e00 0a"},
      {"read the device name", "0a 0300", "0b" "4d 58 57 30 31"},
      {"read by type device name", "08 0100 ffff 002a", "09 07 0300 4d58573031"},
      {"read blob of the name", "0c 0300 0300", "0d 3031"},
      {"read blob past the end", "0c 0300 0600", "01 0c 0300 07"},
      {"find by type value AE30", "06 0100 ffff 0028 30ae", "07 0600 0d00"},
      {"subscribe", "12 0b00 0100", "13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AttOutcome outcome = Send(SimOptions{}, c.request);
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(outcome.response.has_value());
    EXPECT_EQ(*outcome.response, H(c.response));
  }
}

TEST_F(AttServerTest, RefusesWhatAGattServerMustRefuse) {
  // The last byte is the ATT error code: 01 invalid handle, 02 read not permitted, 03 write not
  // permitted, 04 invalid PDU, 06 request not supported, 0d invalid value length, 10 unsupported
  // group type. Malformed and unsupported requests are answered with handle 0.
  const Exchange cases[] = {
      {"group type that is no service", "10 0100 ffff 0328", "01 10 0100 10"},
      {"start handle zero", "04 0000 ffff", "01 04 0000 01"},
      {"start above end", "08 0900 0800 0328", "01 08 0900 01"},
      {"read of an unknown handle", "0a 9900", "01 0a 9900 01"},
      {"read of a write-only value", "0a 0800", "01 0a 0800 02"},
      {"read by type of a write-only value", "08 0800 0800 01ae", "01 08 0800 02"},
      {"write request to a write-without-response value", "12 0800 2221", "01 12 0800 03"},
      {"write request to the name", "12 0300 41", "01 12 0300 03"},
      {"write request to an unknown handle", "12 9900 0100", "01 12 9900 01"},
      {"CCCD value of one byte", "12 0b00 01", "01 12 0b00 0d"},
      {"request too short for its fields", "10 0100 ff", "01 10 0000 04"},
      {"request with a bad type size", "08 0100 ffff 00", "01 08 0000 04"},
      {"prepare write is not served", "16 0800 0000 00", "01 16 0000 06"},
      {"unknown request opcode", "20 0100", "01 20 0000 06"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AttOutcome outcome = Send(SimOptions{}, c.request);
    ASSERT_TRUE(outcome.response.has_value());
    EXPECT_EQ(*outcome.response, H(c.response));
    // A refused write must not be reported as one that took place.
    EXPECT_FALSE(outcome.write.has_value());
  }
}

TEST_F(AttServerTest, NeverAnswersCommandsOrStrayPdus) {
  // Bit 0x40 of an opcode marks a command, which gets no answer even when it fails, so a bad write
  // here is dropped where a write request would get an error.
  const char* pdus[] = {
      "52 0300 41",        // write command to the read-only name
      "52 9900 41",        // write command to no attribute
      "52 08",             // write command without a handle
      "d2 0800 00",        // signed write command
      "1b 0a00 01",        // a notification from the central
      "03 1700",           // a response with no request
      "1e",                // confirmation without an indication
      "",                  // nothing at all
  };
  for (const char* pdu : pdus) {
    SCOPED_TRACE(pdu);
    AttOutcome outcome = Send(SimOptions{}, pdu);
    EXPECT_FALSE(outcome.response.has_value());
    EXPECT_FALSE(outcome.write.has_value());
    // The outcome still says why the PDU was dropped.
    EXPECT_FALSE(outcome.ignored.empty());
  }
}

TEST_F(AttServerTest, ReportsWritesWithTheirRole) {
  // Handle 8 is the value of AE01, so the write counts as a command; handle 13 below is AE03 and
  // takes the raster data.
  AttOutcome command = Send(SimOptions{}, "52 0800 2221a1000100 00 00ff");
  ASSERT_TRUE(command.write.has_value());
  EXPECT_EQ(command.write->role, Role::kCommand);
  EXPECT_EQ(command.write->value, H("2221a1000100 00 00ff"));
  EXPECT_FALSE(command.write->with_response);
  EXPECT_FALSE(command.response.has_value());

  AttOutcome raster = Send(SimOptions{}, "52 0d00 ff00ff");
  ASSERT_TRUE(raster.write.has_value());
  EXPECT_EQ(raster.write->role, Role::kData);
}

TEST_F(AttServerTest, CccdWriteTurnsNotificationsOnAndOff) {
  SimOptions options;
  Send(options, "12 0b00 0100");
  EXPECT_TRUE(server_->notifications_enabled());
  // Goes to the same server, since Send would build a new one with notifications off and prove
  // nothing.
  server_->Handle(H("12 0b00 0000"));
  EXPECT_FALSE(server_->notifications_enabled());
  // Indications alone do not turn notifications on.
  server_->Handle(H("12 0b00 0200"));
  // In the CCCD, bit 0 stands for notifications and bit 1 for indications; 0200 is the value 2.
  EXPECT_FALSE(server_->notifications_enabled());
}

TEST_F(AttServerTest, ExchangesMtu) {
  struct Case {
    std::uint16_t rx_mtu;
    const char* request;
    const char* response;
    std::uint16_t link_mtu;
  };
  // The server answers with its own receive MTU, whatever the client offers, and the link takes
  // the smaller of the two, but at least 23. In the first case 6400 is 100 and b600 is 182, so the
  // link runs at 100; 0002 is 512, and 1000 is 16.
  const Case cases[] = {
      {182, "02 6400", "03 b600", 100},  // the daemon asks for 100
      {182, "02 0002", "03 b600", 182},  // a client wanting more gets ours
      {247, "02 0002", "03 f700", 247},
      {23, "02 6400", "03 1700", 23},
      {182, "02 1000", "03 b600", 23},   // below the minimum counts as 23
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    SimOptions options;
    options.rx_mtu = c.rx_mtu;
    AttOutcome outcome = Send(options, c.request);
    ASSERT_TRUE(outcome.response.has_value());
    EXPECT_EQ(*outcome.response, H(c.response));
    EXPECT_EQ(server_->mtu(), c.link_mtu);
    EXPECT_EQ(outcome.exchanged_mtu, c.link_mtu);
  }
}

TEST_F(AttServerTest, RefusedMtuExchangeKeepsTheDefault) {
  SimOptions options;
  options.faults.refuse_mtu = true;
  AttOutcome outcome = Send(options, "02 6400");
  // With this error the client has to stay at the default of 23 as well.
  EXPECT_EQ(outcome.response, H("01 02 0000 06"));
  EXPECT_EQ(server_->mtu(), 23);
}

TEST_F(AttServerTest, ResponsesFitTheLinkMtu) {
  SimOptions options;
  options.name = "MXW01-WITH-A-LONG-NAME";  // 22 bytes > 23 - 4 for Read By Type
  Send(options, "02 6400");
  AttOutcome wide = server_->Handle(H("0a 0300"));
  // At an MTU of 100 the whole name fits behind the one-byte opcode.
  EXPECT_EQ(wide.response->size(), 1 + options.name.size());

  Send(options, "0a 0300");  // fresh link, MTU 23
  AttOutcome read = server_->Handle(H("0a 0300"));
  EXPECT_EQ(read.response->size(), 23u);
  AttOutcome by_type = server_->Handle(H("08 0300 0300 002a"));
  // Read By Type spends 4 bytes on opcode, pair length and handle, so the last 3 of the name's 22
  // bytes are cut.
  EXPECT_EQ(by_type.response->size(), 23u);
  EXPECT_EQ((*by_type.response)[1], 21);  // pair length: handle + 19 value bytes
}

TEST_F(AttServerTest, FaultsReshapeTheTable) {
  struct Case {
    const char* name;
    void (*set)(Faults&);
    const char* request;
    const char* response;
  };
  // One length byte covers all entries of a response, so 16-bit and 128-bit services can't share
  // one: the list stops after GAP, and a request from handle 6 gets a 20-byte entry (0x14: two
  // handles and a 16-byte UUID). Leaving out AE02 drops its declaration, value and CCCD, so AE03
  // moves from 12/13 to 10/11. Without AE03 the service ends at 11, and a second AE01 takes 14/15.
  const Case cases[] = {
      {"AE30 in 128-bit form is listed apart", [](Faults& f) { f.service_uuid_128 = true; },
       "10 0600 ffff 0028", "11 14 0600 0d00 fb349b5f80000080 00100000 30ae0000"},
      {"AE30 in 128-bit form stops the 16-bit list", [](Faults& f) { f.service_uuid_128 = true; },
       "10 0100 ffff 0028", "11 06 0100 0500 0018"},
      {"no AE02", [](Faults& f) { f.omit_notify = true; }, "08 0600 ffff 0328",
       "09 07 0700 04 0800 01ae 0900 04 0a00 03ae"},
      {"no AE03", [](Faults& f) { f.omit_data = true; }, "10 0600 ffff 0028",
       "11 06 0600 0b00 30ae"},
      {"two AE01, the second after AE03", [](Faults& f) { f.two_command_chars = true; },
       "08 0c00 ffff 0328", "09 07 0c00 04 0d00 03ae 0e00 04 0f00 01ae"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimOptions options;
    c.set(options.faults);
    AttOutcome outcome = Send(options, c.request);
    ASSERT_TRUE(outcome.response.has_value());
    EXPECT_EQ(*outcome.response, H(c.response));
  }
}

TEST_F(AttServerTest, AttFaultsGiveAnyMtuAndListExtraServicesOneByOne) {
  struct Case {
    const char* name;
    void (*set)(AttFaults&);
    const char* request;
    const char* response;
    std::uint16_t link_mtu;
  };
  // The reported MTU is sent as given, but the link still keeps to its floor of 23: 4 and 0 give
  // 23, while 300 (2c01) against the client's 100 gives 100. Each extra service takes a single
  // handle, 6 and 7, which moves AE30 to 8 to 15. Its entry is 20 bytes, 22 with the response
  // header, so a second one can't fit in 23.
  const Case cases[] = {
      {"MTU of 4 given", [](AttFaults& f) { f.reported_mtu = 4; }, "02 6400", "03 0400", 23},
      {"MTU of 0 given", [](AttFaults& f) { f.reported_mtu = 0; }, "02 6400", "03 0000", 23},
      {"MTU above ours given", [](AttFaults& f) { f.reported_mtu = 300; }, "02 6400", "03 2c01",
       100},
      {"extra services after GAP", [](AttFaults& f) { f.extra_services = 2; },
       "10 0100 ffff 0028", "11 06 0100 0500 0018", 23},
      {"one extra service per answer at MTU 23", [](AttFaults& f) { f.extra_services = 2; },
       "10 0600 ffff 0028", "11 14 0600 0600 00000000 57584d2d 73696d2d 65787472", 23},
      {"AE30 after the extra ones", [](AttFaults& f) { f.extra_services = 2; },
       "10 0800 ffff 0028", "11 06 0800 0f00 30ae", 23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimOptions options;
    c.set(options.att_faults);
    AttOutcome outcome = Send(options, c.request);
    ASSERT_TRUE(outcome.response.has_value());
    EXPECT_EQ(*outcome.response, H(c.response));
    EXPECT_EQ(server_->mtu(), c.link_mtu);
  }
}

TEST_F(AttServerTest, OnlyTheHigherOfTwoCommandCharacteristicsActs) {
  SimOptions options;
  options.faults.two_command_chars = true;
  // The first AE01 keeps handle 8 but has the decoy role; the second, with its value at 15 (0f00),
  // is the one that acts.
  EXPECT_EQ(Send(options, "52 0800 00").write->role, Role::kCommandDecoy);
  EXPECT_EQ(server_->Handle(H("52 0f00 00")).write->role, Role::kCommand);
}

// Every byte from the central is untrusted: random PDUs, mostly of the opcodes served,
// must never make the server read out of bounds or answer what it must not.
TEST_F(AttServerTest, SurvivesArbitraryPdus) {
  const std::uint8_t opcodes[] = {0x02, 0x04, 0x06, 0x08, 0x0A, 0x0C, 0x10, 0x12, 0x52, 0x1E, 0xD2};
  SimOptions options;
  options.faults.two_command_chars = true;
  // Asks for 512, so the link starts at the server's own receive MTU and leaves room for long
  // answers.
  Send(options, "02 0002");
  // A fixed seed gives the same PDUs in each run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245 + 12345;
    // The low bits of such a generator repeat after short periods, so a higher byte is used.
    return static_cast<std::uint8_t>(seed >> 16);
  };
  for (int i = 0; i < 20000; ++i) {
    // 0 to 23 bytes, so empty and truncated PDUs come up too.
    Bytes pdu(next() % 24);
    // The extra zeros make small handles likely: 0x0008 needs a zero high byte, which evenly
    // spread bytes would rarely give.
    for (auto& byte : pdu) byte = next() % 4 == 0 ? 0x00 : next();
    // About three in four get an opcode from the list; the others keep their random first byte.
    if (!pdu.empty() && next() % 4 != 0) pdu[0] = opcodes[next() % std::size(opcodes)];
    AttOutcome outcome = server_->Handle(pdu);
    if (outcome.response) {
      // Compared with the current MTU, because a random 02 request can change it during the loop.
      EXPECT_LE(outcome.response->size(), server_->mtu());
      EXPECT_EQ(pdu[0] & 0x40, 0) << "answered a command";
    }
  }
}

}  // namespace
}  // namespace vorn::sim
