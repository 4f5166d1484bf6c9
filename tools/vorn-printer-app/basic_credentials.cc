// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-printer-app/basic_credentials.h"

#include <cstdint>

namespace vorn::printer_app {
namespace {

// Turns an Authorization field into a user name and password, or into nothing at the first thing
// that does not fit. ParseBasicCredentials matches the scheme without regard to case, trims
// blanks, has DecodeBase64 turn the rest into bytes through Base64Value, and splits those at a
// colon.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64 with its padding optional; nothing on any other character.
std::optional<std::string> DecodeBase64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int value = Base64Value(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      // Takes the oldest 8 pending bits; the mask drops bits already written. For "TWE=", 19 and
      // 22 make 1238 with 12 bits pending, and 1238 >> 4 is 77, "M"; the next character yields "a"
      // and leaves 2 bits.
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  // One character left over carries fewer than 8 bits: not a whole byte.
  if (count >= 6) return std::nullopt;
  return out;
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<BasicCredentials> ParseBasicCredentials(std::string_view field) {
  constexpr std::string_view kScheme = "basic";
  if (field.size() <= kScheme.size() || !IsSpace(field[kScheme.size()])) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = field[i];
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != kScheme[i]) return std::nullopt;
  }
  field.remove_prefix(kScheme.size());
  while (!field.empty() && IsSpace(field.front())) field.remove_prefix(1);
  while (!field.empty() && IsSpace(field.back())) field.remove_suffix(1);
  const std::optional<std::string> decoded = DecodeBase64(field);
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  // The first colon splits, so "ann:a:b" gives user "ann" and password "a:b"; the password may be
  // empty, the user name may not.
  const std::size_t colon = decoded->find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

}  // namespace vorn::printer_app
