// SPDX-License-Identifier: Apache-2.0
#include "att/error_codes.h"

#include <array>
#include <cstdio>

namespace vorn::att {
namespace {

// Turns an ATT error code into text in two steps: codes 0x00 to 0x11 index this table directly, so
// entry order is the code itself, and higher codes are sorted by range in ErrorText.
constexpr std::array<const char*, 0x12> kNamed{
    "success",
    "invalid handle",
    "read not permitted",
    "write not permitted",
    "invalid PDU",
    "insufficient authentication",
    "request not supported",
    "invalid offset",
    "insufficient authorization",
    "prepare queue full",
    "attribute not found",
    "attribute not long",
    "insufficient encryption key size",
    "invalid attribute value length",
    "unlikely error",
    "insufficient encryption",
    "unsupported group type",
    "insufficient resources",
};

std::string WithCode(const char* phrase, std::uint8_t code) {
  // The longest phrase passed in has 22 characters; with the 7 of " (0x85)" and the terminator it
  // needs 30 bytes.
  char text[48];
  std::snprintf(text, sizeof text, "%s (0x%02X)", phrase, code);
  return text;
}

}  // namespace

std::string ErrorText(std::uint8_t code) {
  if (code < kNamed.size()) return kNamed[code];
  if (code >= 0x80 && code <= 0x9F) return WithCode("application error code", code);
  if (code >= 0xE0) return "profile or service error";
  // Left for here are 0x12 to 0x7F and 0xA0 to 0xDF.
  return WithCode("reserved error code", code);
}

}  // namespace vorn::att
