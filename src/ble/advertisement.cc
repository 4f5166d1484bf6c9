// SPDX-License-Identifier: Apache-2.0
#include "ble/advertisement.h"

#include <optional>

namespace vorn::ble {
namespace {

constexpr std::uint8_t kShortenedLocalName = 0x08;
constexpr std::uint8_t kCompleteLocalName = 0x09;

// Walks the AD structures (Core Specification Supplement, Part A, 1): a length byte (0
// ends the data), the type, length - 1 data bytes. A structure that runs past the end
// ends the data too.
void FindNames(ByteView data, std::optional<std::string>& shortened,
               std::optional<std::string>& complete) {
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t length = data[pos];
    if (length == 0 || pos + 1 + length > data.size()) return;
    std::uint8_t type = data[pos + 1];
    std::string value(reinterpret_cast<const char*>(data.data() + pos + 2), length - 1);
    if (type == kShortenedLocalName && !shortened) shortened = std::move(value);
    if (type == kCompleteLocalName && !complete) complete = std::move(value);
    pos += 1 + length;
  }
}

}  // namespace

std::string Advertisement::LocalName() const {
  std::optional<std::string> shortened, complete;
  FindNames(advertising_data, shortened, complete);
  FindNames(scan_response, shortened, complete);
  if (shortened) return *shortened;
  if (complete) return *complete;
  return {};
}

}  // namespace vorn::ble
