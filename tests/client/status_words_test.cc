// SPDX-License-Identifier: Apache-2.0
// The printer's status in words, and what it means for a print.

#include "client/status_words.h"

#include <gtest/gtest.h>

#include "ipc/protocol.h"

namespace vorn::client {
namespace {

// The boolean "ok" decides whether there is a refusal; the state only chooses the words. "Unknown"
// shows this, as it appears with both values and is refused only when "ok" is false.
TEST(DescribeStatus, SpellsTheStateOutAndRefusesOnlyErrors) {
  struct Case {
    const char* status;
    const char* words;
    const char* refusal;  // nullptr: prints
    const char* warning;
  };
  // The low battery warning starts strictly below 20, and its figure is cut, not rounded: 19.5
  // warns with 19%, 20 doesn't warn. A refusal leaves the warning out, as for the overheated
  // printer at 5. If "ok" is missing or not a boolean, the value isn't taken as a status and the
  // words stay empty.
  const Case cases[] = {
      {R"({"ok":true,"state":"Standby","battery":80})", "ready", nullptr, nullptr},
      {R"({"ok":true,"state":"Printing","battery":80})", "busy printing", nullptr, nullptr},
      {R"({"ok":true,"state":"Ejecting paper","battery":80})", "ejecting paper", nullptr, nullptr},
      {R"({"ok":true,"state":"Unknown","battery":80})", "in a state it does not name (Unknown)",
       nullptr, nullptr},
      {R"({"ok":true,"state":"Standby","battery":19.5})", "ready", nullptr,
       "the printer's battery is low (19%)"},
      {R"({"ok":true,"state":"Standby","battery":20})", "ready", nullptr, nullptr},
      {R"({"ok":false,"state":"No paper","battery":80})", "out of paper",
       "the printer is out of paper", nullptr},
      {R"({"ok":false,"state":"Overheated","battery":5})", "overheated",
       "the printer is overheated; let it cool down", nullptr},
      {R"({"ok":false,"state":"Low battery","battery":2})", "battery too low to print",
       "the printer's battery is too low to print; charge it", nullptr},
      {R"({"ok":false,"state":"Unknown"})", "in an error it does not name (Unknown)",
       "the printer reports an error it does not name (Unknown)", nullptr},
      {R"({"printed":true})", "", nullptr, nullptr},
      {R"({"ok":"no","state":"No paper"})", "", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const StatusWords condition = DescribeStatus(ipc::DecodeValue(c.status).value());
    EXPECT_EQ(condition.words, c.words);
    // Absent is mapped to "(none)" on both sides, so an absent text differs from an empty one and
    // a mismatch prints readably.
    EXPECT_EQ(condition.refusal.value_or("(none)"), c.refusal ? c.refusal : "(none)");
    EXPECT_EQ(condition.warning.value_or("(none)"), c.warning ? c.warning : "(none)");
  }
}

}  // namespace
}  // namespace vorn::client
