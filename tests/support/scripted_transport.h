// SPDX-License-Identifier: Apache-2.0
#pragma once
// A controller played by the test: every command the host writes goes to `on_command`,
// which by default answers with a successful Command Complete; the test injects
// events and ACL data at will. What the host wrote is kept in order.
//
// Threading: the test's one event-loop thread.

#include <asio/any_io_executor.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "common/wakeup.h"
#include "hci/packets.h"
#include "hci/transport.h"

namespace vorn::hci::testing {

class ScriptedController {
 public:
  explicit ScriptedController(const asio::any_io_executor& executor) : wakeup_(executor) {}

  // Queues a packet for the host to read.
  void Inject(Bytes h4);
  void InjectEvent(std::uint8_t code, ByteView parameters) { Inject(BuildEvent(code, parameters)); }
  void InjectLeMeta(ByteView parameters_with_subevent) {
    InjectEvent(ev::kLeMeta, parameters_with_subevent);
  }
  // Command Complete with one credit; `return_parameters` start with the status.
  void Complete(std::uint16_t opcode, Bytes return_parameters = {0x00});
  void Status(std::uint16_t opcode, std::uint8_t status);
  // Makes the host's reads fail, as a controller that has gone away.
  void Hangup();

  // The commands the host sent, in order.
  std::vector<CommandPacket> Commands() const;
  std::vector<std::uint16_t> Opcodes() const;
  std::vector<AclPacket> AclSent() const;
  // Forgets what the host sent so far.
  void ClearSent() { written_.clear(); }

  // Called for each command; by default answers with Complete(opcode).
  std::function<void(const CommandPacket&)> on_command = [this](const CommandPacket& c) {
    Complete(c.opcode);
  };
  // Called for each ACL packet the host sends; by default nothing is completed.
  std::function<void(const AclPacket&)> on_acl;
  // How many bytes of a packet the controller takes when the host tries to write
  // without waiting; the host writes the rest with a wait. By default all of it.
  std::size_t takes_at_once = SIZE_MAX;

  std::unique_ptr<Transport> MakeTransport();

 private:
  class Link;
  Wakeup wakeup_;
  std::deque<Bytes> incoming_;
  std::vector<Bytes> written_;
  bool hung_up_ = false;
};

}  // namespace vorn::hci::testing
