// SPDX-License-Identifier: Apache-2.0
#pragma once
// A scripted peer for tests and benchmarks on btvirt: a controller driven by our HCI
// core that advertises as told (legacy, connectable, 20 ms).

#include <array>
#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "common/error.h"
#include "hci/controller_core.h"

namespace vorn::test {

// One AD structure: length, type, value.
Bytes Ad(std::uint8_t type, const std::string& value);
Bytes Join(Bytes a, const Bytes& b);
inline const Bytes kFlags{0x02, 0x01, 0x06};

struct Advertising {
  Bytes data;
  Bytes scan_response;
  // Over-the-air order; the public address when empty.
  std::optional<std::array<std::uint8_t, 6>> random_address;
};

// A command that must succeed; yields its return parameters.
asio::awaitable<Result<Bytes>> Must(hci::ControllerCore& core, std::uint16_t opcode, Bytes parameters);

// Resets the controller and starts advertising. Yields the address bytes it advertises
// from. `how` must outlive the coroutine.
asio::awaitable<Result<Bytes>> Advertise(hci::ControllerCore& core, const Advertising& how);

// Turns advertising on again, as after a connection has ended it.
asio::awaitable<Result<Bytes>> ResumeAdvertising(hci::ControllerCore& core);

}  // namespace vorn::test
