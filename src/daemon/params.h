#pragma once
// The lenient readers of request parameters: a missing key or a value of another kind
// reads as empty text or 0, never as an error.
//
// Threading: pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "ipc/value.h"

namespace vorn::daemon {

// The value under `key` if it is a JSON string, else empty text.
std::string getString(const ipc::Object& params, std::string_view key);

// The value under `key` if it is a JSON number, truncated toward zero (2.9 gives 2,
// -2.9 gives -2); beyond the signed 64-bit range the nearest end of it, NaN 0. Every
// other kind (a string of digits included) gives 0.
std::int64_t getInt(const ipc::Object& params, std::string_view key);

}  // namespace vorn::daemon
