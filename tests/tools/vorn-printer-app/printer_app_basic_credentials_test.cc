// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tools/vorn-printer-app/basic_credentials.h"

namespace vorn::printer_app {
namespace {

TEST(BasicCredentials, ReadsTheUserAndThePasswordUpToTheFirstColon) {
  struct Case {
    const char* field;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"Basic YWRtaW46c2VjcmV0", "admin", "secret"},                // admin:secret
      {"basic  YWRtaW46c2VjcmV0  ", "admin", "secret"},             // any case, spaces
      {"BASIC\tYWRtaW46c2VjcmV0", "admin", "secret"},
      {"Basic YWRtaW46YTpiOmM=", "admin", "a:b:c"},                 // colons in the password
      {"Basic YWRtaW46", "admin", ""},                              // empty password: PAM says no
      {"Basic w6lsaXNlOnDDpHNz", "\xc3\xa9lise", "p\xc3\xa4ss"},    // UTF-8, as browsers send
  };
  for (const Case& c : cases) {
    const std::optional<BasicCredentials> credentials = ParseBasicCredentials(c.field);
    ASSERT_TRUE(credentials) << c.field;
    EXPECT_EQ(credentials->user, c.user) << c.field;
    EXPECT_EQ(credentials->password, c.password) << c.field;
  }
}

TEST(BasicCredentials, RefusesOtherSchemesAndDamagedValues) {
  const char* const fields[] = {
      "",
      "Basic",
      "Basic ",
      "Bearer YWRtaW46c2VjcmV0",
      "BasicYWRtaW46c2VjcmV0",      // no space after the scheme
      "Basic YWRtaW4=",             // "admin": no colon
      "Basic OnNlY3JldA==",         // ":secret": no user
      "Basic YWRtaW46c2VjcmV0!",    // not base64
      "Basic YWRtaW46c2VjcmV0X",    // a lone sixth of a byte left over
      "Basic YWQAbWluOnNlY3JldA==", // "ad\0min:secret": PAM would read "ad"
  };
  for (const char* field : fields) EXPECT_FALSE(ParseBasicCredentials(field)) << field;
}

}  // namespace
}  // namespace vorn::printer_app
