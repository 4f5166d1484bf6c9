// SPDX-License-Identifier: Apache-2.0
#pragma once
// Standard base64 (RFC 4648, section 4: the alphabet A-Z a-z 0-9 + /, "=" padding).
//
// The decoder takes what clients send as raster text: padding is required, carriage
// returns and line feeds anywhere are skipped, and the unused low bits of the last
// data character need not be zero. Any other fault names the position, counted from 0,
// of the first offending character: "illegal base64 data at input byte N". A text that
// ends inside a group of four names the group's first character; a missing second "="
// names the end of the text.
//
// Threading: pure functions; any thread.

#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/error.h"

namespace vorn {

std::string Base64Encode(ByteView data);
Result<Bytes> Base64Decode(std::string_view text);

}  // namespace vorn
