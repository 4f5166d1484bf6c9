// SPDX-License-Identifier: Apache-2.0
#pragma once
// The GATT client of one connected LE link, over the HCI controller: what
// ble::GattClient promises, built on the link's L2CAP channels and ATT client. It
// answers the peer's signalling, SMP and ATT requests on its own for as long as it
// lives.
//
// Every operation takes the link's lock, so operations on one link run one after
// another. Notifications are handed to their subscription's handler from the
// controller's reader coroutine, in arrival order, one at a time: the handler cannot
// suspend, so no operation of the link ever runs in the middle of a delivery.
//
// Threading: one event-loop thread. The client must be released before the
// controller.

#include <chrono>
#include <cstdint>
#include <memory>

#include "ble/central.h"
#include "common/context.h"

namespace asio {
class any_io_executor;
}

namespace vorn::hci {
class Controller;
}

namespace vorn::gatt {

struct ClientOptions {
  // How long an ATT request waits for its answer; tests shorten it.
  std::chrono::steady_clock::duration request_timeout = std::chrono::seconds(30);
  // The exchange's time limit: once it ends, the pending ATT request stops waiting and
  // every later operation but Disconnect fails with its reason. None: no limit.
  Context::Ptr limit = nullptr;
  // How long Disconnect waits for the controller to complete the link's last packets
  // (an eject's or a print's final frame), so that a controller that drops queued data
  // on disconnect loses none of it.
  std::chrono::steady_clock::duration drain_timeout = std::chrono::seconds(2);
};

// The client of the link `connection_handle`, which has just come up on `controller`.
std::unique_ptr<ble::GattClient> MakeGattClient(const asio::any_io_executor& executor,
                                                hci::Controller& controller,
                                                std::uint16_t connection_handle);
std::unique_ptr<ble::GattClient> MakeGattClient(const asio::any_io_executor& executor,
                                                hci::Controller& controller,
                                                std::uint16_t connection_handle,
                                                ClientOptions options);

// The receive MTUs ExchangeMtu takes: from the default up to what a 512-byte
// attribute value with the 3 bytes of a write's header needs (Vol 3, Part F, 3.2.9).
inline constexpr std::uint16_t kMinMtu = 23;
inline constexpr std::uint16_t kMaxMtu = 515;

}  // namespace vorn::gatt
