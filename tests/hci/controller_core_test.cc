// SPDX-License-Identifier: Apache-2.0
#include "hci/controller_core.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <deque>
#include <functional>

#include "hci/packets.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_transport.h"
#include "tests/support/stepped_loop.h"

namespace vorn::hci {
namespace {

using test::RunTask;
using test::RunUntil;
using test::Spawn;

// Drives ControllerCore against a scripted controller and checks how it pairs commands with
// answers, rations ACL buffers, ends links and reports a lost transport. A test scripts replies
// through on_command, injects events or data, runs the loop, then compares what the script
// recorded and what the listeners were told. Spawned commands and senders start only when the loop
// runs, so tests settle the loop or wait on a condition before checking. Most share a fixture with
// short limits, while the default limits are checked on a stepped clock.
constexpr std::uint16_t kHandle = 0x0040;

class ControllerCoreTest : public ::testing::Test {
 protected:
  ControllerCoreTest() : script_(io_.get_executor()) {
    ControllerCore::Options options;
    // Both limits are cut to 100 ms because the fixture's loop waits in real time; the defaults,
    // checked further down, are ten and three seconds.
    options.command_timeout = std::chrono::milliseconds(100);
    options.acl_credit_timeout = std::chrono::milliseconds(100);
    core_ = ControllerCore::Start(io_.get_executor(), script_.MakeTransport(), options);
  }

  // Each link that ends, with the reason and the text the core gave it.
  struct Ended {
    std::uint16_t handle;
    std::uint8_t reason;
    std::optional<std::string> cause;
    bool operator==(const Ended&) const = default;
  };
  // Call this before the link ends. EndingCause is read inside the callback, so each entry pairs a
  // link with the cause the core gives at that moment. The returned reference is to the fixture's
  // own vector, so it shows endings added later.
  std::vector<Ended>& WatchEndings() {
    core_->OnDisconnect([this](std::uint16_t handle, std::uint8_t reason) {
      ended_.push_back({handle, reason, core_->EndingCause()});
    });
    return ended_;
  }
  // Closing ends links that are still open and calls their listeners. It happens in the destructor
  // body, while ended_ and the script still exist.
  ~ControllerCoreTest() override { core_->Close(); }

  // Injects the event without running the loop. The core knows the link once a later RunTask,
  // RunUntil or SettleLoop has let it read the event.
  void Connect(std::uint16_t handle) {
    LeConnectionComplete event;
    event.handle = handle;
    script_.InjectLeMeta(LeConnectionCompleteParameters(event));
  }

  asio::io_context io_;
  testing::ScriptedController script_;
  std::shared_ptr<ControllerCore> core_;
  std::vector<Ended> ended_;
};

TEST_F(ControllerCoreTest, CommandCompleteForAnotherOpcodeDoesNotEndTheCommand) {
  script_.on_command = [this](const CommandPacket& c) {
    // A stray answer for a command that was not sent. If the core took any Command Complete as its
    // own, the result would carry status 0x0C and lack the AA BB bytes.
    script_.Complete(op::kReset, {0x0C});
    script_.Complete(c.opcode, {0x00, 0xAA, 0xBB});
  };
  auto result = RunTask(io_, core_->Command(op::kLeReadBufferSize, {}));
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_FALSE(result->command_status);
  EXPECT_EQ(result->status, 0x00);
  EXPECT_EQ(result->parameters, (Bytes{0x00, 0xAA, 0xBB}));
  EXPECT_EQ(script_.Commands(), (std::vector<CommandPacket>{{op::kLeReadBufferSize, {}}}));
}

TEST_F(ControllerCoreTest, CommandStatusEndsTheCommandWithItsStatus) {
  script_.on_command = [this](const CommandPacket& c) { script_.Status(c.opcode, kCommandDisallowed); };
  auto result = RunTask(io_, core_->Command(op::kLeCreateConnection, Bytes{1, 2, 3}));
  // A refusal by the controller is still a result: the error side is for commands that got no
  // answer, and the refusal shows in status. command_status tells a Command Status from a Command
  // Complete.
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->command_status);
  EXPECT_EQ(result->status, kCommandDisallowed);
}

TEST_F(ControllerCoreTest, UnansweredCommandFailsAndTheNextOneStillGoesOut) {
  script_.on_command = [](const CommandPacket&) {};
  auto lost = RunTask(io_, core_->Command(op::kReset, {}));
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().text(), "hci: no response to command");

  // The lost command never brought its credit back, so this one goes out only if the core stops
  // waiting for that credit once the time limit has passed.
  script_.on_command = [this](const CommandPacket& c) { script_.Complete(c.opcode); };
  EXPECT_TRUE(RunTask(io_, core_->Command(op::kReset, {})).has_value());
}

// At the default limit, on a clock the test steps.
TEST(ControllerCoreLimit, AnUnansweredCommandFailsTenSecondsAfterItWentOut) {
  vorn::testing::SteppedLoop loop;
  testing::ScriptedController script(loop.io.get_executor());
  script.on_command = [](const CommandPacket&) {};
  auto core = ControllerCore::Start(loop.io.get_executor(), script.MakeTransport());
  std::optional<Result<CommandResult>> result;
  Spawn(loop.io, core->Command(op::kReset, {}), result);
  // Settling sends the command at the current stepped time, so the ten seconds count from here:
  // nothing at 9.999 s, failure at 10 s.
  loop.Settle();
  ASSERT_EQ(script.Commands().size(), 1u);
  loop.StepBy(std::chrono::seconds(10) - std::chrono::milliseconds(1));
  EXPECT_FALSE(result.has_value());
  loop.StepBy(std::chrono::milliseconds(1));
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().text(), "hci: no response to command");
  core->Close();
  // Lets the core's pending work finish after Close, while the script and the loop it uses are
  // still alive.
  loop.Settle();
}

// At the default bound, on a clock the test steps.
TEST(ControllerCoreLimit, AWriteThatGetsNoBufferEndsItsLinkAsStalledThreeSecondsOn) {
  vorn::testing::SteppedLoop loop;
  testing::ScriptedController script(loop.io.get_executor());
  auto core = ControllerCore::Start(loop.io.get_executor(), script.MakeTransport());
  // With a single buffer, the first fragment takes it and the second has to wait. The script
  // reports no completed packets, so the wait can end only by the time limit.
  core->SetAclBuffers(27, 1);
  std::vector<std::optional<std::string>> causes;
  core->OnDisconnect([&](std::uint16_t, std::uint8_t) { causes.push_back(core->EndingCause()); });
  LeConnectionComplete link;
  link.handle = kHandle;
  script.InjectLeMeta(LeConnectionCompleteParameters(link));
  const Bytes fragment{1};
  std::optional<Result<void>> first, second;
  Spawn(loop.io, core->SendAcl(kHandle, kFirstNonFlushable, fragment), first);
  Spawn(loop.io, core->SendAcl(kHandle, kContinuing, fragment), second);
  loop.Settle();
  ASSERT_TRUE(first.has_value() && first->has_value());
  loop.StepBy(std::chrono::seconds(3) - std::chrono::milliseconds(1));
  EXPECT_FALSE(second.has_value());
  EXPECT_TRUE(causes.empty());
  loop.StepBy(std::chrono::milliseconds(1));
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  // The waiting sender fails and its link ends together, with one ending reported.
  EXPECT_EQ(causes, (std::vector<std::optional<std::string>>{"link stalled"}));
  core->Close();
  loop.Settle();
}

TEST_F(ControllerCoreTest, CommandsGoOutOneAtATime) {
  std::vector<std::uint16_t> unanswered;
  // Records the opcode and gives no answer, which keeps Reset outstanding while the second command
  // is queued.
  script_.on_command = [&](const CommandPacket& c) { unanswered.push_back(c.opcode); };
  std::optional<Result<CommandResult>> first, second;
  const Bytes mask(8);  // outlives the commands, which start only when the loop runs them
  Spawn(io_, core_->Command(op::kReset, {}), first);
  Spawn(io_, core_->Command(op::kSetEventMask, mask), second);
  vorn::testing::SettleLoop(io_);
  ASSERT_EQ(unanswered, (std::vector<std::uint16_t>{op::kReset}));

  script_.Complete(op::kReset);
  // Completing Reset both ends the first command and releases the second, so the wait is for both
  // effects.
  RunUntil(io_, [&] { return first.has_value() && unanswered.size() == 2; });
  EXPECT_EQ(unanswered.back(), op::kSetEventMask);
  script_.Complete(op::kSetEventMask);
  RunUntil(io_, [&] { return second.has_value(); });
  EXPECT_TRUE(*second);
}

TEST_F(ControllerCoreTest, CommandWaitsWhileTheControllerGivesNoCredit) {
  script_.on_command = [this](const CommandPacket& c) {
    // The leading 0 is the number of further commands the controller will accept. The Reset itself
    // succeeds, but the next command has to stay queued until a later event raises that number.
    script_.InjectEvent(ev::kCommandComplete, CommandCompleteParameters({0, c.opcode, {0x00}}));
  };
  ASSERT_TRUE(RunTask(io_, core_->Command(op::kReset, {})).has_value());

  std::optional<Result<CommandResult>> next;
  const Bytes mask(8);
  Spawn(io_, core_->Command(op::kSetEventMask, mask), next);
  vorn::testing::SettleLoop(io_);
  EXPECT_EQ(script_.Commands().size(), 1u);
  // A Command Complete for no command (opcode 0) hands the credit back.
  script_.on_command = [this](const CommandPacket& c) { script_.Complete(c.opcode); };
  script_.InjectEvent(ev::kCommandComplete, CommandCompleteParameters({1, 0x0000, {}}));
  RunUntil(io_, [&] { return next.has_value(); });
  EXPECT_TRUE(*next);
  EXPECT_EQ(script_.Commands().size(), 2u);
}

TEST_F(ControllerCoreTest, LostTransportFailsTheWaitingCommandAtOnce) {
  // Hangs up while the command is waiting for its answer. The error must be the transport's own
  // reason, not the text of a command that timed out.
  script_.on_command = [this](const CommandPacket&) { script_.Hangup(); };
  auto result = RunTask(io_, core_->Command(op::kReset, {}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "scripted controller gone");
  EXPECT_TRUE(core_->Closed());
}

TEST_F(ControllerCoreTest, AclWaitsForAFreeBufferCountedFromCompletedPackets) {
  core_->SetAclBuffers(27, 1);
  Connect(kHandle);
  const Bytes fragment{1, 2, 3};
  // Takes the only buffer, so both senders below have to queue.
  ASSERT_TRUE(RunTask(io_, core_->SendAcl(kHandle, kFirstNonFlushable, fragment)).has_value());

  // Two senders wait, the second behind the first: each packet goes out as its own
  // sender gave it.
  const Bytes queued{4, 5, 6};
  std::optional<Result<void>> second, third;
  Spawn(io_, core_->SendAcl(kHandle, kContinuing, fragment), second);
  Spawn(io_, core_->SendAcl(kHandle, kContinuing, queued), third);
  vorn::testing::SettleLoop(io_);
  EXPECT_FALSE(second.has_value());
  EXPECT_EQ(script_.AclSent().size(), 1u);

  // Each event returns one buffer, which lets one queued sender go. Waiting for the packet count
  // to reach 2 and then 3 checks that they are released one by one.
  for (std::size_t sent = 2; sent <= 3; ++sent) {
    script_.InjectEvent(ev::kNumberOfCompletedPackets, NumberOfCompletedPacketsParameters({{kHandle, 1}}));
    RunUntil(io_, [&] { return script_.AclSent().size() == sent; });
  }
  RunUntil(io_, [&] { return second.has_value() && third.has_value(); });
  EXPECT_TRUE(*second);
  EXPECT_TRUE(*third);
  auto sent = script_.AclSent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1], (AclPacket{kHandle, kContinuing, 0, fragment}));
  EXPECT_EQ(sent[2], (AclPacket{kHandle, kContinuing, 0, queued}));
}

TEST_F(ControllerCoreTest, AclSenderWaitingForABufferFailsWhenTheLinkGoes) {
  core_->SetAclBuffers(27, 1);
  Connect(kHandle);
  const Bytes fragment{1};
  ASSERT_TRUE(RunTask(io_, core_->SendAcl(kHandle, kFirstNonFlushable, fragment)).has_value());
  std::optional<Result<void>> waiting;
  Spawn(io_, core_->SendAcl(kHandle, kFirstNonFlushable, fragment), waiting);
  vorn::testing::SettleLoop(io_);
  // Status 0 with reason 0x13 ends the link while its sender is queued. No completed-packets event
  // is sent, so the buffer can come back only through the disconnection itself.
  script_.InjectEvent(ev::kDisconnectionComplete, DisconnectionCompleteParameters({0, kHandle, 0x13}));
  RunUntil(io_, [&] { return waiting.has_value(); });
  ASSERT_FALSE(*waiting);
  EXPECT_EQ(waiting->error().text(), "hci: connection closed");

  // The buffer held by the gone link is free again for the next one.
  Connect(kHandle + 1);
  EXPECT_TRUE(RunTask(io_, core_->SendAcl(kHandle + 1, kFirstNonFlushable, fragment)).has_value());
}

TEST_F(ControllerCoreTest, AHandleGivenToANewLinkEndsTheOldOneAndFreesItsBuffers) {
  core_->SetAclBuffers(27, 1);
  std::vector<std::pair<std::uint16_t, std::uint8_t>> gone;
  auto listener =
      core_->OnDisconnect([&](std::uint16_t h, std::uint8_t reason) { gone.emplace_back(h, reason); });
  Connect(kHandle);
  const Bytes fragment{1};
  // Never completed: the peer went away and the controller dropped the link unreported.
  ASSERT_TRUE(RunTask(io_, core_->SendAcl(kHandle, kFirstNonFlushable, fragment)).has_value());

  // The same handle is reported again with no Disconnection Complete in between. The core has to
  // end the old link itself, with reason 0x08, and take back its one buffer, or the send below
  // would wait for it.
  Connect(kHandle);
  std::optional<Result<void>> sent;
  Spawn(io_, core_->SendAcl(kHandle, kFirstNonFlushable, fragment), sent);
  ASSERT_TRUE(RunUntil(io_, [&] { return sent.has_value(); }, std::chrono::seconds(1)));
  EXPECT_TRUE(*sent);
  EXPECT_EQ(script_.AclSent().size(), 2u);
  EXPECT_EQ(gone, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{kHandle, 0x08}}));
  // The listener writes to a local vector, and the new link is still open when the fixture's
  // destructor closes the core, so it has to be removed before that vector goes.
  core_->Remove(listener);
}

// A packet the controller takes only in part at once is finished with a wait, from where
// the first write stopped; one it takes not at all goes whole with the wait.
class AclTakenAtOnce : public ControllerCoreTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(AclTakenAtOnce, EachPacketReachesTheControllerWholeAndInOrder) {
  // Caps how many bytes the transport accepts without waiting. A cap of 3 falls inside the ACL
  // header, so the rest of the header and the payload must follow from that point with nothing
  // repeated or skipped.
  script_.takes_at_once = GetParam();
  // Eight buffers for two packets keep buffer waits out of the picture, leaving just the writing
  // under test.
  core_->SetAclBuffers(27, 8);
  Connect(kHandle);
  const Bytes first{1, 2, 3, 4, 5, 6}, second{7, 8, 9};
  ASSERT_TRUE(RunTask(io_, core_->SendAcl(kHandle, kFirstNonFlushable, first)).has_value());
  ASSERT_TRUE(RunTask(io_, core_->SendAcl(kHandle, kContinuing, second)).has_value());
  EXPECT_EQ(script_.AclSent(), (std::vector<AclPacket>{{kHandle, kFirstNonFlushable, 0, first},
                                                       {kHandle, kContinuing, 0, second}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, AclTakenAtOnce, ::testing::Values(SIZE_MAX, 3, 0),
                         [](const auto& info) {
                           // Test name suffixes may hold only letters, digits and underscores;
                           // these come out as whole, first_3_bytes and nothing.
                           return info.param == SIZE_MAX ? std::string("whole")
                                  : info.param == 0     ? std::string("nothing")
                                                        : "first_" + std::to_string(info.param) + "_bytes";
                         });

TEST_F(ControllerCoreTest, AclRefusesFragmentsLongerThanTheControllerTakes) {
  core_->SetAclBuffers(27, 4);
  Connect(kHandle);
  // One byte over the limit of 27. Four buffers are free, so the failure comes from the length and
  // not from a wait.
  auto result = RunTask(io_, core_->SendAcl(kHandle, kFirstNonFlushable, Bytes(28)));
  EXPECT_FALSE(result.has_value());
  EXPECT_TRUE(script_.AclSent().empty());
}

TEST_F(ControllerCoreTest, EventsAndDataReachTheirHandlersAndMalformedOnesAreDropped) {
  std::vector<std::pair<std::uint8_t, Bytes>> meta;
  std::vector<std::pair<std::uint16_t, std::uint8_t>> disconnects;
  std::vector<AclPacket> data;
  // The parameters arrive as a view, so they are copied to be compared after the handler has
  // returned.
  core_->OnLeMeta([&](std::uint8_t sub, ByteView p) { meta.emplace_back(sub, Bytes(p.begin(), p.end())); });
  core_->OnDisconnect([&](std::uint16_t h, std::uint8_t reason) { disconnects.emplace_back(h, reason); });
  auto acl_id = core_->OnAcl([&](std::uint16_t h, std::uint8_t pb, ByteView d) {
    data.push_back({h, pb, 0, Bytes(d.begin(), d.end())});
  });

  script_.InjectLeMeta(Bytes{0x03, 0xAA});
  script_.InjectLeMeta(Bytes{});                                   // no subevent
  // Claims 5 parameter bytes and carries 1.
  script_.Inject(Bytes{kEventPacket, ev::kLeMeta, 5, 0x03});       // length past the end
  script_.InjectEvent(ev::kDisconnectionComplete, Bytes{0, 0x40});  // truncated
  // A well-formed event after the bad ones shows that reading went on. It reaches the listener
  // although no connection event for 0x41 was injected.
  script_.InjectEvent(ev::kDisconnectionComplete, DisconnectionCompleteParameters({0, 0x41, 0x08}));
  script_.Inject(BuildAcl(0x41, kFirstFlushable, Bytes{9, 8}));
  // The first two header bytes are 0x2041, which is handle 0x041 with packet boundary 2. The
  // length says 9, but one byte follows.
  script_.Inject(Bytes{kAclPacket, 0x41, 0x20, 0x09, 0x00, 1});     // length past the end
  script_.InjectEvent(ev::kNumberOfCompletedPackets, Bytes{3, 0x40});  // truncated
  // Waits for the good ACL packet; settling afterwards lets the core read the two malformed
  // packets injected behind it, so the checks below cover them too.
  RunUntil(io_, [&] { return data.size() == 1; });
  vorn::testing::SettleLoop(io_);

  EXPECT_EQ(meta, (std::vector<std::pair<std::uint8_t, Bytes>>{{0x03, {0xAA}}}));
  EXPECT_EQ(disconnects, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{0x41, 0x08}}));
  EXPECT_EQ(data, (std::vector<AclPacket>{{0x41, kFirstFlushable, 0, {9, 8}}}));

  core_->Remove(acl_id);
  script_.Inject(BuildAcl(0x41, kFirstFlushable, Bytes{7}));
  // Nothing is expected to arrive, so there is no condition to wait for; the loop is run until it
  // settles and the count must still be 1.
  vorn::testing::SettleLoop(io_);
  EXPECT_EQ(data.size(), 1u);
}

TEST_F(ControllerCoreTest, ClosingEndsEveryLinkForItsListeners) {
  std::vector<std::uint16_t> gone;
  core_->OnDisconnect([&](std::uint16_t h, std::uint8_t) { gone.push_back(h); });
  Connect(kHandle);
  // The core must have read the connection event before Close, or it would have no link to end.
  vorn::testing::SettleLoop(io_);
  core_->Close();
  // Checked without running the loop again: Close calls the listeners before it returns.
  EXPECT_EQ(gone, (std::vector<std::uint16_t>{kHandle}));
  auto result = RunTask(io_, core_->Command(op::kReset, {}));
  EXPECT_FALSE(result.has_value());
}

TEST_F(ControllerCoreTest, AnUnansweredCommandCallsForAResetThatOnlyASuccessfulResetAnswers) {
  EXPECT_FALSE(core_->NeedsReset());
  script_.on_command = [](const CommandPacket&) {};
  ASSERT_FALSE(RunTask(io_, core_->Command(op::kLeSetScanEnable, {})).has_value());
  EXPECT_TRUE(core_->NeedsReset());

  struct Step {
    std::uint16_t opcode;
    std::uint8_t status;
    bool needs_reset_after;
  };
  // Each step starts from the state the one before left. A successful scan command does not clear
  // the need, nor does a Reset answered with 0x1F; a Reset answered with success does.
  for (const Step& step : {Step{op::kLeSetScanEnable, kSuccess, true}, Step{op::kReset, 0x1F, true},
                           Step{op::kReset, kSuccess, false}}) {
    script_.on_command = [&](const CommandPacket& c) { script_.Complete(c.opcode, {step.status}); };
    // Holds for the refused Reset as well, since an answer with an error status still counts as an
    // answer.
    ASSERT_TRUE(RunTask(io_, core_->Command(step.opcode, {})).has_value());
    EXPECT_EQ(core_->NeedsReset(), step.needs_reset_after) << step.opcode << " " << int(step.status);
  }
}

TEST_F(ControllerCoreTest, ALateAnswerArrivingBeforeTheResetsOwnIsNotTakenForIt) {
  script_.on_command = [](const CommandPacket&) {};
  ASSERT_FALSE(RunTask(io_, core_->Command(op::kLeSetScanEnable, {})).has_value());
  // The controller answers in order: the late answer first, then the Reset's.
  script_.on_command = [this](const CommandPacket& c) {
    // Answers the scan command that was already given up on, while the Reset is the one waiting.
    // Its opcode does not match, so the Reset must go on waiting for the answer marked 0x77.
    script_.Complete(op::kLeSetScanEnable, {kCommandDisallowed});
    script_.Complete(c.opcode, {0x00, 0x77});
  };
  auto reset = RunTask(io_, core_->Command(op::kReset, {}));
  ASSERT_TRUE(reset.has_value());
  EXPECT_EQ(reset->parameters, (Bytes{0x00, 0x77}));
  // And nothing of it is left over for the next command.
  script_.on_command = [this](const CommandPacket& c) { script_.Complete(c.opcode, {0x00, 0x01}); };
  // Uses the same opcode as the late answer on purpose: had the core kept that answer, it would
  // match here and give kCommandDisallowed instead of 00 01.
  auto next = RunTask(io_, core_->Command(op::kLeSetScanEnable, {}));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->parameters, (Bytes{0x00, 0x01}));
}

TEST_F(ControllerCoreTest, AResetEndsTheLinksTheControllerForgetsInIt) {
  auto& ended = WatchEndings();
  Connect(kHandle);
  vorn::testing::SettleLoop(io_);
  // No disconnection event is injected. The core ends the link on its own account when the Reset
  // succeeds, giving reason 0x16 and a cause that names the reset.
  ASSERT_TRUE(RunTask(io_, core_->Command(op::kReset, {})).has_value());
  EXPECT_EQ(ended, (std::vector<Ended>{{kHandle, 0x16, "link lost: controller reset"}}));
  EXPECT_TRUE(core_->Connections().empty());
}

TEST_F(ControllerCoreTest, ALostControllerFailsEveryWaiterWithTheLossAndSaysSoOnce) {
  struct Case {
    const char* what;
    std::function<void(testing::ScriptedController&, ControllerCore&)> end;
    std::string reason;
    // Whether the lost handler should be told; closing by the host ends links and waiters the same
    // way but is not a loss.
    bool lost;
  };
  std::vector<Case> cases{
      {"transport gone", [](auto& script, auto&) { script.Hangup(); }, "scripted controller gone", true},
      {"hardware error",
       [](auto& script, auto&) { script.InjectEvent(ev::kHardwareError, Bytes{0x05}); },
       "hci: controller reported a hardware error (code 0x05)", true},
      {"closed by the host", [](auto&, auto& core) { core.Close(); }, "hci: transport closed", false},
  };
  // Each controller outlives its core's reader, which ends only once the loop runs it.
  std::deque<testing::ScriptedController> scripts;
  for (const Case& c : cases) {
    // A deque does not move its elements when it grows at the end, so references to earlier
    // controllers stay valid while their cores' readers finish.
    testing::ScriptedController& script = scripts.emplace_back(io_.get_executor());
    // Started with the default ten-second command limit, so the waiting command fails because of
    // the case's own event and not by timing out.
    auto core = ControllerCore::Start(io_.get_executor(), script.MakeTransport());
    std::vector<std::string> losses;
    core->SetLostHandler([&](const std::string& reason) { losses.push_back(reason); });
    std::vector<std::optional<std::string>> causes;
    core->OnDisconnect([&](std::uint16_t, std::uint8_t) { causes.push_back(core->EndingCause()); });
    LeConnectionComplete link;
    link.handle = kHandle;
    script.InjectLeMeta(LeConnectionCompleteParameters(link));
    script.on_command = [](const CommandPacket&) {};
    std::optional<Result<CommandResult>> waiting;
    Spawn(io_, core->Command(op::kReset, {}), waiting);
    // By now the link is known and the Reset is unanswered, so the case's ending has both a link
    // and a waiter to act on.
    vorn::testing::SettleLoop(io_);

    c.end(script, *core);
    RunUntil(io_, [&] { return waiting.has_value(); });
    ASSERT_FALSE(*waiting) << c.what;
    EXPECT_EQ(waiting->error().text(), c.reason) << c.what;
    EXPECT_EQ(causes, (std::vector<std::optional<std::string>>{"link lost: " + c.reason})) << c.what;
    // The exact comparison also catches a loss reported twice.
    EXPECT_EQ(losses, c.lost ? std::vector<std::string>{c.reason} : std::vector<std::string>{}) << c.what;
    EXPECT_EQ(core->ClosedReason(), c.reason) << c.what;
    // In the last case the core is closed already, so this relies on a second Close doing no harm.
    core->Close();
  }
}

TEST_F(ControllerCoreTest, ASenderThatGetsNoBufferEndsTheStalledLinkAndAsksToDisconnectIt) {
  core_->SetAclBuffers(27, 1);
  auto& ended = WatchEndings();
  Connect(kHandle);
  // A link whose packets were all completed has nothing in flight: it stays.
  constexpr std::uint16_t kIdle = kHandle + 2;
  Connect(kIdle);
  const Bytes fragment{1};
  ASSERT_TRUE(RunTask(io_, core_->SendAcl(kIdle, kFirstNonFlushable, fragment)).has_value());
  script_.InjectEvent(ev::kNumberOfCompletedPackets, NumberOfCompletedPacketsParameters({{kIdle, 1}}));
  // Succeeds once the idle link's completed packet has been read, because that link held the only
  // buffer. From here the buffer belongs to kHandle.
  ASSERT_TRUE(RunTask(io_, core_->SendAcl(kHandle, kFirstNonFlushable, fragment)).has_value());

  // Waits out the 100 ms buffer limit. The link with a packet in flight is the one ended, which is
  // why kIdle must not appear among the endings.
  auto stalled = RunTask(io_, core_->SendAcl(kHandle, kContinuing, fragment));
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().text(), "hci: connection closed");
  EXPECT_EQ(ended, (std::vector<Ended>{{kHandle, 0x08, "link stalled"}}));
  // The Disconnect command may go out after the sender has already failed, so the loop runs on
  // until it shows. It carries reason 0x13, while the listeners were given 0x08.
  RunUntil(io_, [&] { return !script_.Commands().empty(); });
  EXPECT_EQ(script_.Commands(),
            (std::vector<CommandPacket>{{op::kDisconnect, DisconnectBytes(kHandle, 0x13)}}));

  // The buffer the stalled link held is free for the next link.
  Connect(kHandle + 1);
  EXPECT_TRUE(RunTask(io_, core_->SendAcl(kHandle + 1, kFirstNonFlushable, fragment)).has_value());
}

TEST_F(ControllerCoreTest, WaitCompletedReturnsOnceThePacketsAreCompletedOrItsBoundHasPassed) {
  core_->SetAclBuffers(27, 4);
  Connect(kHandle);
  const Bytes fragment{1};
  ASSERT_TRUE(RunTask(io_, core_->SendAcl(kHandle, kFirstNonFlushable, fragment)).has_value());
  ASSERT_TRUE(RunTask(io_, core_->SendAcl(kHandle, kContinuing, fragment)).has_value());

  // Starts the wait in the background and sets done when it returns. The flag is held by
  // reference, so it has to outlive the coroutine.
  auto wait_completed = [this](std::chrono::steady_clock::duration bound, bool& done) {
    asio::co_spawn(
        io_,
        [](ControllerCore& core, std::chrono::steady_clock::duration bound, bool& done) -> asio::awaitable<void> {
          co_await core.WaitCompleted(kHandle, bound);
          done = true;
        }(*core_, bound, done),
        asio::detached);
  };
  bool drained = false;
  // Two packets are in flight and the bound is far off, so the wait should end by completion: one
  // completed packet leaves it waiting, the second releases it.
  wait_completed(std::chrono::seconds(30), drained);
  script_.InjectEvent(ev::kNumberOfCompletedPackets, NumberOfCompletedPacketsParameters({{kHandle, 1}}));
  vorn::testing::SettleLoop(io_);
  EXPECT_FALSE(drained);
  script_.InjectEvent(ev::kNumberOfCompletedPackets, NumberOfCompletedPacketsParameters({{kHandle, 1}}));
  EXPECT_TRUE(RunUntil(io_, [&] { return drained; }));

  // A packet never completed holds the wait no longer than its bound.
  ASSERT_TRUE(RunTask(io_, core_->SendAcl(kHandle, kFirstNonFlushable, fragment)).has_value());
  bool gave_up = false;
  // No completion is injected for this last packet, so the 20 ms bound is what ends the wait.
  wait_completed(std::chrono::milliseconds(20), gave_up);
  EXPECT_TRUE(RunUntil(io_, [&] { return gave_up; }));
}

}  // namespace
}  // namespace vorn::hci
