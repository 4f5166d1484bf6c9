// SPDX-License-Identifier: Apache-2.0
#pragma once
// Opening the default BLE device at start-up.

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ble/central.h"

namespace asio {
class any_io_executor;
}

namespace vorn::host {

using ble::Device;
class HciDevice;

// With `h4_socket_path` (the VORND_HCI_SOCKET environment variable), connects to an H4
// byte stream on that Unix socket; otherwise takes the first host controller that can
// be bound through the kernel's HCI user channel. Then brings the controller up for LE
// central use. Errors read "can't init hci: ...". `notice` gets a line for the log when
// opening waits for the kernel to finish setting a new controller up.
asio::awaitable<Result<std::shared_ptr<HciDevice>>> OpenHciDevice(
    const asio::any_io_executor& executor, const std::optional<std::string>& h4_socket_path,
    std::function<void(std::string_view)> notice = {});

// The default BLE device: the controller OpenHciDevice finds now, and after its loss
// the next one it finds (ReopeningDevice), with the loss and the recovery each told to
// `log` in one line, and so is any wait for the kernel's set-up of a controller.
asio::awaitable<Result<std::unique_ptr<Device>>> OpenDevice(
    const asio::any_io_executor& executor, const std::optional<std::string>& h4_socket_path,
    std::function<void(std::string_view)> log);

}  // namespace vorn::host
