// SPDX-License-Identifier: Apache-2.0
#include "tests/support/scripted_transport.h"

#include <algorithm>

namespace vorn::hci::testing {

// Plays the controller's end of a transport in memory. Read hands out the packets that the test
// queued with Inject, while WriteNow and Write gather the host's bytes until a packet is whole;
// Finish then records it and passes it to the test's callbacks. The queue, the hangup flag and the
// record live in the ScriptedController, so it must outlive the links it makes, and they share
// that state.
class ScriptedController::Link : public Transport {
 public:
  explicit Link(ScriptedController& script) : script_(script) {}

  asio::awaitable<Result<Bytes>> Read() override {
    // The failure check sits inside the loop, so packets queued before a hangup or close are still
    // delivered. The queue is looked at again after each wakeup.
    while (script_.incoming_.empty()) {
      if (script_.hung_up_ || closed_) co_return Fail("scripted controller gone");
      co_await script_.wakeup_.Wait();
    }
    Bytes packet = std::move(script_.incoming_.front());
    script_.incoming_.pop_front();
    co_return packet;
  }

  Result<std::size_t> WriteNow(ByteView packet) override {
    if (script_.hung_up_ || closed_) return Fail("scripted controller gone");
    // With takes_at_once at 3, a 10-byte packet returns 3 and stays open in started_; the caller
    // then passes the other 7 bytes to Write, which completes it.
    const std::size_t taken = std::min(packet.size(), script_.takes_at_once);
    started_.insert(started_.end(), packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(taken));
    if (taken == packet.size()) Finish();
    return taken;
  }

  // The rest of the packet WriteNow began, or a whole one.
  asio::awaitable<Result<void>> Write(ByteView packet) override {
    if (script_.hung_up_ || closed_) co_return Fail("scripted controller gone");
    started_.insert(started_.end(), packet.begin(), packet.end());
    Finish();
    co_return Result<void>{};
  }

  void Close() override {
    closed_ = true;
    script_.wakeup_.Notify();
  }

 private:
  void Finish() {
    Bytes packet = std::move(started_);
    // A moved-from vector has no promised content, so it is emptied before the next packet starts.
    started_.clear();
    // Recorded before the callbacks run, so a callback that asks for Commands() or AclSent() finds
    // this packet there.
    script_.written_.push_back(packet);
    if (auto command = ParseCommand(packet)) script_.on_command(*command);
    if (auto acl = ParseAcl(packet); acl && script_.on_acl) script_.on_acl(*acl);
  }

  ScriptedController& script_;
  Bytes started_;
  bool closed_ = false;
};

void ScriptedController::Inject(Bytes h4) {
  incoming_.push_back(std::move(h4));
  wakeup_.Notify();
}

void ScriptedController::Complete(std::uint16_t opcode, Bytes return_parameters) {
  InjectEvent(ev::kCommandComplete, CommandCompleteParameters({1, opcode, std::move(return_parameters)}));
}

void ScriptedController::Status(std::uint16_t opcode, std::uint8_t status) {
  InjectEvent(ev::kCommandStatus, CommandStatusParameters({status, 1, opcode}));
}

void ScriptedController::Hangup() {
  hung_up_ = true;
  wakeup_.Notify();
}

std::vector<CommandPacket> ScriptedController::Commands() const {
  std::vector<CommandPacket> commands;
  for (const auto& packet : written_) {
    if (auto command = ParseCommand(packet)) commands.push_back(*command);
  }
  return commands;
}

std::vector<std::uint16_t> ScriptedController::Opcodes() const {
  std::vector<std::uint16_t> opcodes;
  for (const auto& command : Commands()) opcodes.push_back(command.opcode);
  return opcodes;
}

std::vector<AclPacket> ScriptedController::AclSent() const {
  std::vector<AclPacket> sent;
  for (const auto& packet : written_) {
    if (auto acl = ParseAcl(packet)) sent.push_back(*acl);
  }
  return sent;
}

std::unique_ptr<Transport> ScriptedController::MakeTransport() { return std::make_unique<Link>(*this); }

}  // namespace vorn::hci::testing
