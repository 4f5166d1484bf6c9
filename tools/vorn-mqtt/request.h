// SPDX-License-Identifier: Apache-2.0
#pragma once
// A message on a request topic read as what it asks: a print (text, markup, a picture,
// or a JSON object with several of them and vornctl's options) or a paper motion. Every
// fault of the payload is found here, before anything is converted or sent, and is
// answered with a refusal that a person can read: a payload over the size limit, text
// that is empty or not UTF-8, a picture of an unknown kind, JSON that does not parse,
// keys it does not know and values of the wrong type or out of range.
//
// Threading: pure functions; any thread.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ipc/value.h"
#include "tools/vorn-mqtt/topics.h"

namespace vorn::mqtt {

// One thing to print, in the order given.
struct PrintItem {
  enum class Kind { kText, kMarkup, kImage, kQrCode };
  Kind kind = Kind::kText;
  std::string content;  // the text, the markup, the picture's bytes, or the code's text
};

// vornctl's print options, as the request gave them; absent: vornctl's default.
struct PrintStyle {
  std::optional<int> size;
  std::optional<std::string> align;   // "left", "centre" (or "center"), "right"
  std::optional<std::string> font;
  std::optional<int> feed;
  std::optional<std::string> dither;  // "auto", "floyd-steinberg", ...
  std::optional<int> intensity;
  std::optional<std::string> mode;    // "1bpp" or "4bpp"
};

struct PrintRequest {
  std::vector<PrintItem> items;
  PrintStyle style;
};

struct MotionRequest {
  bool eject = true;
  int lines = 0;
};

struct Request {
  RequestKind kind = RequestKind::kText;
  std::optional<ipc::Value> id;  // the request's own id, echoed in its result
  std::variant<PrintRequest, MotionRequest> what;
};

struct Refusal {
  std::optional<ipc::Value> id;
  std::string reason;
};

struct RequestLimits {
  std::size_t max_payload_bytes = 4 * 1024 * 1024;
  int default_lines = 120;  // a motion with an empty payload
};

// The most bytes of text a QR code can hold (version 40 at the lowest error correction).
inline constexpr std::size_t kMaxQrBytes = 2953;

std::expected<Request, Refusal> ParseRequest(RequestKind kind, std::string_view payload,
                                             const RequestLimits& limits);

// "a PNG picture", ...; none when the bytes are not one of the four kinds taken.
std::optional<std::string_view> PictureKind(std::string_view bytes);

}  // namespace vorn::mqtt
