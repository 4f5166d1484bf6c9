// SPDX-License-Identifier: Apache-2.0
#include "l2cap/smp.h"

namespace vorn::l2cap {

// Each builder writes the code byte and then the fields in wire order, and each reader checks the
// exact length and the code before it takes a field.
Bytes PairingRequest::Build() const {
  ByteWriter writer;
  writer.U8(smp::kPairingRequest)
      .U8(io_capability)
      .U8(oob_data_flag)
      .U8(auth_req)
      .U8(max_encryption_key_size)
      .U8(initiator_key_distribution)
      .U8(responder_key_distribution);
  return writer.Take();
}

std::optional<PairingRequest> PairingRequest::Read(ByteView packet) {
  // The size test comes first, so an empty packet never has its first byte read.
  if (packet.size() != 7 || packet[0] != smp::kPairingRequest) return std::nullopt;
  // Filled by position: the struct's members must stay in wire order.
  return PairingRequest{packet[1], packet[2], packet[3], packet[4], packet[5], packet[6]};
}

Bytes BuildSecurityRequest(std::uint8_t auth_req) {
  return ByteWriter().U8(smp::kSecurityRequest).U8(auth_req).Take();
}

Bytes BuildPairingFailed(std::uint8_t reason) {
  return ByteWriter().U8(smp::kPairingFailed).U8(reason).Take();
}

std::optional<std::uint8_t> ReadPairingFailed(ByteView packet) {
  if (packet.size() != 2 || packet[0] != smp::kPairingFailed) return std::nullopt;
  return packet[1];
}

}  // namespace vorn::l2cap
