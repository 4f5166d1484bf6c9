// SPDX-License-Identifier: Apache-2.0
// Waiting for an overheated printer to cool: how often its state is asked, when the
// wait gives up, what it shows, on a clock the test steps; and the --cool-wait times.

#include "tools/vornctl/cooling.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorn::vornctl {
namespace {

using namespace std::chrono_literals;
using Duration = std::chrono::steady_clock::duration;

// A clock that moves only when the code under test sleeps.
struct SteppedClock {
  std::chrono::steady_clock::time_point now{};
  CoolingClock Clock() {
    return {[this] { return now; }, [this](Duration pause) { now += pause; }};
  }
};

client::StatusWords Hot() {
  client::StatusWords state;
  state.words = "overheated";
  state.refusal = "the printer is overheated; let it cool down";
  state.overheated = true;
  return state;
}

client::StatusWords Ready() {
  client::StatusWords state;
  state.words = "ready";
  return state;
}

// Answers the states given, one a question, and notes when each was asked.
struct Printer {
  SteppedClock& clock;
  std::vector<client::Outcome<client::StatusWords>> answers;
  std::vector<Duration> asked;

  client::Outcome<client::StatusWords> Ask() {
    asked.push_back(clock.now.time_since_epoch());
    auto answer = answers.at(asked.size() - 1);
    return answer;
  }
};

TEST(WaitToCoolTest, AsksEveryFewSecondsUntilThePrinterHasCooledOrTheBoundHasPassed) {
  struct Case {
    const char* name;
    std::vector<client::Outcome<client::StatusWords>> answers;
    Duration bound;
    Cooling result;
    std::vector<Duration> asked;
    Duration waited;
  };
  const Case cases[] = {
      {"cool at the first question", {Ready()}, 10min, Cooling::kCooled, {5s}, 5s},
      {"cool at the third", {Hot(), Hot(), Ready()}, 10min, Cooling::kCooled, {5s, 10s, 15s}, 15s},
      // The last question comes at the bound, not a few seconds past it.
      {"still hot at the bound", {Hot(), Hot(), Hot()}, 12s, Cooling::kStillHot, {5s, 10s, 12s}, 12s},
      {"asking fails", {client::Fails(client::FailureKind::kPrinterAbsent, "no printer")}, 10min,
       Cooling::kFailed, {5s}, 5s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SteppedClock clock;
    Printer printer{clock, c.answers, {}};
    std::vector<Duration> shown;
    const CoolingOutcome outcome = WaitToCool([&] { return printer.Ask(); }, c.bound,
                                              [&](Duration waited) { shown.push_back(waited); },
                                              clock.Clock());
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(printer.asked, c.asked);
    EXPECT_EQ(outcome.waited, c.waited);
    // The time waited is shown each second of the wait, from its start.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), 0s);
    for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_LE(shown[i] - shown[i - 1], 1s);
    EXPECT_LT(shown.back(), c.waited);
    if (c.result == Cooling::kCooled) {
      EXPECT_FALSE(outcome.last.overheated);
    }
    if (c.result == Cooling::kFailed) {
      EXPECT_EQ(outcome.failure->text, "no printer");
    }
  }
}

TEST(WaitToCoolTest, ABoundAlreadyPassedAsksNothing) {
  SteppedClock clock;
  Printer printer{clock, {}, {}};
  const CoolingOutcome outcome =
      WaitToCool([&] { return printer.Ask(); }, 0s, [](Duration) {}, clock.Clock());
  EXPECT_EQ(outcome.result, Cooling::kStillHot);
  EXPECT_TRUE(printer.asked.empty());
}

TEST(CoolWaitTest, ReadsSecondsMinutesAndHoursAndRefusesTheRest) {
  const struct {
    const char* text;
    std::optional<std::chrono::seconds> wait;
  } cases[] = {
      {"90", 90s},     {"90s", 90s},          {"10m", 600s},         {"10min", 600s},
      {"1h", 3600s},   {"0", 0s},             {"24h", 86400s},       {"25h", std::nullopt},
      {"", std::nullopt}, {"m", std::nullopt}, {"-5", std::nullopt}, {"5x", std::nullopt},
      {"1.5m", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCoolWait(c.text), c.wait) << '"' << c.text << '"';
}

TEST(CoolWaitTest, FormatsTheTimeWaitedAsAPersonSaysIt) {
  EXPECT_EQ(FormatWait(0s), "0 s");
  EXPECT_EQ(FormatWait(42900ms), "42 s");
  EXPECT_EQ(FormatWait(185s), "3 min 5 s");
  EXPECT_EQ(FormatWait(10min), "10 min");
}

}  // namespace
}  // namespace vorn::vornctl
