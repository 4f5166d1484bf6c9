#include "daemon/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorn::daemon {
namespace {

struct ParseCase {
  const char* name;
  std::vector<std::string_view> args;
  ParseOutcome outcome;
  std::string socket;
  std::string group;
  std::string error;
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class ParseOptionsTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseOptionsTest, ReadsOptionsLikeTheClassicFlagSyntax) {
  const ParseCase& c = GetParam();
  ParsedOptions parsed = ParseOptions(c.args);
  EXPECT_EQ(parsed.outcome, c.outcome);
  EXPECT_EQ(parsed.error, c.error);
  if (c.outcome == ParseOutcome::kRun) {
    EXPECT_EQ(parsed.options.socket, c.socket);
    EXPECT_EQ(parsed.options.group, c.group);
  }
}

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

TEST(UsageTextTest, ListsOptionsInNameOrderWithTheGroupDefaultQuoted) {
  EXPECT_EQ(UsageText("/usr/sbin/vornd"),
            "Usage of /usr/sbin/vornd:\n"
            "  -group string\n"
            "    \tGroup name to own the socket (default \"vorn\")\n"
            "  -socket string\n"
            "    \tUnix socket path (default: auto-detect)\n");
}

}  // namespace
}  // namespace vorn::daemon
