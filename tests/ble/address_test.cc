// SPDX-License-Identifier: Apache-2.0
// The text form of a device address, read and written.

#include <gtest/gtest.h>

#include "ble/address.h"

namespace vorn::ble {
namespace {

TEST(Address, ParseReadsSixHexPairsInEitherCaseMostSignificantFirst) {
  auto address = Address::Parse("C0:12:34:aB:cd:EF", true);
  ASSERT_TRUE(address.has_value());
  // The bytes are stored in reverse of the text: the last pair, EF, is bytes[0] and the first, C0,
  // is bytes[5].
  EXPECT_EQ(address->bytes, (std::array<std::uint8_t, 6>{0xEF, 0xCD, 0xAB, 0x34, 0x12, 0xC0}));
  EXPECT_TRUE(address->random);
  EXPECT_EQ(address->Text(), "c0:12:34:ab:cd:ef");
  EXPECT_EQ(Address::Parse(address->Text(), true), address);
}

TEST(Address, ParseRefusesAnythingElse) {
  // Several of these have the right length of 17 characters, so a length check isn't enough. The
  // leading blank and the "+" are there because common number parsers accept them.
  for (const char* bad : {"", "C0:00:00:00:01", "C0:00:00:00:01:02:03", "C0-00-00-00-01-02",
                          "C0:00:00:00:01:0G", "C0:00:00:00:0102:", " C0:00:00:00:01:0",
                          "c0 12 34 ab cd ef", "+0:12:34:ab:cd:ef"}) {
    EXPECT_FALSE(Address::Parse(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace vorn::ble
