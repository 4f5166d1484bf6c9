#pragma once
// The GATT client of one connected LE link, over the HCI controller: what
// ble::GattClient promises, built on the link's L2CAP channels and ATT bearer.

#include <cstdint>
#include <memory>

#include "ble/central.h"

namespace asio {
class any_io_executor;
}

namespace vorn::hci {
class Controller;
}

namespace vorn::gatt {

// The client of the link `connection_handle`, which has just come up on `controller`.
// It answers the peer's signalling, SMP and ATT requests on its own from then on, and
// must be released before the controller.
std::unique_ptr<ble::GattClient> MakeGattClient(const asio::any_io_executor& executor,
                                                hci::Controller& controller,
                                                std::uint16_t connection_handle);

}  // namespace vorn::gatt
