// SPDX-License-Identifier: Apache-2.0
// How the emulated printer's head warms with the dots it prints, cools with time, stops
// at its overheat limit and prints again below its resume limit. Times are given, as the
// event loop's clock would give them.

#include <gtest/gtest.h>

#include "tools/mxw01-sim/head_heat.h"

namespace vorn::sim {
namespace {

using namespace std::chrono_literals;
using Clock = HeadHeat::Clock;

// Round figures: a black line warms the head by 1 degree, it cools 2 degrees a second,
// stops at 60 and resumes at 50, from a room at 30. At 1,000 lines a second a line
// cools it by 0.002 degrees.
HeatOptions Round() { return {.room_c = 30, .per_black_line_c = 1, .cooling_c_per_s = 2,
                              .overheat_at_c = 60, .resume_at_c = 50}; }

const Clock::time_point kStart{};

std::vector<double> Lines(std::size_t count, double darkness) {
  return std::vector<double>(count, darkness);
}

TEST(HeadHeatTest, WarmsWithTheDotsPrintedAndCoolsWithTimeDownToTheRoom) {
  struct Case {
    const char* name;
    std::size_t lines;
    double darkness;
    double warmer_by;  // at the job's end
  };
  const Case cases[] = {
      {"blank lines", 20, 0.0, 0.0},
      // The first line finds the head at the room's temperature, cooler it cannot get.
      {"black lines", 20, 1.0, 20 - 19 * 0.002},
      {"half-dark lines warm half as much", 20, 0.5, 10 - 19 * 0.002},
  };
  for (const Case& c : cases) {
    HeadHeat heat(Round(), kStart);
    EXPECT_EQ(heat.Print(kStart, 1000, Lines(c.lines, c.darkness)), c.lines) << c.name;
    const auto end = kStart + 20ms;
    EXPECT_NEAR(heat.TemperatureAt(end), 30 + c.warmer_by, 1e-9) << c.name;
    EXPECT_NEAR(heat.TemperatureAt(end + 2s), std::max(30.0, 30 + c.warmer_by - 4), 1e-9) << c.name;
    EXPECT_DOUBLE_EQ(heat.TemperatureAt(end + 60s), 30) << c.name;
    EXPECT_FALSE(heat.OverheatedAt(end)) << c.name;
  }
}

TEST(HeadHeatTest, WarmsLineByLineWhileTheJobPrints) {
  HeadHeat heat(Round(), kStart);
  heat.Print(kStart, 10, Lines(10, 1.0));  // a line each 100 ms, each cooled by 0.2
  EXPECT_DOUBLE_EQ(heat.TemperatureAt(kStart + 50ms), 30);
  EXPECT_NEAR(heat.TemperatureAt(kStart + 450ms), 30 + 1 + 3 * 0.8, 1e-9);
  EXPECT_NEAR(heat.TemperatureAt(kStart + 1s), 30 + 1 + 9 * 0.8, 1e-9);
}

TEST(HeadHeatTest, StopsInMidJobAtTheLimitAndPrintsNothingUntilCooledToTheResumeLimit) {
  HeadHeat heat(Round(), kStart);
  // 31 after the first line, then 0.998 a line: the 31st line reaches 60.
  EXPECT_EQ(heat.Print(kStart, 1000, Lines(100, 1.0)), 31u);
  EXPECT_FALSE(heat.OverheatedAt(kStart + 30ms));
  EXPECT_TRUE(heat.OverheatedAt(kStart + 31ms));
  const double hottest = heat.TemperatureAt(kStart + 31ms);
  EXPECT_GE(hottest, 60);

  // Cooling to 50 takes (hottest - 50) / 2 seconds; a job sent before then prints nothing.
  const auto cooled = kStart + 31ms + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>((hottest - 50) / 2));
  EXPECT_TRUE(heat.OverheatedAt(cooled - 10ms));
  EXPECT_EQ(heat.Print(cooled - 10ms, 1000, Lines(5, 1.0)), 0u);
  EXPECT_TRUE(heat.OverheatedAt(cooled - 1ms));
  EXPECT_FALSE(heat.OverheatedAt(cooled + 1ms));
  EXPECT_EQ(heat.Print(cooled + 1ms, 1000, Lines(5, 1.0)), 5u);
}

TEST(HeadHeatTest, AJobStartedWhileTheOneBeforePrintsKeepsThatOnesHeat) {
  HeadHeat heat(Round(), kStart);
  heat.Print(kStart, 10, Lines(10, 1.0));  // 10 degrees over a second
  // Half-way through it, a job of blank lines: the first job's last five lines count.
  heat.Print(kStart + 500ms, 10, Lines(1, 0.0));
  EXPECT_NEAR(heat.TemperatureAt(kStart + 600ms), 30 + 1 + 9 * 0.8 - 0.2, 1e-9);
}

TEST(HeadHeatTest, AJobCutShortWarmsTheHeadOnlyByTheLinesItPrinted) {
  HeadHeat heat(Round(), kStart);
  ASSERT_EQ(heat.Print(kStart, 1000, Lines(100, 1.0)), 31u);
  heat.Cut(10);  // the link went before the head got hot
  EXPECT_NEAR(heat.TemperatureAt(kStart + 10ms), 30 + 1 + 9 * 0.998, 1e-9);
  EXPECT_FALSE(heat.OverheatedAt(kStart + 40ms));
  EXPECT_EQ(heat.Print(kStart + 40ms, 1000, Lines(5, 1.0)), 5u);
}

TEST(HeadHeatTest, TheDefaultsOverheatOnAFourThousandLineDarkPrint) {
  // The emulated printer's own speed: 100 lines a second, from a head at rest.
  const HeatOptions defaults;
  const struct {
    const char* name;
    double darkness;
    bool overheats;
  } cases[] = {
      {"black", 1.0, true},
      {"half dark", 0.5, true},
      {"a light picture", 0.2, false},
  };
  for (const auto& c : cases) {
    HeadHeat heat(defaults, kStart);
    const std::uint32_t printed = heat.Print(kStart, 100, Lines(4000, c.darkness));
    EXPECT_EQ(printed < 4000u, c.overheats) << c.name << ": " << printed << " lines";
  }
}

}  // namespace
}  // namespace vorn::sim
