// SPDX-License-Identifier: Apache-2.0
// What the emulated printer puts on the air, read back with the central's own rule for
// the local name.

#include <gtest/gtest.h>

#include "ble/advertisement.h"
#include "tests/tools/mxw01-sim/sim_test_util.h"
#include "tools/mxw01-sim/advertising.h"

namespace vorn::sim {
namespace {

using testing::H;

// Checks the emulated printer's advertising as raw bytes, both the payloads built from SimOptions
// and the HCI command parameters that carry them. The payloads are also fed to the central's
// Advertisement, so that both sides agree on the name.
TEST(AdvertisingTest, PutsFlagsAndNameWhereAsked) {
  struct Case {
    const char* name;
    bool in_scan_response;
    bool short_name;
    const char* advertising;
    const char* scan_response;
    const char* local_name;  // as the central reads it
  };
  const Case cases[] = {
      {"default", false, false, "02 01 0a 06 09 4d58573031", "", "MXW01"},
      {"name in the scan response", true, false, "02 01 0a", "06 09 4d58573031", "MXW01"},
      {"shortened name beside", false, true, "02 01 0a 04 08 4d5857 06 09 4d58573031", "", "MXW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimOptions options;
    options.name_in_scan_response = c.in_scan_response;
    options.faults.short_name = c.short_name;
    AdvertisingPayloads payloads = BuildAdvertisingPayloads(options);
    EXPECT_EQ(payloads.advertising_data, H(c.advertising));
    EXPECT_EQ(payloads.scan_response, H(c.scan_response));
    ble::Advertisement advertisement;
    advertisement.advertising_data = payloads.advertising_data;
    advertisement.scan_response = payloads.scan_response;
    // In the last case the shortened name comes before the complete one, and the central reports
    // the shortened one.
    EXPECT_EQ(advertisement.LocalName(), c.local_name);
  }
}

TEST(AdvertisingTest, LongestNameStillFits) {
  SimOptions options;
  // Flags take 3 bytes, a three-letter shortened name 5 and this name 2 + 21, which makes exactly
  // the 31 that legacy advertising allows.
  options.name = std::string(21, 'N');
  options.faults.short_name = true;
  EXPECT_LE(BuildAdvertisingPayloads(options).advertising_data.size(), kMaxLegacyAdvertisingBytes);
}

TEST(AdvertisingTest, CommandParameters) {
  EXPECT_EQ(AdvertisingParametersBytes(false), H("2000 3000 00 00 00 000000000000 07 00"));
  // Byte 5 is the own address type, after two 16-bit intervals and the advertising type; 1 means
  // random.
  EXPECT_EQ(AdvertisingParametersBytes(true)[5], 0x01);
  Bytes data = AdvertisingDataCommandBytes(H("02 01 0a"));
  ASSERT_EQ(data.size(), 32u);
  // A length byte leads, and zeros fill the data up to 31 bytes.
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 4), H("03 02 01 0a"));
  EXPECT_EQ(data[31], 0x00);
}

}  // namespace
}  // namespace vorn::sim
