// SPDX-License-Identifier: Apache-2.0
#pragma once
// The kernel's HCI user channel: exclusive raw use of a host controller. Each read of
// the socket gives one H4 packet, each write sends one.
//
// Threading: one event-loop thread, as Transport says.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string_view>

#include "hci/transport.h"

namespace vorn::hci {

// A line for the caller's log: why opening waits.
using OpenNotice = std::function<void(std::string_view)>;

// Takes the first of the host's controllers (at most 16, in the kernel's order) that
// can be taken down, brought up, taken down again and bound to the user channel, then
// drains what input is pending for at most 20 ms. Errors: "can't create socket: ...",
// "can't get device list: ...", "no devices available: (hci0: can't down device: ...)".
//
// A controller that the kernel is still setting up (newly registered, see
// hci/management.h) is waited for, at most 10 s, and `notice` says so; one still not set
// up then is only offered the bind, which refuses it without cancelling the kernel's work.
asio::awaitable<Result<std::unique_ptr<Transport>>> OpenUserChannel(asio::any_io_executor executor,
                                                                    OpenNotice notice = {});

}  // namespace vorn::hci
