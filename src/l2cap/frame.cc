// SPDX-License-Identifier: Apache-2.0
#include "l2cap/frame.h"

#include <algorithm>

#include "hci/packets.h"

namespace vorn::l2cap {

// Builds basic frames, cuts them into fragments and joins received fragments into frames again.
// Outbound, FragmentFrame steps through a built frame with FragmentAt; the fragments are views, so
// the frame must outlive them. Inbound, Reassembler::Feed gathers bytes in partial_ until the
// length in the header is reached.
Bytes BuildBasicFrame(std::uint16_t cid, ByteView payload, Bytes storage) {
  ByteView body = payload.first(std::min<std::size_t>(payload.size(), 0xFFFF));
  ByteWriter writer(4 + body.size(), std::move(storage));
  writer.U16(static_cast<std::uint16_t>(body.size())).U16(cid).Append(body);
  return writer.Take();
}

Fragment FragmentAt(ByteView frame, std::size_t offset, std::size_t max_fragment) {
  if (max_fragment == 0) max_fragment = kMinLeAclDataLength;
  // `offset` must not exceed the frame's size, or the unsigned subtraction wraps.
  const std::size_t size = std::min(max_fragment, frame.size() - offset);
  return {offset == 0 ? hci::kFirstNonFlushable : hci::kContinuing, frame.subspan(offset, size)};
}

std::vector<Fragment> FragmentFrame(ByteView frame, std::size_t max_fragment) {
  std::vector<Fragment> fragments;
  std::size_t offset = 0;
  // The body runs at least once, so an empty frame still yields one, empty, first fragment. A
  // 60-byte frame with a limit of 27 gives 27, 27 and 6 bytes.
  do {
    fragments.push_back(FragmentAt(frame, offset, max_fragment));
    offset += fragments.back().data.size();
  } while (offset < frame.size());
  return fragments;
}

void Reassembler::Drop() {
  partial_.clear();
  in_frame_ = false;
  ++dropped_;
}

std::optional<Frame> Reassembler::Feed(std::uint8_t boundary, ByteView fragment) {
  if (boundary == hci::kFirstNonFlushable || boundary == hci::kFirstFlushable) {
    if (in_frame_) Drop();
    partial_.assign(fragment.begin(), fragment.end());
    in_frame_ = true;
  } else if (boundary == hci::kContinuing && in_frame_) {
    // Checked before appending, so a stream of continuations never grows the buffer
    // past the largest frame we accept.
    if (partial_.size() + fragment.size() > kBasicHeaderSize + kMaxInboundPayload) {
      Drop();
      return std::nullopt;
    }
    partial_.insert(partial_.end(), fragment.begin(), fragment.end());
  } else {
    ++dropped_;
    return std::nullopt;
  }

  // The header itself may be split over fragments, so its fields are read only once all of it is
  // here.
  if (partial_.size() < kBasicHeaderSize) return std::nullopt;
  ByteReader reader(partial_);
  std::uint16_t length = *reader.U16();
  std::uint16_t cid = *reader.U16();
  // A first fragment skips the size check above, so an excessive length or surplus bytes are
  // caught here.
  if (length > kMaxInboundPayload || reader.remaining() > length) {
    Drop();
    return std::nullopt;
  }
  if (reader.remaining() < length) return std::nullopt;
  Frame frame{cid, Bytes(partial_.begin() + kBasicHeaderSize, partial_.end())};
  partial_.clear();
  in_frame_ = false;
  return frame;
}

}  // namespace vorn::l2cap
