// SPDX-License-Identifier: Apache-2.0
#pragma once
// The user name and password of an HTTP "Authorization: Basic" field (RFC 7617).
//
// Threading: pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace vorn::printer_app {

struct BasicCredentials {
  std::string user;
  std::string password;
};

// The credentials in `field` (the Authorization field's value, "Basic " and base64 of
// "user:password"), or nothing when it is another scheme, not base64, has no colon or
// an empty user name, or holds a NUL (which PAM would cut the name or password at).
std::optional<BasicCredentials> ParseBasicCredentials(std::string_view field);

}  // namespace vorn::printer_app
