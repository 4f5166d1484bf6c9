// SPDX-License-Identifier: Apache-2.0
#include "ble/uuid.h"

#include <gtest/gtest.h>

namespace vorn::ble {
namespace {

// Checks that UUID text is parsed into bytes in the reverse of the written order, and that wrong
// lengths or non-hex digits are refused. The short and long forms keep their own sizes, two and
// sixteen bytes.
TEST(Uuid, ParsesSixteenBitTextIntoOverTheAirOrder) {
  auto uuid = Uuid::Parse("ae30");
  ASSERT_TRUE(uuid.has_value());
  EXPECT_EQ(uuid->bytes(), (Bytes{0x30, 0xAE}));
  EXPECT_EQ(uuid->Text(), "ae30");
  EXPECT_EQ(*uuid, Uuid::From16(0xAE30));
}

TEST(Uuid, LongFormNeverHasTheShortFormsText) {
  auto uuid = Uuid::Parse("0000ae30-0000-1000-8000-00805f9b34fb");
  ASSERT_TRUE(uuid.has_value());
  EXPECT_EQ(uuid->bytes().size(), 16u);
  EXPECT_EQ(uuid->bytes().front(), 0xFB);
  EXPECT_EQ(uuid->Text(), "0000ae3000001000800000805f9b34fb");
}

TEST(Uuid, RejectsBadTexts) {
  // The last text is one byte short of the long form.
  for (const char* text : {"", "ae3", "ae300", "zz30", "0000ae30-0000-1000-8000-00805f9b34"}) {
    EXPECT_FALSE(Uuid::Parse(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace vorn::ble
