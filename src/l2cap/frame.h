// SPDX-License-Identifier: Apache-2.0
#pragma once
// L2CAP basic frames on an LE ACL link (Bluetooth Core Specification, Vol 3, Part A,
// 3.1): a 4-byte header (payload length, channel id) and the payload, cut into ACL
// fragments on the way out and put back together on the way in.
//
// Pure code; no Asio. Both ends of a link use it: the daemon's central and the
// emulated printer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/bytes.h"

namespace vorn::l2cap {

// Fixed channels of an LE link (Vol 3, Part A, 2.1).
inline constexpr std::uint16_t kAttCid = 0x0004;
inline constexpr std::uint16_t kLeSignalingCid = 0x0005;
inline constexpr std::uint16_t kSmpCid = 0x0006;

inline constexpr std::size_t kBasicHeaderSize = 4;
// Larger than any PDU a fixed LE channel carries to us: the ATT receive MTU we offer
// is at most 515, signalling and SMP PDUs are a few dozen bytes. A frame that claims
// more is from a broken or hostile peer and is dropped without buffering it.
inline constexpr std::size_t kMaxInboundPayload = 1024;
// The smallest LE ACL data length a controller may report (Vol 4, Part E, 7.8.2).
inline constexpr std::size_t kMinLeAclDataLength = 27;

struct Frame {
  std::uint16_t cid = 0;
  Bytes payload;
  bool operator==(const Frame&) const = default;
};

// Header and payload. A payload over 65535 bytes is cut to the length field's limit;
// callers never build such. Built in `storage`, as with ByteWriter.
Bytes BuildBasicFrame(std::uint16_t cid, ByteView payload, Bytes storage = {});

// The ACL fragments of one frame: the first with boundary flag 0x00 (first
// non-automatically-flushable), the rest 0x01 (continuing), each at most
// `max_fragment` bytes (a 0 is read as the LE minimum, 27). The views point into
// `frame`.
struct Fragment {
  std::uint8_t boundary = 0;
  ByteView data;
};
std::vector<Fragment> FragmentFrame(ByteView frame, std::size_t max_fragment);
// The one of them that starts at `offset`, for a sender that takes them one at a time
// without a list of them.
Fragment FragmentAt(ByteView frame, std::size_t offset, std::size_t max_fragment);

// Puts incoming ACL fragments of one link back into frames. A start (boundary 0x00 or
// 0x02) begins a frame and drops one still incomplete; a continuation (0x01) without a
// start, a frame claiming more than kMaxInboundPayload bytes, more data than the
// header claims and a reserved boundary flag are dropped. Nothing is read past the
// end of a fragment.
class Reassembler {
 public:
  // The completed frame, if this fragment completed one.
  std::optional<Frame> Feed(std::uint8_t boundary, ByteView fragment);
  // Fragments and partial frames dropped so far.
  std::size_t dropped() const { return dropped_; }

 private:
  void Drop();
  Bytes partial_;
  bool in_frame_ = false;
  std::size_t dropped_ = 0;
};

}  // namespace vorn::l2cap
