// SPDX-License-Identifier: Apache-2.0
// vornctl's messages: what a user is told to check, and the addresses it takes.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "client/failure.h"
#include "tools/vornctl/messages.h"

namespace vorn::vornctl {
namespace {

// The daemon's failure text as vornctl explains it.
std::string ExplainDaemonError(const std::string& message,
                               const std::optional<std::string>& address) {
  // The code stays "EFAIL" in each call, so the results of the tests below depend only on the
  // message text and the address.
  return client::ExplainFailure({client::KindOfDaemonError("EFAIL", message), message}, address);
}

TEST(ExplainDaemonError, TurnsAScanThatFoundNothingIntoAQuestion) {
  const std::string kNoPrinter =
      "no MXW01 printer answered within 10 s \u2014 is it switched on and in range?";
  EXPECT_EQ(ExplainDaemonError("scan error: context deadline exceeded", std::nullopt), kNoPrinter);
  // The "print failed: " prefix must not hide the scan timeout: both forms give the same question.
  EXPECT_EQ(ExplainDaemonError("print failed: scan error: context deadline exceeded", std::nullopt),
            kNoPrinter);
  EXPECT_EQ(ExplainDaemonError("scan error: context deadline exceeded", "C0:00:00:00:01:02"),
            "no MXW01 printer at C0:00:00:00:01:02 answered within 10 s \u2014 is it switched on "
            "and in range?");
  // Each of these lacks part of the pattern: a deadline without "scan error", a scan error with
  // another cause, an unrelated timeout, and no text. They must come back unchanged.
  for (const char* kept : {"context deadline exceeded", "scan error: device busy",
                           "timeout waiting for notification 0xAB", ""}) {
    EXPECT_EQ(ExplainDaemonError(kept, std::nullopt), kept);
  }
}

TEST(IsBluetoothAddress, TakesSixHexPairsAndNothingElse) {
  for (const char* good : {"C0:00:00:00:01:02", "aa:bb:cc:dd:ee:ff", "00:00:00:00:00:00"}) {
    EXPECT_TRUE(IsBluetoothAddress(good)) << good;
  }
  // Several of these are 17 characters long, like a good address, so a length check alone would
  // not refuse them. The last two have a colon out of place and a leading space.
  for (const char* bad : {"", "C0:00:00:00:01", "C0:00:00:00:01:02:03", "C0-00-00-00-01-02",
                          "C0:00:00:00:01:0G", "C0:00:00:00:0102:", " C0:00:00:00:01:0"}) {
    EXPECT_FALSE(IsBluetoothAddress(bad)) << bad;
  }
}

}  // namespace
}  // namespace vorn::vornctl
