// SPDX-License-Identifier: Apache-2.0
#pragma once
// A controller played by the test, in place of hci::Controller, for the link layers
// above HCI: it records the commands and ACL fragments the stack sends (and the L2CAP
// frames they make), answers commands as the test says, counts controller buffers so
// that a sender waits until the test completes packets, and injects ACL data and
// disconnections as if they came from the peer.
//
// Threading: the test's one io_context thread.

#include <asio/any_io_executor.hpp>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <set>
#include <vector>

#include "common/wakeup.h"
#include "hci/controller.h"
#include "hci/packets.h"
#include "l2cap/frame.h"

namespace vorn::test {

class FakeController : public hci::Controller {
 public:
  FakeController(const asio::any_io_executor& executor, std::uint16_t connected_handle);

  asio::awaitable<Result<hci::CommandResult>> Command(std::uint16_t opcode,
                                                      ByteView parameters) override;
  std::uint64_t OnLeMeta(LeMetaHandler handler) override;
  std::uint64_t OnDisconnect(DisconnectHandler handler) override;
  std::uint64_t OnAcl(AclHandler handler) override;
  void Remove(std::uint64_t registration) override;
  asio::awaitable<Result<void>> SendAcl(std::uint16_t handle, std::uint8_t boundary,
                                        ByteView fragment) override;
  std::uint16_t AclDataLength() const override { return acl_length; }
  std::uint16_t AclBufferCount() const override { return buffer_count; }
  void ForgetConnection(std::uint16_t handle) override;
  std::optional<std::string> EndingCause() const override { return ending_cause; }
  // Waits while buffers are in flight, within `bound`.
  asio::awaitable<void> WaitCompleted(std::uint16_t handle,
                                      std::chrono::steady_clock::duration bound) override;

  // The peer's side.
  void InjectAcl(std::uint16_t handle, std::uint8_t boundary, ByteView data);
  // One frame on the connected handle, cut at acl_length as a controller would.
  void InjectFrame(std::uint16_t cid, ByteView payload);
  void InjectDisconnect(std::uint8_t reason);
  // Frees `count` controller buffers, as Number Of Completed Packets would.
  void CompletePackets(std::size_t count);
  // While held, commands wait for ReleaseCommands before they are answered.
  void HoldCommands() { hold_commands_ = true; }
  void ReleaseCommands();

  struct SentCommand {
    std::uint16_t opcode = 0;
    Bytes parameters;
  };
  std::vector<SentCommand> commands;
  // Every fragment sent, and the frames they made, oldest first.
  std::vector<hci::AclPacket> fragments;
  std::deque<l2cap::Frame> frames;
  // The answer to each command; by default a Command Status of success.
  std::function<hci::CommandResult(std::uint16_t opcode, ByteView parameters)> answer;
  std::uint16_t acl_length = 27;
  std::uint16_t buffer_count = 8;
  // Whether the controller frees each buffer at once; tests of flow control clear it
  // and free buffers with CompletePackets.
  bool complete_at_once = true;
  // What EndingCause says: set it to have a disconnection come from the controller's
  // side of the host.
  std::optional<std::string> ending_cause;
  // Set to make every further SendAcl fail, as a dead transport would.
  bool transport_gone = false;
  std::size_t in_flight() const { return in_flight_; }

 private:
  std::uint16_t handle_;
  bool connected_ = true;
  std::size_t in_flight_ = 0;
  bool hold_commands_ = false;
  Wakeup buffers_freed_;
  Wakeup drained_;
  Wakeup commands_released_;
  l2cap::Reassembler outgoing_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, AclHandler> acl_handlers_;
  std::map<std::uint64_t, DisconnectHandler> disconnect_handlers_;
  std::map<std::uint64_t, LeMetaHandler> le_meta_handlers_;
};

}  // namespace vorn::test
