// SPDX-License-Identifier: Apache-2.0
#pragma once
// The default BLE device over the HCI core: scanning and connecting as a central.
// Reads every advertising report and connection event with bounds checks; a
// malformed one is dropped.
//
// It keeps the controller's state from leaking from one request into the next:
// - a connection event counts for the attempt under way only when it names the peer
//   that attempt dialled, in the central role; any other link that comes up (a late
//   one of an attempt that was given up, say) is disconnected at once and never handed
//   to anyone;
// - after a command went unanswered, or an attempt never reported its end, the
//   controller is reset and set up again before the next scan or connect. A controller
//   that does not come back from that is given up as lost.
//
// Threading: one event-loop thread. One scan or one connect at a time (the daemon's
// printer lock sees to that); scan handlers are called from the core's reader
// coroutine and must not wait.

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "ble/central.h"
#include "hci/controller_core.h"

namespace vorn::host {

using ble::Address;
using ble::Advertisement;
using ble::Device;
using ble::GattClient;
using ble::ScanHandler;

// Makes the GATT client of a link that has just come up, to live under `limit` (the
// context Connect was given).
using GattClientFactory = std::function<std::unique_ptr<GattClient>(
    asio::any_io_executor executor, hci::Controller& controller, std::uint16_t handle,
    Context::Ptr limit)>;

class HciDevice : public Device {
 public:
  struct Options {
    // How long connect waits for the controller's word on an attempt it has cancelled.
    std::chrono::steady_clock::duration cancel_settle_time = std::chrono::seconds(2);
  };

  HciDevice(asio::any_io_executor executor, std::shared_ptr<hci::ControllerCore> core,
            GattClientFactory make_client, Options options);
  HciDevice(asio::any_io_executor executor, std::shared_ptr<hci::ControllerCore> core,
            GattClientFactory make_client)
      : HciDevice(std::move(executor), std::move(core), std::move(make_client), Options{}) {}
  // Closes the controller.
  ~HciDevice() override;

  asio::awaitable<Result<void>> Scan(Context::Ptr context, ScanHandler handler) override;
  asio::awaitable<Result<std::unique_ptr<GattClient>>> Connect(Context::Ptr context,
                                                               const Address& address) override;

  const std::shared_ptr<hci::ControllerCore>& core() const { return core_; }

 private:
  struct State;
  // Resets and sets up the controller again when it needs it; "controller reset
  // failed: ..." (and the controller given up) when that fails.
  asio::awaitable<Result<void>> Recover();

  asio::any_io_executor executor_;
  std::shared_ptr<hci::ControllerCore> core_;
  Options options_;
  std::shared_ptr<State> state_;
  std::uint64_t registration_ = 0;
};

}  // namespace vorn::host
