// SPDX-License-Identifier: Apache-2.0
#pragma once
// Faults of the printer's ATT side, for tests of the central's own bounds: a printer
// that answers every request late and lists many services (so that an exchange is
// all steps and no progress), one that gives an ATT MTU below the minimum of 23, and
// one that starts an MTU exchange of its own in the middle of a print.
//
// Threading: plain values and pure functions, used from the event-loop thread.

#include <cstdint>
#include <optional>
#include <string>

#include "att/pdu.h"
#include "ble/uuid.h"

namespace CLI {
class App;
}

namespace vorn::sim {

struct AttFaults {
  std::uint32_t answer_delay_ms = 0;            // every ATT response this late
  std::uint32_t extra_services = 0;             // this many more primary services
  std::optional<std::uint16_t> reported_mtu;    // Server Rx MTU given, whatever it is
  std::uint32_t mtu_request_after_raster = 0;   // 0: the printer never asks
};

// The Client Rx MTU of the printer's own Exchange MTU Request: the smallest there is,
// so that a central that took it as its MTU for writes would cut them short.
inline constexpr std::uint16_t kOwnMtuRequest = att::kDefaultMtu;

// Adds --att-delay, --extra-services, --report-mtu and --mtu-request-after to `app`
// in the option group `group`.
void AddAttFaultOptions(CLI::App& app, AttFaults& faults, const std::string& group);

// The 128-bit UUID of extra service `index` (0, 1, ...): one per response entry at
// the smallest MTU, so that listing them takes as many steps as possible.
ble::Uuid ExtraServiceUuid(std::uint32_t index);

}  // namespace vorn::sim
