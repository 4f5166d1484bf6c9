// SPDX-License-Identifier: Apache-2.0
// Any notification value a printer may send, through every decoder.
#include <cstdint>

#include "mxw01/notification.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn::ByteView value(data, size);
  (void)vorn::mxw01::ParseNotification(value);
  (void)vorn::mxw01::DecodeStatusNotification(value);
  (void)vorn::mxw01::DecodeBatteryNotification(value);
  (void)vorn::mxw01::DecodePrintTypeNotification(value);
  (void)vorn::mxw01::DecodeVersionNotification(value);
  (void)vorn::mxw01::DecodeQueryCountNotification(value);
  return 0;
}
