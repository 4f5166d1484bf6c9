#pragma once
// The default BLE device over the HCI core: scanning and connecting as a central.
// Reads every advertising report and connection event with bounds checks; a
// malformed one is dropped.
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
  HciDevice(asio::any_io_executor executor, std::shared_ptr<hci::ControllerCore> core,
            GattClientFactory make_client);
  // Closes the controller.
  ~HciDevice() override;

  asio::awaitable<Result<void>> Scan(Context::Ptr context, ScanHandler handler) override;
  asio::awaitable<Result<std::unique_ptr<GattClient>>> Connect(Context::Ptr context,
                                                               const Address& address) override;

  // How long connect waits for the controller's word on an attempt it has cancelled.
  static constexpr std::chrono::seconds kCancelSettleTime{2};

 private:
  asio::any_io_executor executor_;
  std::shared_ptr<hci::ControllerCore> core_;
  GattClientFactory make_client_;
};

}  // namespace vorn::host
