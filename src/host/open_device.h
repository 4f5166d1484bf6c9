#pragma once
// Opening the default BLE device at start-up.

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "ble/central.h"

namespace asio {
class any_io_executor;
}

namespace vorn::host {

using ble::Device;

// With `h4_socket_path` (the VORND_HCI_SOCKET environment variable), connects to an H4
// byte stream on that Unix socket; otherwise takes the first host controller that can
// be bound through the kernel's HCI user channel. Then brings the controller up for LE
// central use. Errors read "can't init hci: ...".
asio::awaitable<Result<std::unique_ptr<Device>>> OpenDevice(
    const asio::any_io_executor& executor, const std::optional<std::string>& h4_socket_path);

}  // namespace vorn::host
