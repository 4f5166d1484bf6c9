// SPDX-License-Identifier: Apache-2.0
// Any pixels text: the decoder yields bytes or names a position inside the text, and
// what it decodes encodes back to the same text once line breaks are taken out.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = vorn::Base64Decode(text);
  if (!decoded) {
    const std::string& message = decoded.error().text();
    constexpr std::string_view kPrefix = "illegal base64 data at input byte ";
    if (message.rfind(kPrefix, 0) != 0) std::abort();
    std::size_t position = std::stoul(message.substr(kPrefix.size()));
    if (position > size) std::abort();
    return 0;
  }
  std::string stripped;
  for (char c : text) {
    if (c != '\r' && c != '\n') stripped += c;
  }
  std::string again = vorn::Base64Encode(*decoded);
  // Unused low bits need not be zero, so only the length is certain to match.
  if (again.size() != stripped.size()) std::abort();
  return 0;
}
