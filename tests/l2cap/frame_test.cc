// SPDX-License-Identifier: Apache-2.0
#include "l2cap/frame.h"

#include <gtest/gtest.h>

#include "hci/packets.h"
#include "tests/support/hex.h"

namespace vorn::l2cap {
namespace {

using test::Hex;

// Cuts L2CAP frames into controller-sized fragments and puts them together again, checking both
// directions against literal bytes. BuildBasicFrame puts the header before the payload,
// FragmentFrame splits the result, and a Reassembler keeps the partial frame between Feed calls.
// Fragments therefore have to be fed in order, and a frame comes back only from the call that
// completes it. Malformed input gives no frame and raises the dropped count, after which a good
// start fragment is accepted as usual.
TEST(Frame, FragmentsAtTheControllerLengthWithStartThenContinuationFlags) {
  Bytes payload(60);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  Bytes frame = BuildBasicFrame(kAttCid, payload);
  ASSERT_EQ(frame.size(), 64u);
  // Length first, then channel, both little-endian: 60 is 3c 00. The length leaves out the 4
  // header bytes, which is why the frame has 64.
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), Hex("3c 00 04 00"));

  auto fragments = FragmentFrame(frame, 27);
  ASSERT_EQ(fragments.size(), 3u);
  EXPECT_EQ(fragments[0].boundary, hci::kFirstNonFlushable);
  EXPECT_EQ(fragments[1].boundary, hci::kContinuing);
  EXPECT_EQ(fragments[2].boundary, hci::kContinuing);
  EXPECT_EQ(fragments[0].data.size(), 27u);
  EXPECT_EQ(fragments[1].data.size(), 27u);
  EXPECT_EQ(fragments[2].data.size(), 10u);

  Reassembler reassembler;
  std::optional<Frame> out;
  for (const auto& fragment : fragments) {
    // Tested before the next Feed, so it looks at the previous result: a frame that came out
    // before the last fragment would fail here.
    EXPECT_FALSE(out);
    out = reassembler.Feed(fragment.boundary, fragment.data);
  }
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (Frame{kAttCid, payload}));
  EXPECT_EQ(reassembler.dropped(), 0u);
}

TEST(Frame, FrameThatFitsIsOneFragmentAndZeroLengthMeansTheLeMinimum) {
  Bytes frame = BuildBasicFrame(kSmpCid, Hex("05 05"));
  auto fragments = FragmentFrame(frame, 251);
  ASSERT_EQ(fragments.size(), 1u);
  EXPECT_EQ(Bytes(fragments[0].data.begin(), fragments[0].data.end()), Hex("02 00 06 00 05 05"));

  Bytes long_frame = BuildBasicFrame(kAttCid, Bytes(50));
  // The frame has 54 bytes, more than the LE minimum, so its first fragment is filled to the limit
  // and shows which length was used.
  EXPECT_EQ(FragmentFrame(long_frame, 0).front().data.size(), kMinLeAclDataLength);
}

TEST(Frame, ReassemblesAHeaderSplitAcrossFragmentsAndAFlushableStart) {
  Reassembler reassembler;
  // Only the low byte of the length is here. The size is known once the next fragment brings 00,
  // and the channel id is split as well, between the second and third fragments.
  EXPECT_FALSE(reassembler.Feed(hci::kFirstFlushable, Hex("03")));
  EXPECT_FALSE(reassembler.Feed(hci::kContinuing, Hex("00 04")));
  auto frame = reassembler.Feed(hci::kContinuing, Hex("00 1b 2a 00"));
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, (Frame{kAttCid, Hex("1b 2a 00")}));
}

// Each case feeds fragments that must never make a frame, then a good frame that must
// still come through: a bad fragment never poisons what follows.
TEST(Frame, DropsMalformedFragmentsAndRecovers) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint8_t, Bytes>> fragments;
  };
  // The first two header bytes claim the payload length. In the overrun case 03 00 claims 3 bytes,
  // but 1 and then 3 arrive, which makes 4.
  const std::vector<Case> cases = {
      {"continuation without a start", {{hci::kContinuing, Hex("01 00 04 00 1b")}}},
      {"more data than the header claims", {{hci::kFirstFlushable, Hex("01 00 04 00 1b 2a")}}},
      {"claims more than any frame can be", {{hci::kFirstFlushable, Hex("ff ff 04 00 1b")}}},
      {"continuation overruns the claim",
       {{hci::kFirstFlushable, Hex("03 00 04 00 1b")}, {hci::kContinuing, Hex("2a 00 07")}}},
      {"reserved boundary flag", {{0x03, Hex("01 00 04 00 1b")}}},
      {"start cut short by a new start", {{hci::kFirstFlushable, Hex("05 00 04 00 1b")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reassembler reassembler;
    for (const auto& [boundary, data] : c.fragments) {
      EXPECT_FALSE(reassembler.Feed(boundary, data));
    }
    // In the last case nothing is wrong until this start arrives and cuts the unfinished frame
    // short, so the dropped count is read only afterwards.
    auto good = reassembler.Feed(hci::kFirstFlushable, Hex("01 00 05 00 01"));
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, (Frame{kLeSignalingCid, Hex("01")}));
    EXPECT_GE(reassembler.dropped(), 1u);
  }
}

TEST(Frame, ContinuationsNeverGrowTheBufferPastTheLargestFrame) {
  Reassembler reassembler;
  // Claims the largest accepted payload, then overruns it by one byte.
  ByteWriter header;
  header.U16(static_cast<std::uint16_t>(kMaxInboundPayload)).U16(kAttCid);
  EXPECT_FALSE(reassembler.Feed(hci::kFirstFlushable, header.bytes()));
  Bytes chunk(100, 0xAA);
  std::size_t fed = 0;
  while (fed + chunk.size() <= kMaxInboundPayload) {
    EXPECT_FALSE(reassembler.Feed(hci::kContinuing, chunk));
    fed += chunk.size();
  }
  // The loop stops with less than one chunk missing, so this piece is cut to the exact remainder
  // and completes the frame on its last byte.
  auto last = reassembler.Feed(hci::kContinuing, Bytes(kMaxInboundPayload - fed, 0xBB));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->payload.size(), kMaxInboundPayload);
  // The finished frame left no start pending, so one more byte is a continuation without a start.
  EXPECT_FALSE(reassembler.Feed(hci::kContinuing, Bytes(1)));
}

}  // namespace
}  // namespace vorn::l2cap
