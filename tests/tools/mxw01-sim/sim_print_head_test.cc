// SPDX-License-Identifier: Apache-2.0
// How the emulated printer's paper side prints a job: at the speed model's rate, on the
// paper left on the roll, and cut where the link was dropped or the head got too hot.

#include <gtest/gtest.h>

#include "tools/mxw01-sim/print_head.h"

namespace vorn::sim {
namespace {

using std::chrono::milliseconds;

TEST(PrintHeadTest, PrintsWholeJobsAtTheModelsSpeedWithEndlessPaper) {
  PrintHead head(50, std::nullopt);
  PrintRun run = head.Start(25);
  EXPECT_EQ(run.lines, 25u);
  EXPECT_EQ(run.duration, milliseconds(500));
  EXPECT_FALSE(run.runs_out);
  EXPECT_FALSE(head.empty());
}

TEST(PrintHeadTest, RunsOutOfPaperInTheJobThatReachesTheRollsEnd) {
  PrintHead head(100, 150);
  PrintRun first = head.Start(100);
  EXPECT_EQ(first.lines, 100u);
  EXPECT_FALSE(first.runs_out);
  PrintRun second = head.Start(100);
  EXPECT_EQ(second.lines, 50u);
  EXPECT_TRUE(second.runs_out);
  EXPECT_EQ(second.duration, milliseconds(500));
  EXPECT_TRUE(head.empty());
  PrintRun third = head.Start(10);
  EXPECT_EQ(third.lines, 0u);
  EXPECT_TRUE(third.runs_out);

  PrintHead exact(100, 100);
  EXPECT_FALSE(exact.Start(100).runs_out);
  EXPECT_TRUE(exact.empty());
}

TEST(PrintHeadTest, CutStopsAtTheLineReachedAndGivesTheRestOfThePaperBack) {
  struct Case {
    const char* name;
    milliseconds elapsed;
    std::uint32_t lines;
  };
  const Case cases[] = {
      {"at once", milliseconds(0), 0},
      {"midway", milliseconds(255), 25},
      {"past its end", milliseconds(5000), 40},
      {"clock stepped back", milliseconds(-5), 0},
  };
  for (const Case& c : cases) {
    PrintHead head(100, 40);
    PrintRun run = head.Start(60);  // 40 lines of paper: it would run out
    EXPECT_EQ(head.Cut(run, c.elapsed), c.lines) << c.name;
    EXPECT_EQ(head.Start(100).lines, 40 - c.lines) << c.name;
  }
}

TEST(PrintHeadTest, StoppingHotEndsTheRunThereAndGivesTheRestOfThePaperBack) {
  PrintHead head(100, 100);
  PrintRun run = head.Start(150);  // it would run out of paper at 100
  head.StopHot(run, 40);
  EXPECT_EQ(run.lines, 40u);
  EXPECT_EQ(run.duration, milliseconds(400));
  EXPECT_TRUE(run.overheats);
  EXPECT_FALSE(run.runs_out);
  EXPECT_EQ(head.Start(100).lines, 60u);

  PrintRun whole = head.Start(0);
  head.StopHot(whole, 0);
  EXPECT_FALSE(whole.overheats);
}

}  // namespace
}  // namespace vorn::sim
