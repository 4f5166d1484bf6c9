// SPDX-License-Identifier: Apache-2.0
#include "common/base64.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : vectors) {
    EXPECT_EQ(Base64Encode(B(plain)), encoded);
    EXPECT_EQ(Base64Decode(encoded).value(), B(plain)) << encoded;
  }
  Bytes every_byte(256);
  for (int i = 0; i < 256; ++i) every_byte[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(Base64Decode(Base64Encode(every_byte)).value(), every_byte);
}

TEST(Base64, SkipsLineBreaksAndAcceptsNonZeroUnusedBits) {
  const std::pair<const char*, const char*> cases[] = {
      {"Zm9v\r\nYmFy", "foobar"},
      {"\nZ\rm\n9\r\nv\n", "foo"},
      {"Zm8\n=", "fo"},
      {"Zg=\r\n=\n", "f"},
      {"Zh==", "f"},   // the low four bits of 'h' carry no data
      {"Zm9=", "fo"},  // nor the low two bits of '9'
      {"\r\n", ""},
  };
  for (auto [encoded, plain] : cases) {
    auto decoded = Base64Decode(encoded);
    ASSERT_TRUE(decoded.has_value()) << encoded << ": " << decoded.error().text();
    EXPECT_EQ(*decoded, B(plain)) << encoded;
  }
}

TEST(Base64, NamesTheFirstOffendingByte) {
  const std::pair<const char*, int> cases[] = {
      {"!!!!", 0},
      {"Zm9v!m9v", 4},
      {"Zm9v Zm9v", 4},   // blanks are not skipped
      {"Zm9-", 3},        // the URL-safe alphabet is not this one
      {"Zg", 0},          // no padding: the unfinished group's first character
      {"Zm9vZg", 4},
      {"Zm9vZm8", 4},
      {"Z", 0},
      {"Zm9v\nZ", 5},
      {"=", 0},
      {"====", 0},
      {"Z===", 1},
      {"Zg=", 3},         // the second "=" is missing at the end
      {"Zg=\n", 4},
      {"Zg=x", 3},
      {"Zg==Zg==", 4},    // nothing may follow the padding
      {"Zm8=\nx", 5},
      {"Zm9vYg==\n!", 9},
  };
  for (auto [encoded, position] : cases) {
    auto decoded = Base64Decode(encoded);
    ASSERT_FALSE(decoded.has_value()) << encoded;
    EXPECT_EQ(decoded.error().text(),
              "illegal base64 data at input byte " + std::to_string(position))
        << encoded;
  }
}

}  // namespace
}  // namespace vorn
