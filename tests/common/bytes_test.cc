// SPDX-License-Identifier: Apache-2.0
#include "common/bytes.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(ByteReader, ReadsLittleEndianAndFailsPastTheEnd) {
  const Bytes data = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xAA};
  ByteReader reader(data);
  EXPECT_EQ(reader.U16(), 0x1234);
  EXPECT_EQ(reader.U32(), 0x12345678u);
  EXPECT_FALSE(reader.U16().has_value());
  EXPECT_FALSE(reader.ok());
  // Once failed it stays failed, even for a read that would fit.
  EXPECT_FALSE(reader.U8().has_value());
}

TEST(ByteReader, TakeRefusesMoreThanRemains) {
  const Bytes data = {1, 2, 3};
  ByteReader reader(data);
  EXPECT_FALSE(reader.Take(4).has_value());
  ByteReader again(data);
  auto two = again.Take(2);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->size(), 2u);
  EXPECT_EQ(again.Rest().size(), 1u);
}

TEST(ByteWriter, BuildsLittleEndian) {
  ByteWriter writer;
  writer.U8(1).U16(0x0203).U32(0x04050607);
  EXPECT_EQ(writer.bytes(), (Bytes{1, 0x03, 0x02, 0x07, 0x06, 0x05, 0x04}));
}

TEST(ByteWriter, BuildsInHandedBackStorageAsInAFreshBuffer) {
  Bytes storage = {9, 9, 9, 9, 9, 9, 9, 9};
  const std::uint8_t* const memory = storage.data();
  Bytes built = ByteWriter(3, std::move(storage)).U8(1).U16(0x0203).Take();
  EXPECT_EQ(built, (Bytes{1, 0x03, 0x02}));
  // The same memory, so a packet built once a raster line costs no allocation.
  EXPECT_EQ(built.data(), memory);
}

}  // namespace
}  // namespace vorn
