#pragma once
// The kernel's HCI user channel: exclusive raw use of a host controller. Each read of
// the socket gives one H4 packet, each write sends one.
//
// Threading: one event-loop thread, as Transport says.

#include <asio/any_io_executor.hpp>
#include <memory>

#include "hci/transport.h"

namespace vorn::hci {

// Takes the first of the host's controllers (at most 16, in the kernel's order) that
// can be taken down, brought up, taken down again and bound to the user channel, then
// drains what input is pending for at most 20 ms. Errors: "can't create socket: ...",
// "can't get device list: ...", "no devices available: (hci0: can't down device: ...)".
Result<std::unique_ptr<Transport>> OpenUserChannel(const asio::any_io_executor& executor);

}  // namespace vorn::hci
