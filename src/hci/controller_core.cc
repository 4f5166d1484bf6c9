// SPDX-License-Identifier: Apache-2.0
#include "hci/controller_core.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cstdio>
#include <numeric>
#include <optional>

#include "hci/packets.h"

namespace vorn::hci {
namespace {

// The reason given to the listeners of a link that ended unreported: Connection
// Timeout (Vol 1, Part F, 2.8), as a link whose peer fell silent would have ended.
constexpr std::uint8_t kLinkLostUnreported = 0x08;
// The reason given to the listeners of the links that go with the controller.
constexpr std::uint8_t kEndedByHost = 0x16;

std::string HardwareErrorText(ByteView parameters) {
  char code[8];
  std::snprintf(code, sizeof code, "0x%02X", parameters.empty() ? 0 : parameters[0]);
  return std::string("hci: controller reported a hardware error (code ") + code + ")";
}

}  // namespace

ControllerCore::ControllerCore(asio::any_io_executor executor, std::unique_ptr<Transport> transport,
                               Options options)
    : executor_(executor),
      transport_(std::move(transport)),
      options_(options),
      command_wakeup_(executor),
      acl_wakeup_(executor),
      drain_wakeup_(executor) {}

std::shared_ptr<ControllerCore> ControllerCore::Start(asio::any_io_executor executor,
                                                      std::unique_ptr<Transport> transport,
                                                      Options options) {
  auto core = std::make_shared<ControllerCore>(executor, std::move(transport), options);
  asio::co_spawn(executor, ReadLoop(core), asio::detached);
  return core;
}

asio::awaitable<void> ControllerCore::ReadLoop(std::shared_ptr<ControllerCore> self) {
  while (!self->Closed()) {
    auto packet = co_await self->transport_->Read();
    if (!packet) {
      self->Shutdown(packet.error().text(), true);
      break;
    }
    self->HandlePacket(*packet);
  }
}

void ControllerCore::Close() {
  Shutdown("hci: transport closed", false);
}

void ControllerCore::Lose(const std::string& reason) { Shutdown(reason, true); }

void ControllerCore::Shutdown(const std::string& reason, bool lost) {
  if (closed_) return;
  closed_ = reason;
  transport_->Close();
  // Every link ends with the controller.
  auto handles = connections_;
  for (std::uint16_t handle : handles) ConnectionGone(handle, kEndedByHost, "link lost: " + reason);
  command_wakeup_.Notify();
  acl_wakeup_.Notify();
  drain_wakeup_.Notify();
  if (lost && lost_handler_) {
    LostHandler handler = std::move(lost_handler_);
    handler(reason);
  }
}

asio::awaitable<Result<void>> ControllerCore::Write(ByteView packet) {
  auto guard = co_await write_mutex_.Acquire();
  if (closed_) co_return Fail(*closed_);
  co_return co_await transport_->Write(packet);
}

asio::awaitable<Result<CommandResult>> ControllerCore::Command(std::uint16_t opcode,
                                                               ByteView parameters) {
  auto self = shared_from_this();
  Bytes packet = BuildCommand(opcode, parameters);
  auto guard = co_await command_mutex_.Acquire();
  auto deadline = command_wakeup_.Now() + options_.command_timeout;
  auto no_response = [] { return Fail("hci: no response to command"); };

  while (credits_ == 0 && !closed_) {
    if (!co_await command_wakeup_.WaitUntil(deadline)) {
      // The controller never gave a credit back; try again with one next time.
      credits_ = 1;
      needs_reset_ = true;
      co_return no_response();
    }
  }
  if (closed_) co_return Fail(*closed_);

  --credits_;
  pending_ = Pending{opcode, std::nullopt};
  if (auto wrote = co_await Write(packet); !wrote) {
    pending_.reset();
    co_return Fail(wrote.error());
  }
  while (!pending_->result && !closed_) {
    if (!co_await command_wakeup_.WaitUntil(deadline)) {
      pending_.reset();
      credits_ = std::max<std::uint8_t>(credits_, 1);
      needs_reset_ = true;
      co_return no_response();
    }
  }
  std::optional<CommandResult> result = std::move(pending_->result);
  pending_.reset();
  if (!result) co_return Fail(*closed_);
  // Answers to commands before a Reset are not waited for after it (Vol 4, Part E,
  // 7.3.2): from here on an answer belongs to the command that is waiting.
  if (opcode == op::kReset && result->status == kSuccess) {
    needs_reset_ = false;
    // The controller forgets its links in a reset without reporting them.
    auto handles = connections_;
    for (std::uint16_t handle : handles) {
      ConnectionGone(handle, kEndedByHost, "link lost: controller reset");
    }
  }
  co_return std::move(*result);
}

void ControllerCore::HandlePacket(const Bytes& packet) {
  if (packet.empty()) return;
  if (packet[0] == kEventPacket) {
    if (auto event = ViewEvent(packet)) HandleEvent(event->code, event->parameters);
  } else if (packet[0] == kAclPacket) {
    if (auto acl = ParseAcl(packet)) {
      Dispatch(acl_handlers_, acl->handle, acl->boundary, ByteView(acl->data));
    }
  }
}

void ControllerCore::HandleEvent(std::uint8_t code, ByteView parameters) {
  switch (code) {
    case ev::kCommandComplete: {
      auto event = ReadCommandComplete(parameters);
      if (!event) return;
      credits_ = event->num_command_packets;
      if (pending_ && !pending_->result && pending_->opcode == event->opcode) {
        std::uint8_t status = event->return_parameters.empty() ? 0 : event->return_parameters[0];
        pending_->result = CommandResult{false, status, std::move(event->return_parameters)};
      }
      command_wakeup_.Notify();
      return;
    }
    case ev::kCommandStatus: {
      auto event = ReadCommandStatus(parameters);
      if (!event) return;
      credits_ = event->num_command_packets;
      if (pending_ && !pending_->result && pending_->opcode == event->opcode) {
        pending_->result = CommandResult{true, event->status, {}};
      }
      command_wakeup_.Notify();
      return;
    }
    case ev::kNumberOfCompletedPackets: {
      auto entries = ReadNumberOfCompletedPackets(parameters);
      if (!entries) return;
      for (const auto& entry : *entries) {
        auto it = in_flight_.find(entry.handle);
        if (it == in_flight_.end()) continue;
        // Kept at zero until the link goes: the next write then costs no map node.
        it->second -= std::min<std::size_t>(it->second, entry.count);
      }
      acl_wakeup_.Notify();
      drain_wakeup_.Notify();
      return;
    }
    case ev::kHardwareError:
      Shutdown(HardwareErrorText(parameters), true);
      return;
    case ev::kDisconnectionComplete: {
      auto event = ReadDisconnectionComplete(parameters);
      if (!event || event->status != kSuccess) return;
      ConnectionGone(event->handle, event->reason);
      return;
    }
    case ev::kLeMeta:
      HandleLeMeta(parameters);
      return;
    default:
      return;
  }
}

void ControllerCore::HandleLeMeta(ByteView parameters) {
  if (parameters.empty()) return;
  std::uint8_t subevent = parameters[0];
  ByteView rest = parameters.subspan(1);
  std::optional<LeConnectionComplete> connected;
  if (subevent == ev::kLeConnectionComplete) connected = ReadLeConnectionComplete(rest);
  if (subevent == ev::kLeEnhancedConnectionComplete) connected = ReadLeEnhancedConnectionComplete(rest);
  if (connected && connected->status == kSuccess) {
    // A controller gives a handle only to one live link (Vol 4, Part E, 5.3), so a link
    // still holding this one is over even though no Disconnection Complete said so (an
    // emulated peer that vanishes ends its links silently). Its packets that were never
    // completed would otherwise hold controller buffers for ever.
    if (connections_.contains(connected->handle)) ConnectionGone(connected->handle, kLinkLostUnreported);
    connections_.insert(connected->handle);
  }
  Dispatch(le_meta_handlers_, subevent, rest);
}

void ControllerCore::ConnectionGone(std::uint16_t handle, std::uint8_t reason,
                                    std::optional<std::string> cause) {
  connections_.erase(handle);
  ForgetConnection(handle);
  ending_cause_ = std::move(cause);
  Dispatch(disconnect_handlers_, handle, reason);
  ending_cause_.reset();
}

template <typename Handler, typename... Args>
void ControllerCore::Dispatch(std::map<std::uint64_t, Handler>& handlers, Args&&... args) {
  // A handler may remove itself or others; call only those still registered.
  std::vector<std::uint64_t> ids;
  ids.reserve(handlers.size());
  for (const auto& entry : handlers) ids.push_back(entry.first);
  for (std::uint64_t id : ids) {
    auto it = handlers.find(id);
    if (it == handlers.end()) continue;
    Handler handler = it->second;
    handler(args...);
  }
}

std::uint64_t ControllerCore::OnLeMeta(LeMetaHandler handler) {
  le_meta_handlers_.emplace(next_registration_, std::move(handler));
  return next_registration_++;
}

std::uint64_t ControllerCore::OnDisconnect(DisconnectHandler handler) {
  disconnect_handlers_.emplace(next_registration_, std::move(handler));
  return next_registration_++;
}

std::uint64_t ControllerCore::OnAcl(AclHandler handler) {
  acl_handlers_.emplace(next_registration_, std::move(handler));
  return next_registration_++;
}

void ControllerCore::Remove(std::uint64_t registration) {
  le_meta_handlers_.erase(registration);
  disconnect_handlers_.erase(registration);
  acl_handlers_.erase(registration);
}

std::size_t ControllerCore::InFlight() const {
  return std::accumulate(in_flight_.begin(), in_flight_.end(), std::size_t{0},
                         [](std::size_t sum, const auto& entry) { return sum + entry.second; });
}

asio::awaitable<Result<void>> ControllerCore::SendAcl(std::uint16_t handle, std::uint8_t boundary,
                                                      ByteView fragment) {
  auto self = shared_from_this();
  if (fragment.size() > acl_length_) co_return Fail("hci: ACL fragment longer than the controller takes");
  std::optional<AsyncMutex::Guard> guard = acl_mutex_.TryAcquire();
  if (!guard) {
    auto taken = co_await acl_mutex_.Acquire();
    guard.emplace(std::move(taken));
  }
  acl_packet_ = BuildAcl(handle, boundary, fragment, 0, std::move(acl_packet_));
  const ByteView packet = acl_packet_;
  const auto deadline = acl_wakeup_.Now() + options_.acl_credit_timeout;
  for (;;) {
    if (closed_) co_return Fail(*closed_);
    if (!connections_.contains(handle)) co_return Fail("hci: connection closed");
    if (InFlight() < acl_count_) break;
    if (!co_await acl_wakeup_.WaitUntil(deadline)) EndStalledLinks();
  }
  ++in_flight_[handle];
  // Written here when nothing else is writing and the controller takes it at once, as
  // nearly every raster write is: Write is a coroutine of its own.
  if (auto writing = write_mutex_.TryAcquire()) {
    if (closed_) co_return Fail(*closed_);
    auto written = transport_->WriteNow(packet);
    if (!written) co_return Fail(written.error());
    if (*written == packet.size()) co_return Result<void>{};
    co_return co_await transport_->Write(packet.subspan(*written));
  }
  co_return co_await Write(packet);
}

void ControllerCore::EndStalledLinks() {
  std::vector<std::uint16_t> stalled;
  for (const auto& [handle, count] : in_flight_) {
    if (count > 0) stalled.push_back(handle);
  }
  for (std::uint16_t handle : stalled) {
    if (!connections_.contains(handle)) {
      ForgetConnection(handle);
      continue;
    }
    ConnectionGone(handle, kLinkLostUnreported, "link stalled");
    // The controller may still think the link up; if it cannot even take this, the
    // unanswered command asks for a reset.
    asio::co_spawn(
        executor_,
        [](std::shared_ptr<ControllerCore> self, std::uint16_t handle) -> asio::awaitable<void> {
          Bytes parameters = DisconnectBytes(handle, kRemoteUserTerminatedConnection);
          (void)co_await self->Command(op::kDisconnect, parameters);
        }(shared_from_this(), handle),
        asio::detached);
  }
}

asio::awaitable<void> ControllerCore::WaitCompleted(std::uint16_t handle,
                                                    std::chrono::steady_clock::duration bound) {
  auto self = shared_from_this();
  auto guard = co_await drain_mutex_.Acquire();
  const auto deadline = drain_wakeup_.Now() + bound;
  auto waiting = [&] {
    auto entry = in_flight_.find(handle);
    return entry != in_flight_.end() && entry->second > 0;
  };
  while (!closed_ && connections_.contains(handle) && waiting()) {
    if (!co_await drain_wakeup_.WaitUntil(deadline)) co_return;
  }
}

void ControllerCore::ForgetConnection(std::uint16_t handle) {
  in_flight_.erase(handle);
  acl_wakeup_.Notify();
  drain_wakeup_.Notify();
}

void ControllerCore::SetAclBuffers(std::uint16_t length, std::uint16_t count) {
  acl_length_ = length;
  acl_count_ = count;
  acl_wakeup_.Notify();
}

}  // namespace vorn::hci
