// SPDX-License-Identifier: Apache-2.0
#include "l2cap/link.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <optional>

#include "common/failure_phrases.h"
#include "hci/packets.h"

namespace vorn::l2cap {

std::shared_ptr<Link> Link::Create(const asio::any_io_executor& executor,
                                   hci::Controller& controller,
                                   std::uint16_t connection_handle) {
  std::shared_ptr<Link> link(new Link(executor, controller, connection_handle));
  link->Listen();
  return link;
}

Link::Link(const asio::any_io_executor& executor, hci::Controller& controller,
           std::uint16_t connection_handle)
    : executor_(executor), controller_(controller), handle_(connection_handle) {}

Link::~Link() { Detach(); }

void Link::Listen() {
  acl_registration_ = controller_.OnAcl(
      [this](std::uint16_t handle, std::uint8_t boundary, ByteView data) {
        if (handle == handle_) OnAcl(boundary, data);
      });
  disconnect_registration_ =
      controller_.OnDisconnect([this](std::uint16_t handle, std::uint8_t reason) {
        if (handle == handle_) OnDisconnect(reason);
      });
}

void Link::Detach() {
  if (acl_registration_) controller_.Remove(*std::exchange(acl_registration_, std::nullopt));
  if (disconnect_registration_) {
    controller_.Remove(*std::exchange(disconnect_registration_, std::nullopt));
  }
  channels_.clear();
  closed_handler_ = nullptr;
}

void Link::SetChannelHandler(std::uint16_t cid, ChannelHandler handler) {
  if (handler) {
    channels_[cid] = std::move(handler);
  } else {
    channels_.erase(cid);
  }
}

void Link::SetClosedHandler(ClosedHandler handler) { closed_handler_ = std::move(handler); }

void Link::OnAcl(std::uint8_t boundary, ByteView data) {
  // A handle the controller has given to a new connection is not this link's any more.
  if (closed_) return;
  auto frame = reassembler_.Feed(boundary, data);
  if (!frame) return;
  auto channel = channels_.find(frame->cid);
  if (channel == channels_.end()) return;
  // Held by value: the handler may replace itself.
  ChannelHandler handler = channel->second;
  handler(frame->payload);
}

void Link::OnDisconnect(std::uint8_t reason) {
  if (closed_) return;
  // A link the controller side ended itself (stalled, or gone with the controller)
  // says so; one the controller reported ends with the reported reason.
  std::optional<std::string> cause = controller_.EndingCause();
  closed_ = Error(
      cause ? *cause : std::string(phrases::kLinkLost) + ": " + hci::HciErrorName(reason),
      Cause::kLinkLost);
  if (closed_handler_) {
    ClosedHandler handler = std::move(closed_handler_);
    handler(*closed_);
  }
}

asio::awaitable<Result<void>> Link::Send(std::uint16_t cid, ByteView payload) {
  auto self = shared_from_this();
  if (closed_) co_return Fail(*closed_);
  std::optional<AsyncMutex::Guard> guard = send_mutex_.TryAcquire();
  if (!guard) {
    auto taken = co_await send_mutex_.Acquire();
    guard.emplace(std::move(taken));
  }
  frame_ = BuildBasicFrame(cid, payload, std::move(frame_));
  const ByteView frame = frame_;
  // One fragment at a time: a raster write, one fragment long, builds no list of them.
  const std::size_t max_fragment = controller_.AclDataLength();
  std::size_t offset = 0;
  do {
    const Fragment fragment = FragmentAt(frame, offset, max_fragment);
    if (closed_) co_return Fail(*closed_);
    auto sent = co_await controller_.SendAcl(handle_, fragment.boundary, fragment.data);
    if (!sent) co_return Fail(closed_ ? *closed_ : sent.error());
    offset += fragment.data.size();
  } while (offset < frame.size());
  co_return Result<void>{};
}

void Link::Post(std::uint16_t cid, Bytes payload,
                std::function<asio::awaitable<void>(Link&)> then) {
  // The coroutine owns the link and `then` (with whatever `then` captured) until it
  // has run.
  asio::co_spawn(
      executor_,
      [](std::shared_ptr<Link> link, std::uint16_t cid, Bytes payload,
         std::function<asio::awaitable<void>(Link&)> then) -> asio::awaitable<void> {
        auto sent = co_await link->Send(cid, payload);
        if (sent && then) co_await then(*link);
      }(shared_from_this(), cid, std::move(payload), std::move(then)),
      asio::detached);
}

}  // namespace vorn::l2cap
