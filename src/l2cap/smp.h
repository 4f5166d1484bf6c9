// SPDX-License-Identifier: Apache-2.0
#pragma once
// Security Manager Protocol packets on the SMP fixed channel
// (Bluetooth Core Specification, Vol 3, Part H, 3.5 and 3.6), as far as refusing
// pairing needs them.
//
// Pure code; no Asio.

#include <cstdint>
#include <optional>

#include "common/bytes.h"

namespace vorn::l2cap {

namespace smp {
inline constexpr std::uint8_t kPairingRequest = 0x01;
inline constexpr std::uint8_t kPairingFailed = 0x05;
inline constexpr std::uint8_t kSecurityRequest = 0x0B;
// Pairing Failed reasons (3.5.5).
inline constexpr std::uint8_t kPairingNotSupported = 0x05;
}  // namespace smp

// Pairing Request (3.5.1), code first.
struct PairingRequest {
  std::uint8_t io_capability = 0;
  std::uint8_t oob_data_flag = 0;
  std::uint8_t auth_req = 0;
  std::uint8_t max_encryption_key_size = 16;
  std::uint8_t initiator_key_distribution = 0;
  std::uint8_t responder_key_distribution = 0;

  Bytes Build() const;
  // Exactly 7 bytes with the Pairing Request code.
  static std::optional<PairingRequest> Read(ByteView packet);
  bool operator==(const PairingRequest&) const = default;
};

// Security Request (3.6.7), code first: what a peripheral sends to ask for pairing.
Bytes BuildSecurityRequest(std::uint8_t auth_req);
// Pairing Failed (3.5.5), code first.
Bytes BuildPairingFailed(std::uint8_t reason);
// The reason of a Pairing Failed packet; empty for anything else.
std::optional<std::uint8_t> ReadPairingFailed(ByteView packet);

}  // namespace vorn::l2cap
