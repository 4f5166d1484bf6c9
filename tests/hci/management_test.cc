// SPDX-License-Identifier: Apache-2.0
#include "hci/management.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::hci {
namespace {

// Event code, controller index 0xFFFF, parameter length, then the parameters.
Bytes Packet(std::uint16_t event, Bytes params) {
  // Taken from the parameters, so a packet built here is consistent. Five parameters give the
  // length bytes 05 00.
  const auto length = static_cast<std::uint16_t>(params.size());
  Bytes out{static_cast<std::uint8_t>(event), static_cast<std::uint8_t>(event >> 8), 0xFF, 0xFF,
            static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
  out.insert(out.end(), params.begin(), params.end());
  return out;
}

Bytes WithLength(Bytes packet, std::uint8_t length) {
  // Offset 4 is the low length byte, after two bytes each of event code and index. The high byte
  // stays, and the packet must hold at least five bytes.
  packet[4] = length;
  return packet;
}

struct AnswerCase {
  std::string name;
  Bytes packet;
  // When false, the reader must return no answer, and the two fields below are not looked at. When
  // true, an empty error means that indexes is expected.
  bool ours;
  std::vector<std::uint16_t> indexes;
  std::string error;
};

// Read Extended Controller Index List is opcode 0x003C; its answer lists each controller
// as index, type and bus.
TEST(ManagementTest, ReadsTheIndexListAnswerAndSkipsEverythingElse) {
  // Valid as it stands, with status 0 and count 0. The case with length 9 reuses it, so that the
  // wrong length alone causes the refusal.
  const Bytes empty_list = Packet(0x0001, {0x3C, 0x00, 0x00, 0x00, 0x00});
  const std::vector<AnswerCase> cases = {
      {"two controllers, one unconfigured",
       Packet(0x0001, {0x3C, 0x00, 0x00, 0x02, 0x00,  // opcode, status, count
                       0x01, 0x00, 0x00, 0x00,        // hci1, configured
                       0x03, 0x00, 0x01, 0x00}),      // hci3, unconfigured
       true, {1, 3}, ""},
      {"none listed", empty_list, true, {}, ""},
      {"command status", Packet(0x0002, {0x3C, 0x00, 0x01}), true, {},
       "management: read index list failed with status 1"},
      {"complete with an error status", Packet(0x0001, {0x3C, 0x00, 0x0D}), true, {},
       "management: read index list failed with status 13"},
      {"a count past the end",
       Packet(0x0001, {0x3C, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00}), true, {},
       "management: short index list"},
      {"no count", Packet(0x0001, {0x3C, 0x00, 0x00}), true, {}, "management: short index list"},
      {"answer to another command", Packet(0x0001, {0x03, 0x00, 0x00, 0x00, 0x00}), false, {}, ""},
      {"index added event", Packet(0x0004, {}), false, {}, ""},
      {"length beyond the packet", WithLength(empty_list, 9), false, {}, ""},
      {"cut inside the header", {0x01, 0x00, 0xFF}, false, {}, ""},
      {"empty", {}, false, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = ReadExtIndexListAnswer(c.packet);
    // There are two layers: the optional tells whether the packet answers this command, and the
    // result inside it holds the list or the failure.
    ASSERT_EQ(answer.has_value(), c.ours);
    // Without this, the checks below would dereference an empty optional.
    if (!c.ours) continue;
    if (c.error.empty()) {
      ASSERT_TRUE(answer->has_value()) << answer->error().text();
      EXPECT_EQ(**answer, c.indexes);
    } else {
      ASSERT_FALSE(answer->has_value());
      // The status appears in decimal, so 0x0D in the packet reads as 13 in the text.
      EXPECT_EQ(answer->error().text(), c.error);
    }
  }
}

}  // namespace
}  // namespace vorn::hci
