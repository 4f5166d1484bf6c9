// SPDX-License-Identifier: Apache-2.0
#pragma once
// Cuts an H4 byte stream (Vol 4, Part A) into packets. Bytes may arrive in chunks of
// any size. A byte that is no known packet indicator is skipped, so the parser finds
// its way back after garbage; a packet can never exceed what its header allows
// (at most 1 + 4 + 65535 bytes), so memory stays bounded whatever is fed in.
//
// Threading: not shared; one owner feeds it.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/bytes.h"

namespace vorn::hci {

class H4Parser {
 public:
  using PacketHandler = std::function<void(Bytes packet)>;

  // Calls `on_packet` with each packet completed by `chunk`, indicator byte first.
  void Feed(ByteView chunk, const PacketHandler& on_packet);

  // Bytes skipped because they were no packet indicator.
  std::size_t skipped() const { return skipped_; }

 private:
  enum class State { kIndicator, kHeader, kPayload };
  void Begin(std::uint8_t indicator);

  State state_ = State::kIndicator;
  Bytes packet_;
  std::size_t header_size_ = 0;
  std::size_t wanted_ = 0;
  std::size_t skipped_ = 0;
};

}  // namespace vorn::hci
