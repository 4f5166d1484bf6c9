#include "daemon/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

namespace vorn::daemon {
namespace {

TEST(LogTest, PrefixesLocalDateAndTimeWithLeadingZeros) {
  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 0;
  when.tm_mday = 5;
  when.tm_hour = 7;
  when.tm_min = 3;
  when.tm_sec = 9;
  EXPECT_EQ(FormatLogLine(when, "vornd listening on /s"), "2026/01/05 07:03:09 vornd listening on /s\n");
}

TEST(LogTest, WritesWholePrefixedLines) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  LogLine("first", fds[1]);
  LogLine("second", fds[1]);
  ::close(fds[1]);
  std::string got;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} first\n\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} second\n)");
  EXPECT_TRUE(std::regex_match(got, line)) << got;
}

}  // namespace
}  // namespace vorn::daemon
