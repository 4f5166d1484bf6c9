// SPDX-License-Identifier: Apache-2.0
#include "common/system_error.h"

#include <cctype>
#include <cstring>

namespace vorn {
namespace {

std::string LowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

std::string SystemErrorText(int error_number) { return LowerFirst(std::strerror(error_number)); }

std::string SystemErrorText(const std::error_code& error) { return LowerFirst(error.message()); }

}  // namespace vorn
