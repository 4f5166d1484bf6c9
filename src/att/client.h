// SPDX-License-Identifier: Apache-2.0
#pragma once
// The ATT client of one link (Bluetooth Core Specification, Vol 3, Part F, 3.3): one
// request in flight at a time (later ones queue, in order), each waiting at most the
// request timeout (30 s) for its answer; a response that does not answer the pending
// request is dropped; a lost link fails the pending and queued requests at once. A
// request that timed out ends the transaction model of the bearer (3.3.3): later
// requests fail at once, so a late answer can never be taken for another's.
//
// The client may live under a time limit (the exchange's context): when it ends, the
// pending request stops waiting at once, whatever the request timeout has left, and
// every later request fails without being sent, all with the limit's reason.
//
// It also plays the small server part every ATT bearer has: the peer's Exchange MTU
// Request is answered with our receive MTU, every other request gets Request Not
// Supported, and indications are confirmed. Notifications go to the notification
// handler, in arrival order.
//
// The MTU for writes is 23 until an exchange; our own exchange sets it to the peer's
// Server Rx MTU. The peer's own request may raise it but never lowers it: writes
// already cut to the agreed size must go on fitting, and an MTU exchanged in one
// direction holds for both (3.4.2.2). A value below 23 is taken as 23 (3.2.8).
//
// Threading: one event-loop thread; any coroutine may call it. The notification
// handler is called from the controller's reader coroutine and must not wait.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "att/pdu.h"
#include "common/async_mutex.h"
#include "common/context.h"
#include "common/error.h"
#include "common/wakeup.h"
#include "l2cap/link.h"

namespace vorn::att {

// What answered a request: its response, or the peer's Error Response (then `error`
// holds the code).
struct Answer {
  Bytes pdu;
  std::optional<std::uint8_t> error;
};

class Client {
 public:
  struct Options {
    std::chrono::steady_clock::duration request_timeout = std::chrono::seconds(30);
    // The time limit every request lives under; none: the request timeout alone.
    Context::Ptr limit = nullptr;
  };
  using NotificationHandler = std::function<void(std::uint16_t handle, ByteView value)>;

  Client(std::shared_ptr<l2cap::Link> link, Options options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends `request` (a request PDU) and waits for its answer. Fails with "ATT request
  // timeout: req timeout", "ATT request failed: <cause>" (the cause being the limit's
  // reason, "context deadline exceeded", once the limit has ended), or "invalid
  // response" for an Error Response to it that is malformed.
  asio::awaitable<Result<Answer>> Request(Bytes request);
  // Sends a PDU that awaits no answer (a command); returns once it is with the
  // controller.
  asio::awaitable<Result<void>> Send(ByteView pdu);

  void SetNotificationHandler(NotificationHandler handler) {
    notification_handler_ = std::move(handler);
  }

  // The MTU for what we send: 23 until an exchange sets it.
  std::uint16_t mtu() const { return mtu_; }
  // Our receive MTU, as we answer a peer's exchange with it.
  std::uint16_t rx_mtu() const { return rx_mtu_; }
  // Takes the Server Rx MTU of the peer's Exchange MTU Response as ours for sending;
  // below 23 is read as 23.
  void SetPeerMtu(std::uint16_t peer_rx_mtu);
  void SetRxMtu(std::uint16_t rx_mtu) { rx_mtu_ = rx_mtu; }

 private:
  struct Pending {
    std::uint8_t request_opcode = 0;
    std::uint8_t response_opcode = 0;
    std::optional<Result<Answer>> outcome;
  };

  void OnPdu(ByteView pdu);
  void OnResponse(ByteView pdu);
  void OnPeerRequest(ByteView pdu);
  void OnClosed(const Error& cause);
  void Settle(Result<Answer> outcome);
  Result<Answer> TakeOutcome();
  // Why the limit ended; empty while it runs, or without a limit.
  std::optional<Error> LimitEnded() const;

  std::shared_ptr<l2cap::Link> link_;
  Options options_;
  AsyncMutex queue_;
  Wakeup wakeup_;
  std::optional<Pending> pending_;
  bool timed_out_ = false;
  NotificationHandler notification_handler_;
  std::uint16_t mtu_ = kDefaultMtu;
  std::uint16_t rx_mtu_ = kDefaultMtu;
};

}  // namespace vorn::att
