// SPDX-License-Identifier: Apache-2.0
#include "ble/advertisement.h"

#include <gtest/gtest.h>

namespace vorn::ble {
namespace {

// Checks how raw radio bytes become readable values: an address stored least significant byte
// first, and a device name taken from advertising and scan response data. The name cases form a
// table; each row fills an Advertisement, and one parameterized test compares LocalName() with the
// expected text.
TEST(Address, TextIsMostSignificantFirstLowerCase) {
  Address address{{0xEF, 0xCD, 0xAB, 0x34, 0x12, 0xC0}, false};
  EXPECT_EQ(address.Text(), "c0:12:34:ab:cd:ef");
}

struct NameCase {
  const char* what;
  Bytes advertising;
  Bytes scan_response;
  std::string name;
};

// gtest finds this by its name when it prints a parameter, so a failing case shows its description
// rather than the struct's raw bytes.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.what; }

class LocalName : public ::testing::TestWithParam<NameCase> {};

TEST_P(LocalName, FollowsTheAdStructureRules) {
  const NameCase& c = GetParam();
  Advertisement adv;
  adv.advertising_data = c.advertising;
  adv.scan_response = c.scan_response;
  EXPECT_EQ(adv.LocalName(), c.name) << c.what;
}

// A length byte counts the type and the payload but not itself: in {0x02, 0x09, 'A'} the 2 covers
// 0x09 and 'A'.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalName,
    ::testing::Values(
        NameCase{"complete name", {0x02, 0x01, 0x0A, 0x06, 0x09, 'M', 'X', 'W', '0', '1'}, {}, "MXW01"},
        NameCase{"shortened wins over complete",
                 {0x06, 0x09, 'M', 'X', 'W', '0', '1', 0x04, 0x08, 'M', 'X', 'W'}, {}, "MXW"},
        NameCase{"name only in scan response", {0x02, 0x01, 0x0A}, {0x06, 0x09, 'M', 'X', 'W', '0', '1'}, "MXW01"},
        NameCase{"first complete name wins", {0x02, 0x09, 'A', 0x02, 0x09, 'B'}, {}, "A"},
        NameCase{"zero length ends the data", {0x00, 0x06, 0x09, 'M', 'X', 'W', '0', '1'}, {}, ""},
        NameCase{"structure past the end ends the data", {0x02, 0x01, 0x0A, 0x09, 0x09, 'M', 'X'}, {}, ""},
        NameCase{"bytes kept as they are", {0x07, 0x09, 'M', 'X', 'W', '0', '1', ' '}, {}, "MXW01 "},
        NameCase{"no name", {0x02, 0x01, 0x0A}, {}, ""}));

}  // namespace
}  // namespace vorn::ble
