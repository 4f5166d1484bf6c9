// SPDX-License-Identifier: Apache-2.0
#include "l2cap/link.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "hci/packets.h"
#include "l2cap/central_channels.h"
#include "tests/support/script.h"
#include "tests/support/stepped_loop.h"

namespace vorn::l2cap {
namespace {

using test::Hex;
using test::In;
using test::Out;
using test::ToHex;

// Drives a Link over a scripted controller on one event loop. Outgoing tests send through the link
// and read the fragments and frames the controller recorded; incoming tests inject data or a
// disconnect and watch the handlers. A send that has to wait is spawned, the loop is settled, and
// the test then frees a buffer or drops the link to move it on. The second fixture adds the
// central's answers on the signalling and SMP channels to the same link.
constexpr std::uint16_t kHandle = 0x0040;

// Members are built in declaration order and destroyed in reverse: the controller needs the loop's
// executor and the link needs both, so io has to stay first.
class LinkTest : public ::testing::Test {
 protected:
  asio::io_context io;
  test::FakeController controller{io.get_executor(), kHandle};
  std::shared_ptr<Link> link = Link::Create(io.get_executor(), controller, kHandle);

  // A destructor's body runs before the members go, so Detach still finds the controller and the
  // loop alive.
  ~LinkTest() override { link->Detach(); }

  // Runs the loop until the send has its result, so it suits sends that can finish without further
  // help from the test. One that must wait for a buffer is spawned instead.
  Result<void> Send(std::uint16_t cid, const Bytes& payload) {
    return test::RunTask(io, link->Send(cid, payload));
  }
};

TEST_F(LinkTest, SendsFragmentsOfTheControllerLength) {
  // 15 payload bytes and the 4-byte header make 19, cut into 10 and 9. Only the first fragment
  // carries the header.
  controller.acl_length = 10;
  Bytes payload = Hex("52 03 00 01 02 03 04 05 06 07 08 09 0a 0b 0c");
  ASSERT_TRUE(Send(kAttCid, payload));
  ASSERT_EQ(controller.fragments.size(), 2u);
  EXPECT_EQ(controller.fragments[0].boundary, hci::kFirstNonFlushable);
  EXPECT_EQ(ToHex(controller.fragments[0].data), "0f 00 04 00 52 03 00 01 02 03");
  EXPECT_EQ(controller.fragments[1].boundary, hci::kContinuing);
  EXPECT_EQ(ToHex(controller.fragments[1].data), "04 05 06 07 08 09 0a 0b 0c");
  EXPECT_EQ(controller.fragments[0].handle, kHandle);
}

// With one controller buffer, a frame of three fragments goes out one fragment per
// completed packet, and a second frame waits its turn instead of slipping in between.
TEST_F(LinkTest, WaitsForBuffersAndNeverInterleavesFrames) {
  // With one buffer and no automatic completion, a fragment holds the only buffer until the test
  // calls CompletePackets.
  controller.buffer_count = 1;
  controller.complete_at_once = false;
  std::optional<Result<void>> first, second;
  // The second frame, queued while the first waits, is as long as the first, so it would
  // overwrite the part of the first not yet sent if both were built in one buffer.
  const Bytes long_payload(60, 0xAA), queued_payload(60, 0x55);
  // Both sends run on after these statements, and their payloads are locals that outlive them.
  test::Spawn(io, link->Send(kAttCid, long_payload), first);
  test::Spawn(io, link->Send(kSmpCid, queued_payload), second);
  vorn::testing::SettleLoop(io);
  EXPECT_EQ(controller.fragments.size(), 1u);
  EXPECT_FALSE(first);

  // Two frames of three fragments make six. One is out already, so the buffer is freed five times,
  // and each time the test waits for one more fragment.
  for (std::size_t sent = 1; sent < 6; ++sent) {
    controller.CompletePackets(1);
    ASSERT_TRUE(test::RunUntil(io, [&] { return controller.fragments.size() == sent + 1; }));
  }
  ASSERT_TRUE(test::RunUntil(io, [&] { return first && second; }));
  EXPECT_TRUE(*first);
  EXPECT_TRUE(*second);
  ASSERT_EQ(controller.frames.size(), 2u);
  // The expected payload is written out afresh, so bytes of the second frame mixed into the first
  // would show here.
  EXPECT_EQ(controller.frames[0], (Frame{kAttCid, Bytes(60, 0xAA)}));
  EXPECT_EQ(controller.frames[1], (Frame{kSmpCid, queued_payload}));
}

TEST_F(LinkTest, HandsFramesOfItsHandleToTheirChannel) {
  std::vector<Bytes> att;
  // The payload is a view, so its bytes are copied to keep them after the handler returns.
  link->SetChannelHandler(kAttCid, [&](ByteView payload) { att.emplace_back(payload.begin(), payload.end()); });
  controller.acl_length = 5;
  controller.InjectFrame(kAttCid, Hex("1b 03 00 01 02 03 04"));
  // Another link's data, and a frame for a channel nobody listens on.
  controller.InjectAcl(0x0041, hci::kFirstFlushable, Hex("01 00 04 00 1e"));
  // 0x0040 is a channel id here. It has the same number as the link's handle, but the two are
  // unrelated.
  controller.InjectFrame(0x0040, Hex("01 02"));
  ASSERT_EQ(att.size(), 1u);
  EXPECT_EQ(ToHex(att[0]), "1b 03 00 01 02 03 04");
}

TEST_F(LinkTest, LostLinkFailsSendsWithTheCauseAndIgnoresLaterData) {
  std::vector<std::string> closed;
  int frames = 0;
  // The causes are collected in a list, so a second call of the handler would show up as a second
  // entry.
  link->SetClosedHandler([&](const Error& cause) { closed.push_back(cause.text()); });
  link->SetChannelHandler(kAttCid, [&](ByteView) { ++frames; });

  controller.buffer_count = 1;
  controller.complete_at_once = false;
  std::optional<Result<void>> waiting;
  const Bytes payload(60, 0xAA);
  // The frame needs more fragments than the single buffer takes, so the send is still waiting when
  // the link goes. The disconnect has to wake it, as no completed packet will.
  test::Spawn(io, link->Send(kAttCid, payload), waiting);
  vorn::testing::SettleLoop(io);
  controller.InjectDisconnect(hci::kRemoteUserTerminatedConnection);
  ASSERT_TRUE(test::RunUntil(io, [&] { return waiting.has_value(); }));
  ASSERT_FALSE(*waiting);
  EXPECT_EQ(waiting->error().text(), "link lost: Remote User Terminated Connection");
  EXPECT_EQ(waiting->error().cause(), Cause::kLinkLost);

  // The link keeps the cause, so a send begun after the loss fails with the same text as the one
  // that was waiting.
  auto after = Send(kAttCid, Hex("52 03 00"));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().text(), "link lost: Remote User Terminated Connection");
  // A second disconnect with another reason must neither replace the first cause nor call the
  // closed handler again.
  controller.InjectDisconnect(0x08);
  controller.InjectFrame(kAttCid, Hex("1b 03 00"));
  EXPECT_EQ(closed, std::vector<std::string>{"link lost: Remote User Terminated Connection"});
  EXPECT_EQ(frames, 0);
  EXPECT_FALSE(link->Up());
}

TEST_F(LinkTest, ALinkEndedOnTheHostsSideSaysWhyInPlaceOfTheReportedReason) {
  std::vector<std::string> closed;
  link->SetClosedHandler([&](const Error& cause) { closed.push_back(cause.text()); });
  // Set before the disconnect, because the link reports this text in place of the one for reason
  // 0x08 and keeps it for later sends.
  controller.ending_cause = "link stalled";
  controller.InjectDisconnect(0x08);
  EXPECT_EQ(closed, std::vector<std::string>{"link stalled"});
  auto after = Send(kAttCid, Hex("52 03 00"));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().text(), "link stalled");
}

// The base class is complete before this constructor runs, so the link already exists when the
// answers are attached to it.
class CentralChannelsTest : public LinkTest {
 protected:
  CentralChannelsTest() { AnswerAsCentral(*link); }
};

TEST_F(CentralChannelsTest, AcceptsConnectionParameterUpdateRequest) {
  // Identifier 7: interval 24..40 (30..50 ms), latency 2, timeout 400 (4 s).
  test::Play(io, controller,
             {In("12 07 08 00 18 00 28 00 02 00 90 01", kLeSignalingCid),
              Out("13 07 02 00 00 00", kLeSignalingCid)});
  // The reply to the peer and the command to the controller are separate steps, so the test waits
  // for the command instead of expecting it along with the reply.
  ASSERT_TRUE(test::RunUntil(io, [&] { return !controller.commands.empty(); }));
  EXPECT_EQ(controller.commands[0].opcode, hci::op::kLeConnectionUpdate);
  // Little-endian fields: handle 0x0040, interval 24 to 40, latency 2 and timeout 400 as
  // requested, then zero for the minimum and maximum connection event length.
  EXPECT_EQ(ToHex(controller.commands[0].parameters),
            "40 00 18 00 28 00 02 00 90 01 00 00 00 00");
}

TEST_F(CentralChannelsTest, RejectsParameterUpdatesOutsideTheCoreRanges) {
  // min, max, latency, timeout: the request's 8 data bytes, little-endian.
  struct Case {
    const char* what;
    const char* data;
    bool accepted;
  };
  // Intervals count 1.25 ms and timeouts 10 ms, and the timeout must be larger than (1 + latency)
  // * maximum interval * 2. For the largest latency, 500 * 7.5 ms * 2 is 7500 ms, and 751 units
  // give 7510 ms, just enough. In the last row 5 * 50 ms * 2 is 500 ms, and 49 units give only 490
  // ms.
  const Case cases[] = {
      {"smallest values", "06 00 06 00 00 00 0a 00", true},
      {"largest values", "80 0c 80 0c 00 00 80 0c", true},
      {"largest latency the timeout allows", "06 00 06 00 f3 01 ef 02", true},
      {"interval below 6", "05 00 06 00 00 00 0a 00", false},
      {"interval above 3200", "06 00 81 0c 00 00 80 0c", false},
      {"minimum above maximum", "28 00 18 00 00 00 90 01", false},
      {"latency above 499", "06 00 06 00 f4 01 80 0c", false},
      {"timeout below 10", "06 00 06 00 00 00 09 00", false},
      {"timeout above 3200", "06 00 06 00 00 00 81 0c", false},
      // 4000 ms is not larger than (1 + 199) * 10 ms * 2.
      {"timeout equal to the bound", "08 00 08 00 c7 00 90 01", false},
      {"timeout below the bound", "28 00 28 00 04 00 31 00", false},
  };
  // One link serves all rows, so each request gets a new identifier, and a reply must echo it to
  // match.
  std::uint8_t identifier = 1;
  for (const Case& c : cases) {
    controller.commands.clear();
    const std::string id = ToHex(Bytes{identifier++});
    test::Play(io, controller,
               {In("12 " + id + " 08 00 " + c.data, kLeSignalingCid),
                Out("13 " + id + " 02 00 " + (c.accepted ? "00" : "01") + " 00", kLeSignalingCid)});
    // The loop is settled before counting, so a command sent late for a refused request would
    // still be seen.
    vorn::testing::SettleLoop(io);
    EXPECT_EQ(controller.commands.size(), c.accepted ? 1u : 0u) << c.what;
  }
}

TEST_F(CentralChannelsTest, RejectsOtherSignallingCommands) {
  // A reject repeats the request's identifier and carries reason 0. The short update request has a
  // length field of 6 that agrees with its data, so it can be read as a command and is rejected;
  // the one claiming 8 bytes with 1 present is not a valid packet and is dropped.
  test::Play(io, controller,
             {// LE Credit Based Connection Request.
              In("14 03 0a 00 80 00 40 00 17 00 17 00 01 00", kLeSignalingCid),
              Out("01 03 02 00 00 00", kLeSignalingCid),
              // A parameter update request with its data cut short.
              In("12 04 06 00 18 00 28 00 02 00", kLeSignalingCid),
              Out("01 04 02 00 00 00", kLeSignalingCid),
              // A Command Reject and a packet whose length disagrees get nothing back.
              In("01 05 02 00 00 00", kLeSignalingCid), In("12 06 08 00 18", kLeSignalingCid),
              In("0a 09 02 00 02 00", kLeSignalingCid),
              Out("01 09 02 00 00 00", kLeSignalingCid)});
  vorn::testing::SettleLoop(io);
  // Play has already matched the expected replies, so a frame left here would be an answer nobody
  // asked for.
  EXPECT_TRUE(controller.frames.empty());
  EXPECT_TRUE(controller.commands.empty());
}

TEST_F(CentralChannelsTest, RefusesPairing) {
  // 05 05 is Pairing Failed with the reason that pairing is not supported. It answers a Pairing
  // Request (01) and a Security Request (0b). The last request is cut short and is refused all the
  // same, so the answer does not depend on a complete packet.
  test::Play(io, controller,
             {In("01 03 00 01 10 07 07", kSmpCid), Out("05 05", kSmpCid),
              In("0b 01", kSmpCid), Out("05 05", kSmpCid),
              // Other SMP packets, and an empty one, are not answered.
              In("03 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff", kSmpCid), In("", kSmpCid),
              In("01 03", kSmpCid), Out("05 05", kSmpCid)});
  vorn::testing::SettleLoop(io);
  EXPECT_TRUE(controller.frames.empty());
}

}  // namespace
}  // namespace vorn::l2cap
