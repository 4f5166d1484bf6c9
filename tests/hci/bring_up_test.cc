// SPDX-License-Identifier: Apache-2.0
#include "hci/bring_up.h"

#include <gtest/gtest.h>

#include "hci/packets.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_transport.h"

namespace vorn::hci {
namespace {

// Runs BringUp against a scripted controller and checks the commands it sends, the ACL buffer
// figures it leaves in the core, and the error text when a step fails. The fixture starts a core
// over the script's transport with a 100 ms command limit. Replies must be installed through
// Answer before RunTask drives the loop, since the script looks them up as commands arrive. The
// failure table builds a fresh loop, script and core for each row.
class BringUpTest : public ::testing::Test {
 protected:
  BringUpTest() : script_(io_.get_executor()) {
    ControllerCore::Options options;
    options.command_timeout = std::chrono::milliseconds(100);
    core_ = ControllerCore::Start(io_.get_executor(), script_.MakeTransport(), options);
  }
  ~BringUpTest() override { core_->Close(); }

  // Answers each command with `answers[opcode]`, else plain success.
  void Answer(std::map<std::uint16_t, Bytes> answers) {
    // The map is captured by value because the handler runs after Answer has returned.
    script_.on_command = [this, answers](const CommandPacket& c) {
      auto it = answers.find(c.opcode);
      script_.Complete(c.opcode, it == answers.end() ? Bytes{0x00} : it->second);
    };
  }

  asio::io_context io_;
  testing::ScriptedController script_;
  std::shared_ptr<ControllerCore> core_;
};

TEST_F(BringUpTest, SetsTheControllerUpForLeCentralUse) {
  // An LE-only controller refuses Write LE Host Support; that is fine.
  Answer({{op::kWriteLeHostSupport, {0x01}}, {op::kLeReadBufferSize, {0x00, 0xFB, 0x00, 0x03}}});
  auto result = test::RunTask(io_, BringUp(*core_));
  ASSERT_TRUE(result.has_value()) << result.error().text();

  // Compares the whole list in order, so an extra, missing or swapped command fails. The LE reply
  // is a status, a little-endian length and a count: FB 00 is 251, then 3 buffers, so no Read
  // Buffer Size follows.
  EXPECT_EQ(script_.Commands(),
            (std::vector<CommandPacket>{
                {op::kReset, {}},
                {op::kSetEventMask, {0x10, 0x80, 0x00, 0x02, 0x00, 0x00, 0x00, 0x20}},
                {op::kLeSetEventMask, {0x07, 0, 0, 0, 0, 0, 0, 0}},
                {op::kWriteLeHostSupport, {0x01, 0x00}},
                {op::kLeReadBufferSize, {}},
                {op::kLeSetScanParameters, {0x01, 0x04, 0x00, 0x04, 0x00, 0x00, 0x00}},
            }));
  EXPECT_EQ(core_->AclDataLength(), 251);
  EXPECT_EQ(core_->AclBufferCount(), 3);
}

TEST_F(BringUpTest, FallsBackToTheSharedBuffersWhenLeReportsNone) {
  // Zero LE figures send bring-up to the shared buffers, whose reply holds 36 01 = 0x136 for the
  // length and, after the 0x40 byte, 08 00 = 8 buffers.
  Answer({{op::kLeReadBufferSize, {0x00, 0x00, 0x00, 0x00}},
          {op::kReadBufferSize, {0x00, 0x36, 0x01, 0x40, 0x08, 0x00, 0x02, 0x00}}});
  ASSERT_TRUE(test::RunTask(io_, BringUp(*core_)).has_value());
  EXPECT_EQ(core_->AclDataLength(), 0x136);
  EXPECT_EQ(core_->AclBufferCount(), 8);
}

TEST_F(BringUpTest, FailuresNameTheStepAndTheReason) {
  struct Case {
    std::map<std::uint16_t, Bytes> answers;
    std::uint16_t silent;  // left unanswered
    std::string error;
  };
  // Write LE Host Support may be refused, as the first test shows, but silence still fails it.
  for (const Case& c : {
           Case{{{op::kReset, {0x03}}}, 0, "reset failed: Hardware Failure"},
           Case{{}, op::kLeSetEventMask, "LE set event mask failed: hci: no response to command"},
           Case{{}, op::kWriteLeHostSupport, "write LE host support failed: hci: no response to command"},
           Case{{{op::kLeReadBufferSize, {0x00, 0, 0, 0}}, {op::kReadBufferSize, {0x00, 0, 0, 0, 0, 0, 0, 0}}},
                0, "controller reports no ACL buffers"},
           Case{{{op::kLeSetScanParameters, {0x12}}}, 0,
                "LE set scan parameters failed: Invalid HCI Command Parameters"},
       }) {
    asio::io_context io;
    testing::ScriptedController script(io.get_executor());
    ControllerCore::Options options;
    options.command_timeout = std::chrono::milliseconds(50);
    auto core = ControllerCore::Start(io.get_executor(), script.MakeTransport(), options);
    script.on_command = [&](const CommandPacket& command) {
      if (command.opcode == c.silent) return;
      auto answers = c.answers;
      // emplace leaves an existing key alone, so a row's own buffer reply wins; other rows get 27
      // bytes and 1 buffer.
      answers.emplace(op::kLeReadBufferSize, Bytes{0x00, 0x1B, 0x00, 0x01});
      auto it = answers.find(command.opcode);
      script.Complete(command.opcode, it == answers.end() ? Bytes{0x00} : it->second);
    };
    auto result = test::RunTask(io, BringUp(*core));
    ASSERT_FALSE(result.has_value()) << c.error;
    EXPECT_EQ(result.error().text(), c.error);
    core->Close();
  }
}

}  // namespace
}  // namespace vorn::hci
