// SPDX-License-Identifier: Apache-2.0
#include "att/client.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "att/error_codes.h"
#include "hci/packets.h"
#include "tests/support/script.h"
#include "tests/support/stepped_loop.h"

namespace vorn::att {
namespace {

using test::Hex;
using test::In;
using test::Out;
using test::ToHex;

// Drives the ATT client over a real link and a scripted controller, with PDUs written as hex
// bytes. A test starts requests without waiting, plays the frames expected out and those to
// inject, then runs the loop until the outcomes are filled. Frames the client sent beyond the
// script stay in controller.frames, so an empty list proves that nothing more went out. Multi-byte
// fields are little-endian, as ATT has them: "64 00" is 100.
constexpr std::uint16_t kHandle = 0x0040;

class AttClientTest : public ::testing::Test {
 protected:
  asio::io_context io;
  test::FakeController controller{io.get_executor(), kHandle};
  std::shared_ptr<l2cap::Link> link = l2cap::Link::Create(io.get_executor(), controller, kHandle);
  std::unique_ptr<Client> client =
      std::make_unique<Client>(link, Client::Options{std::chrono::milliseconds(200)});

  // The client goes first, while its link still stands; the link is then detached before the
  // controller it refers to is destroyed.
  ~AttClientTest() override {
    client.reset();
    link->Detach();
  }

  // The outcome stays empty until the request ends, and must outlive it, since it is written from
  // the loop.
  void Start(std::string_view request, std::optional<Result<Answer>>& outcome) {
    test::Spawn(io, client->Request(Hex(request)), outcome);
  }
  void Await(std::optional<Result<Answer>>& outcome) {
    ASSERT_TRUE(test::RunUntil(io, [&] { return outcome.has_value(); }));
  }
};

TEST_F(AttClientTest, OneRequestInFlightOthersQueueInOrder) {
  std::optional<Result<Answer>> first, second;
  Start("08 01 00 ff ff 03 28", first);
  Start("04 04 00 05 00", second);
  test::Play(io, controller, {Out("08 01 00 ff ff 03 28")});
  // Gives a wrongly early second request the chance to show up before the check.
  vorn::testing::SettleLoop(io);
  EXPECT_TRUE(controller.frames.empty()) << "the second request went out before an answer";

  test::Play(io, controller,
             {In("09 07 02 00 04 03 00 01 ae"), Out("04 04 00 05 00"),
              In("01 04 04 00 0a")});
  Await(first);
  Await(second);
  ASSERT_TRUE(*first);
  EXPECT_EQ(ToHex((*first)->pdu), "09 07 02 00 04 03 00 01 ae");
  EXPECT_FALSE((*first)->error);
  ASSERT_TRUE(*second);
  // An Error Response is still an answer: the Result succeeds and carries the ATT code, unlike a
  // timeout or a lost link.
  EXPECT_EQ((*second)->error, error::kAttributeNotFound);
}

TEST_F(AttClientTest, DropsAnswersThatDoNotMatchThePendingRequest) {
  std::optional<Result<Answer>> outcome;
  Start("10 01 00 ff ff 00 28", outcome);
  test::Play(io, controller,
             {Out("10 01 00 ff ff 00 28"),
              In("09 07 02 00 04 03 00 01 ae"),  // a Read By Type Response
              In("01 08 01 00 0a"),              // an Error Response to Read By Type
              In("01"),                          // too short to name a request
              In("13"),                          // a Write Response
              In("")});
  vorn::testing::SettleLoop(io);
  EXPECT_FALSE(outcome);
  // Opcode 11 answers the pending 10 (Read By Group Type), which shows that the dropped frames
  // left the request waiting.
  test::Play(io, controller, {In("11 06 01 00 07 00 30 ae")});
  Await(outcome);
  ASSERT_TRUE(*outcome);
  EXPECT_EQ(ToHex((*outcome)->pdu), "11 06 01 00 07 00 30 ae");

  // With nothing pending, any response is dropped.
  controller.InjectFrame(l2cap::kAttCid, Hex("11 06 08 00 ff ff 30 ae"));
  EXPECT_TRUE(controller.frames.empty());
}

TEST_F(AttClientTest, MalformedErrorResponseToTheRequestIsAnInvalidResponse) {
  std::optional<Result<Answer>> outcome;
  Start("02 64 00", outcome);
  // The Error Response names the pending request 02 but has one byte too many. Because it names
  // that request, it ends it instead of being dropped.
  test::Play(io, controller, {Out("02 64 00"), In("01 02 00 00 06 ff")});
  Await(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().text(), "invalid response");
}

TEST_F(AttClientTest, TimesOutAndThenRefusesFurtherRequests) {
  std::optional<Result<Answer>> outcome;
  Start("02 64 00", outcome);
  test::Play(io, controller, {Out("02 64 00")});
  // Nothing answers, so the fixture's limit of 200 ms ends the request.
  Await(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().text(), "ATT request timeout: req timeout");

  // The late answer must not be taken for the next request's.
  controller.InjectFrame(l2cap::kAttCid, Hex("03 f7 00"));
  std::optional<Result<Answer>> next;
  Start("02 64 00", next);
  Await(next);
  ASSERT_FALSE(*next);
  EXPECT_EQ(next->error().text(), "ATT request timeout: req timeout");
  // The second request failed without being sent: after a timeout the client stays unusable.
  EXPECT_TRUE(controller.frames.empty());
}

TEST_F(AttClientTest, LostLinkFailsThePendingAndQueuedRequestsAtOnce) {
  // A long time limit: the failure must not wait for it.
  client.reset();
  client = std::make_unique<Client>(link, Client::Options{std::chrono::seconds(30)});
  std::optional<Result<Answer>> pending, queued;
  Start("08 01 00 ff ff 03 28", pending);
  Start("04 04 00 05 00", queued);
  test::Play(io, controller, {Out("08 01 00 ff ff 03 28")});
  // Reason 0x08 is HCI's Connection Timeout, the text the errors below end in.
  controller.InjectDisconnect(0x08);
  Await(pending);
  Await(queued);
  ASSERT_FALSE(*pending);
  EXPECT_EQ(pending->error().text(), "ATT request failed: link lost: Connection Timeout");
  ASSERT_FALSE(*queued);
  EXPECT_EQ(queued->error().text(), "ATT request failed: link lost: Connection Timeout");
  // The queued request failed without ever going out.
  EXPECT_TRUE(controller.frames.empty());
}

TEST_F(AttClientTest, RequestThatCannotBeSentFails) {
  controller.transport_gone = true;
  std::optional<Result<Answer>> outcome;
  Start("02 64 00", outcome);
  Await(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().text(), "ATT request failed: hci: transport closed");
}

TEST_F(AttClientTest, AnswersThePeersRequests) {
  // Replies to requests are 01, the opcode refused, handle 0 and a code: 04 Invalid PDU, 06
  // Request Not Supported. Bit 6 of an opcode marks a command, which gets no reply: it is clear in
  // 3f, set in 7f and 52.
  test::Play(io, controller,
             {In("02 f7 00"), Out("03 17 00"),    // our receive MTU is still 23
              In("02 f7"), Out("01 02 00 00 04"),  // malformed: Invalid PDU
              In("0a 03 00"), Out("01 0a 00 00 06"),
              In("12 03 00 01 00"), Out("01 12 00 00 06"),
              In("3f 01 02"), Out("01 3f 00 00 06"),  // unknown, not a command
              In("7f 01 02"),                         // unknown command: nothing
              In("52 03 00 01"),                      // Write Command: nothing
              In("1d 05 00 01 02"), Out("1e"),        // indication confirmed
              In("1d 05"),                            // malformed indication: nothing
              In("1e")});
  vorn::testing::SettleLoop(io);
  EXPECT_TRUE(controller.frames.empty());
  // The peer's first request offered f7 00, which is 247; the malformed one changed nothing.
  EXPECT_EQ(client->mtu(), 247);

  client->SetRxMtu(100);
  // The answer now carries the new receive MTU of 100, while the peer's offer of 16 leaves the
  // larger 247 standing.
  test::Play(io, controller, {In("02 10 00"), Out("03 64 00")});
  EXPECT_EQ(client->mtu(), 247) << "the peer's request lowered the MTU";
}

TEST_F(AttClientTest, MtuFromExchangesInBothDirections) {
  // Each row on a fresh client: what our exchange's response said (0: no exchange),
  // then what the peer's own request said (0: none), and the MTU for writes after.
  struct Case {
    std::uint16_t response;
    std::uint16_t peer_request;
    std::uint16_t mtu;
  };
  // The result is the largest of 23, the response and the peer's request: {22, 0} stays at the ATT
  // minimum of 23, {100, 4} keeps 100 and {100, 247} rises to 247, although our own receive MTU is
  // 100.
  const Case cases[] = {
      {4, 0, 23},     {22, 0, 23},   {100, 0, 100}, {0, 16, 23},   {0, 185, 185},
      {100, 23, 100}, {100, 4, 100}, {100, 247, 247}, {4, 4, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.response) + " then " + std::to_string(c.peer_request));
    Client fresh(link, Client::Options{});
    fresh.SetRxMtu(100);
    if (c.response != 0) fresh.SetPeerMtu(c.response);
    if (c.peer_request != 0) {
      Bytes request = ExchangeMtuRequest{c.peer_request}.Build();
      // The 100 in the reply shows that the fresh client answered, as the fixture's own still has
      // a receive MTU of 23.
      test::Play(io, controller, {In(ToHex(request)), Out("03 64 00")});
    }
    EXPECT_EQ(fresh.mtu(), c.mtu);
  }
}

TEST_F(AttClientTest, ALimitEndsThePendingRequestAtOnceAndRefusesLaterOnes) {
  auto limit = Context::WithCancel(Context::Background());
  client.reset();
  // With an hour's time limit, only the cancelled context can end the requests within the test.
  client = std::make_unique<Client>(link, Client::Options{std::chrono::hours(1), limit});
  std::optional<Result<Answer>> pending, queued;
  Start("02 64 00", pending);
  Start("10 01 00 ff ff 00 28", queued);
  test::Play(io, controller, {Out("02 64 00")});
  vorn::testing::SettleLoop(io);
  EXPECT_FALSE(pending.has_value());
  limit->Cancel();
  Await(pending);
  Await(queued);
  ASSERT_FALSE(*pending);
  EXPECT_EQ(pending->error().text(), "ATT request failed: context canceled");
  ASSERT_FALSE(*queued);
  EXPECT_EQ(queued->error().text(), "ATT request failed: context canceled");

  // Its late answer is dropped and nothing more goes out.
  test::Play(io, controller, {In("03 64 00")});
  std::optional<Result<Answer>> later;
  Start("02 64 00", later);
  Await(later);
  ASSERT_FALSE(*later);
  EXPECT_EQ(later->error().text(), "ATT request failed: context canceled");
  vorn::testing::SettleLoop(io);
  EXPECT_TRUE(controller.frames.empty());
}

TEST_F(AttClientTest, HandsNotificationsOverInArrivalOrder) {
  std::vector<std::pair<std::uint16_t, std::string>> seen;
  client->SetNotificationHandler(
      [&](std::uint16_t handle, ByteView value) { seen.emplace_back(handle, ToHex(value)); });
  controller.acl_length = 4;
  // The second frame is too short to hold a handle and is not handed over; the third has a handle
  // and no value, which is valid and arrives as an empty one.
  test::Play(io, controller, {In("1b 05 00 22 21 ab 00 01"), In("1b 05"), In("1b 07 00")});
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint16_t, std::string>>{
                      {0x0005, "22 21 ab 00 01"}, {0x0007, ""}}));
}

}  // namespace
}  // namespace vorn::att
