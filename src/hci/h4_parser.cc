// SPDX-License-Identifier: Apache-2.0
#include "hci/h4_parser.h"

#include <algorithm>
#include <utility>

#include "hci/packets.h"

namespace vorn::hci {
namespace {

constexpr std::size_t kRoomAtStart = 64;

// Header sizes after the indicator (Vol 4, Part E, 5.4): the length field sits at its end.
std::size_t HeaderSize(std::uint8_t indicator) {
  switch (indicator) {
    case kCommandPacket: return 3;  // opcode (2), length (1)
    case kAclPacket: return 4;      // handle and flags (2), length (2)
    case kScoPacket: return 3;      // handle and flags (2), length (1)
    case kEventPacket: return 2;    // event code (1), length (1)
    case kIsoPacket: return 4;      // handle and flags (2), length (14 bits)
    default: return 0;
  }
}

std::size_t PayloadSize(const Bytes& packet) {
  switch (packet[0]) {
    case kCommandPacket:
    case kScoPacket: return packet[3];
    case kEventPacket: return packet[2];
    case kAclPacket: return static_cast<std::size_t>(packet[3] | (packet[4] << 8));
    case kIsoPacket: return static_cast<std::size_t>(packet[3] | ((packet[4] & 0x3F) << 8));
    default: return 0;
  }
}

}  // namespace

void H4Parser::Begin(std::uint8_t indicator) {
  packet_.clear();
  // Room for the short packets that come once a raster write (Number Of Completed
  // Packets is 8 bytes), so that one costs a single allocation; a longer one grows once
  // its header gives its length.
  packet_.reserve(kRoomAtStart);
  packet_.push_back(indicator);
  header_size_ = HeaderSize(indicator);
  wanted_ = header_size_;
  state_ = State::kHeader;
}

void H4Parser::Feed(ByteView chunk, const PacketHandler& on_packet) {
  std::size_t pos = 0;
  while (pos < chunk.size()) {
    if (state_ == State::kIndicator) {
      std::uint8_t indicator = chunk[pos++];
      if (HeaderSize(indicator) == 0) {
        ++skipped_;
        continue;
      }
      Begin(indicator);
      continue;
    }
    std::size_t n = std::min(wanted_, chunk.size() - pos);
    packet_.insert(packet_.end(), chunk.begin() + static_cast<std::ptrdiff_t>(pos),
                   chunk.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
    wanted_ -= n;
    if (wanted_ > 0) continue;
    if (state_ == State::kHeader) {
      wanted_ = PayloadSize(packet_);
      packet_.reserve(packet_.size() + wanted_);
      state_ = State::kPayload;
      if (wanted_ > 0) continue;
    }
    state_ = State::kIndicator;
    on_packet(std::exchange(packet_, {}));
  }
}

}  // namespace vorn::hci
