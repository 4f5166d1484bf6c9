// SPDX-License-Identifier: Apache-2.0
#pragma once
// Matching of member names to record fields: exact first, else equal under Unicode
// simple case folding.
//
// Threading: pure functions.

#include <string_view>

namespace vorn::ipc {

// Whether `key` (valid UTF-8) equals `field` (lower-case ASCII letters) under simple
// case folding.
bool EqualFoldToAsciiField(std::string_view key, std::string_view field);

}  // namespace vorn::ipc
