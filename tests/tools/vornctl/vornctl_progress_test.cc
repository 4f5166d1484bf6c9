// SPDX-License-Identifier: Apache-2.0
// The progress line's two phases.

#include <gtest/gtest.h>

#include "tools/vornctl/progress.h"

namespace vorn::vornctl {
namespace {

TEST(FormatProgress, ShowsSendingThenPrintingWithTheTimeLeft) {
  struct Case {
    double elapsed, sending, printing;
    const char* text;
  };
  // Sending gives way to printing at 6 s, but only if a printing time is given: with 0 the line
  // stays at sending even at 9 s. The time left counts to the sum of both: 6 + 60 - 50.2 = 15.8,
  // shown as 16, and from 66 on "finishing".
  const Case cases[] = {
      {1.25, 6, 0, "sending a.png: 1.2 s elapsed, about 6.0 s expected"},
      {9, 6, 0, "sending a.png: 9.0 s elapsed, about 6.0 s expected"},  // not waited for
      {1.25, 6, 60, "sending a.png: 1.2 s elapsed, about 6.0 s expected"},
      {6, 6, 60, "printing a.png: about 60 s left"},
      {50.2, 6, 60, "printing a.png: about 16 s left"},
      {66, 6, 60, "printing a.png: finishing"},
      {90, 6, 60, "printing a.png: finishing"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatProgress("a.png", c.elapsed, c.sending, c.printing), c.text) << c.elapsed;
  }
}

}  // namespace
}  // namespace vorn::vornctl
