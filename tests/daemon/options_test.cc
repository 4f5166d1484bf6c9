// SPDX-License-Identifier: Apache-2.0
#include "daemon/options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace vorn::daemon {
namespace {

// Runs ParseOptions over tables of argument lists, and compares UsageText with the full help text.
// The first table covers the flag syntax with the two string options; the second covers the
// numeric and duration bounds and their error texts. In both, a row fixes the outcome as well as
// the values, and the parsed options are compared only when the daemon would run. A new option or
// changed default needs its rows and the help text changed together.
struct ParseCase {
  const char* name;
  std::vector<std::string_view> args;
  ParseOutcome outcome;
  std::string socket;
  std::string group;
  std::string error;
};

// GoogleTest finds this by argument type and prints the row's name in place of its raw bytes.
// These cases are numbered in the test list, so the name is what identifies a failing row.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class ParseOptionsTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseOptionsTest, ReadsOptionsLikeTheClassicFlagSyntax) {
  const ParseCase& c = GetParam();
  ParsedOptions parsed = ParseOptions(c.args);
  EXPECT_EQ(parsed.outcome, c.outcome);
  EXPECT_EQ(parsed.error, c.error);
  // After help or an error the options are not compared, so the empty socket and group in those
  // rows state no expectation.
  if (c.outcome == ParseOutcome::kRun) {
    EXPECT_EQ(parsed.options.socket, c.socket);
    EXPECT_EQ(parsed.options.group, c.group);
  }
}

// An option takes the next argument as it stands, so "-socket -group" sets the socket to "-group".
// Parsing stops without an error at the first plain argument, at "-" and after "--": in "-group a
// plain -socket /s" the group is "a" and the socket keeps its default. Error texts show the name
// with one dash however many were typed, except for bad syntax, which quotes the argument whole.
const ParseCase kParseCases[] = {
    {"Defaults", {}, ParseOutcome::kRun, "", "vorn", ""},
    {"SeparateValue", {"-socket", "/s", "-group", "lp"}, ParseOutcome::kRun, "/s", "lp", ""},
    {"EqualsValue", {"-socket=/s", "--group=lp"}, ParseOutcome::kRun, "/s", "lp", ""},
    {"TwoDashes", {"--socket", "/s"}, ParseOutcome::kRun, "/s", "vorn", ""},
    {"ValueThatLooksLikeAnOption", {"-socket", "-group"}, ParseOutcome::kRun, "-group", "vorn", ""},
    {"EmptyValueMeansAutomatic", {"-socket="}, ParseOutcome::kRun, "", "vorn", ""},
    {"ValueKeepsLaterEquals", {"-socket=a=b"}, ParseOutcome::kRun, "a=b", "vorn", ""},
    {"LaterValueWins", {"-group", "a", "-group", "b"}, ParseOutcome::kRun, "", "b", ""},
    {"StopsAtPlainArgument", {"-group", "a", "plain", "-socket", "/s"}, ParseOutcome::kRun, "",
     "a", ""},
    {"StopsAtLoneDash", {"-", "-nosuch"}, ParseOutcome::kRun, "", "vorn", ""},
    {"StopsAfterDoubleDash", {"--", "-nosuch"}, ParseOutcome::kRun, "", "vorn", ""},
    {"ShortHelp", {"-h"}, ParseOutcome::kHelp, "", "", ""},
    {"LongHelpTwoDashes", {"--help"}, ParseOutcome::kHelp, "", "", ""},
    {"HelpAfterOptions", {"-socket", "/s", "-help"}, ParseOutcome::kHelp, "", "", ""},
    {"Undefined", {"-nosuch"}, ParseOutcome::kBadOption, "", "", "flag provided but not defined: -nosuch"},
    {"UndefinedWithValue", {"--x=1"}, ParseOutcome::kBadOption, "", "", "flag provided but not defined: -x"},
    {"CaseMatters", {"-Socket", "/s"}, ParseOutcome::kBadOption, "", "",
     "flag provided but not defined: -Socket"},
    {"MissingValue", {"-group"}, ParseOutcome::kBadOption, "", "", "flag needs an argument: -group"},
    {"MissingValueTwoDashes", {"--socket"}, ParseOutcome::kBadOption, "", "",
     "flag needs an argument: -socket"},
    {"ThreeDashes", {"---socket", "/s"}, ParseOutcome::kBadOption, "", "", "bad flag syntax: ---socket"},
    {"NameStartsWithEquals", {"-=x"}, ParseOutcome::kBadOption, "", "", "bad flag syntax: -=x"},
    {"BadOptionAfterGoodOne", {"-group", "a", "-zzz"}, ParseOutcome::kBadOption, "", "",
     "flag provided but not defined: -zzz"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParseOptionsTest, testing::ValuesIn(kParseCases));

// A row with an error text leaves its three bounds at zero, and the test returns before it would
// read them.
struct BoundCase {
  const char* name;
  std::vector<std::string_view> args;
  std::size_t max_connections;
  std::chrono::milliseconds line_timeout;
  std::size_t max_queued_bytes;
  std::string error;
};

void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.name; }

class BoundOptionsTest : public testing::TestWithParam<BoundCase> {};

TEST_P(BoundOptionsTest, ReadsEachBoundOrSaysWhyNot) {
  const BoundCase& c = GetParam();
  ParsedOptions parsed = ParseOptions(c.args);
  EXPECT_EQ(parsed.error, c.error);
  if (!c.error.empty()) {
    EXPECT_EQ(parsed.outcome, ParseOutcome::kBadOption);
    return;
  }
  // Stops here on a wrong outcome, since the bounds mean something only for a run.
  ASSERT_EQ(parsed.outcome, ParseOutcome::kRun);
  EXPECT_EQ(parsed.options.max_connections, c.max_connections);
  EXPECT_EQ(parsed.options.line_timeout, c.line_timeout);
  EXPECT_EQ(parsed.options.max_queued_bytes, c.max_queued_bytes);
}

using std::chrono::milliseconds;
// The option counts MiB but the parsed field counts bytes, so "2" must arrive as 2097152.
constexpr std::size_t kMiB = 1 << 20;

// Zero parses as a number and then fails the minimum, so it gets a different text from "-3" or
// "many", which fail to parse. The number of 23 digits is well formed but too large, and says so.
// A duration needs a whole number and a unit: "2m" gives 120000 ms, while "10" and "1.5s" are
// refused.
const BoundCase kBoundCases[] = {
    {"Defaults", {}, 1024, milliseconds(10000), 64 * kMiB, ""},
    {"EachSet", {"-max-connections", "5", "-line-timeout=1500ms", "--max-queued-mib", "2"}, 5,
     milliseconds(1500), 2 * kMiB, ""},
    {"DurationUnits", {"-line-timeout", "2m"}, 1024, milliseconds(120000), 64 * kMiB, ""},
    {"HoursToo", {"-line-timeout", "1h"}, 1024, milliseconds(3600000), 64 * kMiB, ""},
    {"ZeroConnections", {"-max-connections", "0"}, 0, {}, 0,
     "invalid value \"0\" for flag -max-connections: must be at least 1"},
    {"NegativeConnections", {"-max-connections=-3"}, 0, {}, 0,
     "invalid value \"-3\" for flag -max-connections: parse error"},
    {"ConnectionsNotANumber", {"-max-connections", "many"}, 0, {}, 0,
     "invalid value \"many\" for flag -max-connections: parse error"},
    {"ConnectionsOutOfRange", {"-max-connections", "99999999999999999999999"}, 0, {}, 0,
     "invalid value \"99999999999999999999999\" for flag -max-connections: value out of range"},
    {"DurationWithoutUnit", {"-line-timeout", "10"}, 0, {}, 0,
     "invalid value \"10\" for flag -line-timeout: parse error (a whole number and ms, s, m or "
     "h, as in 10s)"},
    {"DurationZero", {"-line-timeout", "0s"}, 0, {}, 0,
     "invalid value \"0s\" for flag -line-timeout: must be at least 1ms"},
    {"DurationFraction", {"-line-timeout", "1.5s"}, 0, {}, 0,
     "invalid value \"1.5s\" for flag -line-timeout: parse error (a whole number and ms, s, m or "
     "h, as in 10s)"},
    {"QueuedZero", {"-max-queued-mib", "0"}, 0, {}, 0,
     "invalid value \"0\" for flag -max-queued-mib: must be at least 1"},
};

// The row's name becomes part of the test's name, so names here must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BoundOptionsTest, testing::ValuesIn(kBoundCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UsageTextTest, ListsOptionsInNameOrderWithTheirTypesAndDefaults) {
  // The program path is printed as given. A string default is quoted while numbers and durations
  // are bare, and the socket's default is put in words because its value is empty. The tabs and
  // spaces count, since the text is compared exactly.
  EXPECT_EQ(UsageText("/usr/sbin/vornd"),
            "Usage of /usr/sbin/vornd:\n"
            "  -group string\n"
            "    \tGroup name to own the socket (default \"vorn\")\n"
            "  -line-timeout duration\n"
            "    \tLongest a request line may stay unfinished before its connection is closed "
            "(default 10s)\n"
            "  -max-connections int\n"
            "    \tMost client connections served at once; connections over it are closed at once "
            "(default 1024)\n"
            "  -max-queued-mib int\n"
            "    \tMost memory in MiB that requests waiting for the printer may hold; over it a "
            "printer request fails with \"daemon busy\" (default 64)\n"
            "  -socket string\n"
            "    \tUnix socket path (default: auto-detect)\n");
}

}  // namespace
}  // namespace vorn::daemon
