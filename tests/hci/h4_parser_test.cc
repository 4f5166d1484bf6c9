// SPDX-License-Identifier: Apache-2.0
#include "hci/h4_parser.h"

#include <gtest/gtest.h>

#include <random>

#include "hci/packets.h"

namespace vorn::hci {
namespace {

// Feeds H4 byte streams to the parser in random pieces and checks which packets come out.
// FeedInChunks passes the pieces in order to one parser, which has to keep an unfinished packet
// between calls, and gathers what the callback delivers. The tests compare that result with known
// packets, count the skipped bytes, or check the lengths in random noise. Fixed seeds make a
// failing run repeatable.
std::vector<Bytes> FeedInChunks(H4Parser& parser, const Bytes& stream, std::mt19937& random,
                                std::size_t max_chunk) {
  std::vector<Bytes> packets;
  std::uniform_int_distribution<std::size_t> size(1, max_chunk);
  for (std::size_t pos = 0; pos < stream.size();) {
    // The draw is at least 1, so the loop advances, and the last piece is cut to what remains.
    // max_chunk must not be 0.
    std::size_t n = std::min(size(random), stream.size() - pos);
    parser.Feed(ByteView(stream.data() + pos, n), [&](Bytes p) { packets.push_back(std::move(p)); });
    pos += n;
  }
  return packets;
}

std::vector<Bytes> SamplePackets() {
  return {BuildEvent(ev::kCommandComplete, CommandCompleteParameters({1, op::kReset, {0}})),
          BuildEvent(ev::kLeMeta, {}),
          BuildAcl(0x0040, kFirstFlushable, Bytes(300, 0x5A)),
          BuildAcl(0x0041, kContinuing, {}),
          BuildCommand(op::kLeSetScanEnable, ScanEnableBytes(true, true)),
          Bytes{kScoPacket, 0x01, 0x00, 0x02, 0xAB, 0xCD},
          Bytes{kIsoPacket, 0x01, 0x00, 0x01, 0xC0, 0xEE},  // length 1, top bits are flags
          BuildEvent(ev::kLeMeta, Bytes(255, 0x01))};
}

TEST(H4Parser, CutsTheStreamIntoPacketsWhateverTheChunkSizes) {
  Bytes stream;
  for (const auto& p : SamplePackets()) stream.insert(stream.end(), p.begin(), p.end());
  // The limit runs from 1 to 9. Seeds 0, 9, 18 and so on feed single bytes, which splits headers
  // at each position.
  for (unsigned seed = 0; seed < 50; ++seed) {
    std::mt19937 random(seed);
    H4Parser parser;
    EXPECT_EQ(FeedInChunks(parser, stream, random, 1 + seed % 9), SamplePackets()) << "seed " << seed;
  }
}

TEST(H4Parser, SkipsBytesThatAreNoIndicatorAndFindsTheNextPacket) {
  Bytes good = BuildEvent(ev::kHardwareError, Bytes{0x01});
  Bytes stream{0x00, 0xFF, 0x06, 0x42};
  stream.insert(stream.end(), good.begin(), good.end());
  H4Parser parser;
  std::mt19937 random(7);
  EXPECT_EQ(FeedInChunks(parser, stream, random, 3), std::vector<Bytes>{good});
  EXPECT_EQ(parser.skipped(), 4u);
}

TEST(H4Parser, AnyByteSequenceGivesOnlyPacketsWhoseLengthsAddUp) {
  std::mt19937 random(1234);
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes noise(200000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(byte(random));
  H4Parser parser;
  std::size_t total = 0;
  for (const Bytes& p : FeedInChunks(parser, noise, random, 64)) {
    total += p.size();
    // One indicator byte, at most four header bytes, and the largest 16-bit length.
    ASSERT_LE(p.size(), 1u + 4u + 65535u);
    switch (p[0]) {
      case kEventPacket: EXPECT_TRUE(ParseEvent(p)); break;
      case kAclPacket: EXPECT_TRUE(ParseAcl(p)); break;
      case kCommandPacket: EXPECT_TRUE(ParseCommand(p)); break;
      case kScoPacket:
      case kIsoPacket: break;
      default: ADD_FAILURE() << "packet with indicator " << int(p[0]);
    }
  }
  // Not an equality, because a packet still unfinished when the noise ends is neither delivered
  // nor skipped.
  EXPECT_LE(total + parser.skipped(), noise.size());
}

}  // namespace
}  // namespace vorn::hci
