// SPDX-License-Identifier: Apache-2.0
#pragma once
// The phrases by which the daemon's failure texts say their cause. The protocol carries
// only a code and a text, so these are its contract: the daemon's code builds its
// texts from them (with the cause beside, in the Error), and the client library reads
// a cause back from them (client/failure), the one place a client does. A rewording
// here changes both sides at once.
//
// Threading: constants.

#include <string_view>

namespace vorn::phrases {

// Cause::kPrinterAbsent: the scan ended without the printer ("printer not found"), or
// its limit passed first ("scan error: context deadline exceeded").
inline constexpr std::string_view kPrinterNotFound = "printer not found";
inline constexpr std::string_view kScanError = "scan error";
inline constexpr std::string_view kScanTimedOut = "scan error: context deadline exceeded";

// Cause::kLinkLost: "link lost: remote user terminated connection", say.
inline constexpr std::string_view kLinkLost = "link lost";

// Cause::kNotConfirmed: "print not confirmed: ..." after the raster went out.
inline constexpr std::string_view kNotConfirmed = "print not confirmed";

// Cause::kRefused: the daemon holds too many requests to queue another.
inline constexpr std::string_view kBusy = "daemon busy";

// Cause::kInvalidRequest: a parameter the daemon refuses ("invalid height"), a raster
// shorter than its height says, pixels that are not base64.
inline constexpr std::string_view kInvalid = "invalid";
inline constexpr std::string_view kPixelsTooShort = "pixels too short";
inline constexpr std::string_view kDecodePixels = "decode pixels";

}  // namespace vorn::phrases
