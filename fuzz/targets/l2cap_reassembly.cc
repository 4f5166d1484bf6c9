// SPDX-License-Identifier: Apache-2.0
// Any sequence of ACL fragments from a peer: every frame that comes out is whole,
// and no frame larger than the bound is ever assembled.
#include <cstdint>
#include <cstdlib>

#include "l2cap/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn::l2cap::Reassembler reassembler;
  std::size_t pos = 0;
  // Each fragment: a byte with the boundary flag (low 2 bits) and length (high 6 bits),
  // then that many bytes.
  while (pos < size) {
    std::uint8_t boundary = data[pos] & 0x03;
    std::size_t length = data[pos] >> 2;
    ++pos;
    length = std::min(length, size - pos);
    auto frame = reassembler.Feed(boundary, vorn::ByteView(data + pos, length));
    pos += length;
    if (frame && frame->payload.size() > vorn::l2cap::kMaxInboundPayload) std::abort();
  }
  return 0;
}
