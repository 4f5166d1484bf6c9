// SPDX-License-Identifier: Apache-2.0
#pragma once
// The readers of request parameters. getString and getInt are lenient: a missing key or
// a value of another kind reads as empty text or 0, never as an error. getFlag reads an
// optional switch strictly, so that a mistyped one is refused rather than ignored.
//
// Threading: pure functions; any thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "ipc/value.h"

namespace vorn::methods {

// Every key of params that a method reads. The daemon's decoder builds only these
// members (the others are checked and dropped, so that a request costs memory for what
// is read and not for what it carries): a method that reads a new key must add it here
// (the test DaemonParams.EveryKeyAMethodReadsIsKeptByTheDecoder checks the readers).
inline constexpr std::array<std::string_view, 7> kParamKeys = {
    "address", "height", "intensity", "lines", "mode", "pixels_b64", "wait"};

// The refusal of the parameter `key`: "invalid height", its cause an invalid request.
Error Invalid(std::string_view key);

// The value under `key` if it is a JSON string, else empty text.
std::string getString(const ipc::Object& params, std::string_view key);

// The value under `key` if it is a JSON number, truncated toward zero (2.9 gives 2,
// -2.9 gives -2); beyond the signed 64-bit range the nearest end of it, NaN 0. Every
// other kind (a string of digits included) gives 0.
std::int64_t getInt(const ipc::Object& params, std::string_view key);

// The value under `key` if it is true or false, false when the key is absent; any
// other kind (null, 1, "true" included) is the error "invalid <key>".
Result<bool> getFlag(const ipc::Object& params, std::string_view key);

}  // namespace vorn::methods
