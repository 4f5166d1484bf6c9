// SPDX-License-Identifier: Apache-2.0
#pragma once
// The default BLE device as the daemon keeps it for its whole life: the controller
// opened at start-up and, once that one is lost (its transport closed, a Hardware
// Error event, or no way back from a reset), a new one opened the same way, again and
// again with a growing pause until one comes up. One log line says that the controller
// was lost and why, one that it is back. Requests that arrive while there is none fail
// at once: "no controller: " and why the last one was lost.
//
// A request that holds a link keeps the controller it was made on until it lets go,
// so a loss never pulls the controller from under a request still at work; that
// request fails with the loss's text instead.
//
// Threading: one event-loop thread.

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "ble/central.h"
#include "host/hci_device.h"

namespace vorn::host {

class ReopeningDevice : public Device {
 public:
  using Opener = std::function<asio::awaitable<Result<std::shared_ptr<HciDevice>>>()>;
  using LogSink = std::function<void(std::string_view line)>;
  struct Backoff {
    std::chrono::steady_clock::duration first = std::chrono::milliseconds(500);
    std::chrono::steady_clock::duration longest = std::chrono::seconds(5);
  };

  // Starts with `first`, an open controller; `open` opens the next one.
  ReopeningDevice(asio::any_io_executor executor, std::shared_ptr<HciDevice> first, Opener open,
                  LogSink log, Backoff backoff);
  ReopeningDevice(asio::any_io_executor executor, std::shared_ptr<HciDevice> first, Opener open,
                  LogSink log)
      : ReopeningDevice(std::move(executor), std::move(first), std::move(open), std::move(log),
                        Backoff{}) {}
  // Stops reopening.
  ~ReopeningDevice() override;

  asio::awaitable<Result<void>> Scan(Context::Ptr context, ScanHandler handler) override;
  asio::awaitable<Result<std::unique_ptr<GattClient>>> Connect(Context::Ptr context,
                                                               const Address& address) override;

  // Whether a controller is open now.
  bool HasController() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vorn::host
