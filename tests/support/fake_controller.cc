// SPDX-License-Identifier: Apache-2.0
#include "tests/support/fake_controller.h"

namespace vorn::test {

// Records what the stack sends and plays the peer back to it through the registered handlers.
// Command, SendAcl and WaitCompleted are coroutines that each park on a Wakeup of their own and
// test their condition again on waking; ReleaseCommands, CompletePackets and ForgetConnection
// change the state first and then notify.
FakeController::FakeController(const asio::any_io_executor& executor,
                               std::uint16_t connected_handle)
    : handle_(connected_handle), buffers_freed_(executor), drained_(executor), commands_released_(executor) {}

asio::awaitable<Result<hci::CommandResult>> FakeController::Command(std::uint16_t opcode,
                                                                    ByteView parameters) {
  // Recorded before any hold, so a test can see a held command before releasing it.
  commands.push_back({opcode, Bytes(parameters.begin(), parameters.end())});
  // The caller's bytes may be gone when a held command resumes, so `answer` reads this copy.
  Bytes copy(parameters.begin(), parameters.end());
  while (hold_commands_) co_await commands_released_.Wait();
  if (answer) co_return answer(opcode, copy);
  co_return hci::CommandResult{true, hci::kSuccess, {}};
}

void FakeController::ReleaseCommands() {
  hold_commands_ = false;
  commands_released_.Notify();
}

std::uint64_t FakeController::OnLeMeta(LeMetaHandler handler) {
  // The three maps draw ids from one counter, so an id names one handler at most and Remove can
  // try it on every map.
  le_meta_handlers_[next_id_] = std::move(handler);
  return next_id_++;
}

std::uint64_t FakeController::OnDisconnect(DisconnectHandler handler) {
  disconnect_handlers_[next_id_] = std::move(handler);
  return next_id_++;
}

std::uint64_t FakeController::OnAcl(AclHandler handler) {
  acl_handlers_[next_id_] = std::move(handler);
  return next_id_++;
}

void FakeController::Remove(std::uint64_t registration) {
  acl_handlers_.erase(registration);
  disconnect_handlers_.erase(registration);
  le_meta_handlers_.erase(registration);
}

asio::awaitable<Result<void>> FakeController::SendAcl(std::uint16_t handle,
                                                      std::uint8_t boundary,
                                                      ByteView fragment) {
  if (fragment.size() > acl_length) co_return Fail("hci: ACL fragment longer than the controller takes");
  Bytes data(fragment.begin(), fragment.end());
  // Every condition is tested again after a wait, as the link may have gone or another sender
  // taken the buffer: with 8 of 8 in flight, CompletePackets(1) leaves 7 and lets one more
  // fragment through.
  for (;;) {
    if (transport_gone) co_return Fail("hci: transport closed");
    if (!connected_ || handle != handle_) co_return Fail("hci: connection closed");
    if (in_flight_ < buffer_count) break;
    co_await buffers_freed_.Wait();
  }
  if (!complete_at_once) ++in_flight_;
  fragments.push_back({handle, boundary, 0, data});
  if (auto frame = outgoing_.Feed(boundary, data)) frames.push_back(std::move(*frame));
  co_return Result<void>{};
}

void FakeController::ForgetConnection(std::uint16_t) {
  in_flight_ = 0;
  buffers_freed_.Notify();
}

void FakeController::CompletePackets(std::size_t count) {
  // Clamped because the count is unsigned: completing 5 with 3 in flight leaves 0 instead of
  // wrapping.
  in_flight_ -= std::min(count, in_flight_);
  buffers_freed_.Notify();
  drained_.Notify();
}

asio::awaitable<void> FakeController::WaitCompleted(std::uint16_t,
                                                    std::chrono::steady_clock::duration bound) {
  // Fixed once, so repeated wakeups don't stretch the bound.
  const auto until = drained_.Now() + bound;
  while (in_flight_ > 0 && connected_) {
    if (!co_await drained_.WaitUntil(until)) co_return;
  }
}

void FakeController::InjectAcl(std::uint16_t handle, std::uint8_t boundary, ByteView data) {
  // Iterates over a copy so that a handler may register or remove others; the lookup skips one
  // removed by an earlier handler.
  auto handlers = acl_handlers_;
  for (auto& [id, handler] : handlers) {
    if (acl_handlers_.contains(id)) handler(handle, boundary, data);
  }
}

void FakeController::InjectFrame(std::uint16_t cid, ByteView payload) {
  Bytes frame = l2cap::BuildBasicFrame(cid, payload);
  for (const auto& fragment : l2cap::FragmentFrame(frame, acl_length)) {
    std::uint8_t boundary =
        fragment.boundary == hci::kContinuing ? hci::kContinuing : hci::kFirstFlushable;
    InjectAcl(handle_, boundary, fragment.data);
  }
}

void FakeController::InjectDisconnect(std::uint8_t reason) {
  // Cleared before ForgetConnection wakes the senders, so they fail with "connection closed"
  // instead of sending.
  connected_ = false;
  ForgetConnection(handle_);
  auto handlers = disconnect_handlers_;
  for (auto& [id, handler] : handlers) {
    if (disconnect_handlers_.contains(id)) handler(handle_, reason);
  }
}

}  // namespace vorn::test
