// SPDX-License-Identifier: Apache-2.0
#pragma once
// The L2CAP fixed channels of one LE ACL link over the HCI controller: incoming ACL
// data of the link is put back into frames and handed to the handler of its channel;
// outgoing frames are cut to the controller's ACL data length and sent fragment by
// fragment, each frame's fragments back to back (never interleaved with another's).
// The link ends, for good, with the controller's Disconnection Complete for its handle.
//
// Threading: one event-loop thread; any coroutine may call it. Handlers are called
// from the controller's reader coroutine and must not wait. Answers a handler needs to
// send go through Post, which sends them from a coroutine of their own.
//
// Lifetime: made with Create and held by shared_ptr, so that a posted send keeps it
// until done. Its owner calls Detach before letting go, which drops every handler; the
// controller must outlive it.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "common/async_mutex.h"
#include "common/bytes.h"
#include "common/error.h"
#include "hci/controller.h"
#include "l2cap/frame.h"

namespace vorn::l2cap {

class Link : public std::enable_shared_from_this<Link> {
 public:
  using ChannelHandler = std::function<void(ByteView payload)>;
  using ClosedHandler = std::function<void(const Error& cause)>;

  static std::shared_ptr<Link> Create(const asio::any_io_executor& executor,
                                      hci::Controller& controller,
                                      std::uint16_t connection_handle);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Frames for `cid` go to `handler`; frames for a channel without one are dropped.
  void SetChannelHandler(std::uint16_t cid, ChannelHandler handler);
  // Called once when the link goes down, with why ("link lost: Connection Timeout").
  void SetClosedHandler(ClosedHandler handler);
  // Drops every handler and stops listening to the controller.
  void Detach();

  // Sends one frame; returns once its last fragment is with the controller. Fails with
  // the link's closing cause once it is down.
  asio::awaitable<Result<void>> Send(std::uint16_t cid, ByteView payload);
  // Sends a frame in the background; a failure is dropped (the link is then down).
  // `then`, when given, runs after a successful send.
  void Post(std::uint16_t cid, Bytes payload,
            std::function<asio::awaitable<void>(Link&)> then = nullptr);

  bool Up() const { return !closed_.has_value(); }
  const std::optional<Error>& closed() const { return closed_; }
  std::uint16_t connection_handle() const { return handle_; }
  hci::Controller& controller() { return controller_; }
  const asio::any_io_executor& executor() const { return executor_; }

 private:
  Link(const asio::any_io_executor& executor, hci::Controller& controller,
       std::uint16_t connection_handle);
  void Listen();
  void OnAcl(std::uint8_t boundary, ByteView data);
  void OnDisconnect(std::uint8_t reason);

  asio::any_io_executor executor_;
  hci::Controller& controller_;
  std::uint16_t handle_;
  std::optional<std::uint64_t> acl_registration_;
  std::optional<std::uint64_t> disconnect_registration_;
  Reassembler reassembler_;
  std::map<std::uint16_t, ChannelHandler> channels_;
  ClosedHandler closed_handler_;
  std::optional<Error> closed_;
  AsyncMutex send_mutex_;
  // The frame Send is sending, held under send_mutex_ and kept for the next one, so that
  // a raster write builds its frame without an allocation.
  Bytes frame_;
};

}  // namespace vorn::l2cap
