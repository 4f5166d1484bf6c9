// SPDX-License-Identifier: Apache-2.0
#include "methods/params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorn::methods {
namespace {

// Checks two lenient readers of request parameters. A missing key or a value of another kind gives
// an empty string or zero instead of an error, so a caller can't tell these from a real empty
// string or 0. For numbers, getInt also has to fit any double into 64 bits.
TEST(GetString, ReadsOnlyStrings) {
  const ipc::Object params = {{"text", "c0:12:34:ab:cd:ef"}, {"number", 5.0}, {"bool", true},
                              {"null", nullptr},         {"array", ipc::Array{"x"}},
                              {"object", ipc::Object{{"k", "v"}}}};
  EXPECT_EQ(getString(params, "text"), "c0:12:34:ab:cd:ef");
  for (const char* key : {"number", "bool", "null", "array", "object", "absent", "Text"}) {
    EXPECT_EQ(getString(params, key), "") << key;
  }
}

TEST(GetInt, TruncatesTowardZeroAndGivesZeroForOtherKinds) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* name;
    ipc::Value value;
    std::int64_t expected;
  };
  // Doubles just below 2^63 are 1024 apart, so 9223372036854774784 is the largest that still fits.
  // 2^63 is one more than kMax, and C++ leaves such a cast undefined, so the value has to be
  // clamped first. In the last row a stored integer must not pass through a double, which would
  // round kMax up to 2^63.
  const Case cases[] = {
      {"2.9", 2.9, 2},
      {"-2.9", -2.9, -2},
      {"70000", 70000.0, 70000},
      {"99.9", 99.9, 99},
      {"-0.5", -0.5, 0},
      {"digits as text", "5", 0},
      {"null", nullptr, 0},
      {"boolean", true, 0},
      {"array", ipc::Array{1.0}, 0},
      {"object", ipc::Object{{"n", 1.0}}, 0},
      {"largest below 2^63", 9223372036854774784.0, 9223372036854774784},
      {"2^63", 9223372036854775808.0, kMax},
      {"1e300", 1e300, kMax},
      {"-2^63", -9223372036854775808.0, kMin},
      {"-1e300", -1e300, kMin},
      {"infinity", std::numeric_limits<double>::infinity(), kMax},
      {"-infinity", -std::numeric_limits<double>::infinity(), kMin},
      {"NaN", std::nan(""), 0},
      {"integer the daemon built", std::int64_t{kMax}, kMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getInt(ipc::Object{{"n", c.value}}, "n"), c.expected) << c.name;
  }
  EXPECT_EQ(getInt({}, "n"), 0);
}

}  // namespace
}  // namespace vorn::methods
