// SPDX-License-Identifier: Apache-2.0
// Any MQTT payload, on each of the bridge's request topics (the input's first byte picks
// the topic): the bridge reads it without crashing into a request it can convert or a
// refusal with a reason, and what it accepts holds what the conversion relies on.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ipc/utf8.h"
#include "tools/vorn-mqtt/request.h"

namespace {

using vorn::mqtt::PrintItem;
using vorn::mqtt::RequestKind;

// The input's first byte indexes this table, so reordering or adding entries changes which topic
// an existing input exercises.
constexpr RequestKind kKinds[] = {RequestKind::kText, RequestKind::kMarkup, RequestKind::kImage,
                                  RequestKind::kJson, RequestKind::kEject, RequestKind::kRetract};

// Steps through the text one sequence at a time. A zero length must end the walk, because adding
// it to the position would loop forever. Empty text passes, so callers that need content check for
// it separately.
bool IsUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t at = 0; at < text.size();) {
    const auto sequence = vorn::ipc::DecodeUtf8(bytes + at, text.size() - at);
    if (sequence.length == 0) return false;
    at += sequence.length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The remainder keeps the index inside the table: with six kinds, a first byte of 8 gives 8 % 6
  // = 2, kImage.
  const RequestKind kind = kKinds[data[0] % std::size(kKinds)];
  const std::string_view payload(reinterpret_cast<const char*>(data) + 1, size - 1);
  vorn::mqtt::RequestLimits limits;
  limits.max_payload_bytes = 4096;
  auto request = vorn::mqtt::ParseRequest(kind, payload, limits);
  if (!request) {
    if (request.error().reason.empty()) std::abort();
    return 0;
  }
  // The limit is inclusive: a payload of 4096 bytes may be accepted, but accepting 4097 aborts.
  if (request->kind != kind || payload.size() > limits.max_payload_bytes) std::abort();
  if (const auto* motion = std::get_if<vorn::mqtt::MotionRequest>(&request->what)) {
    if (kind != RequestKind::kEject && kind != RequestKind::kRetract) std::abort();
    if (motion->lines < 0 || motion->lines > 65535) std::abort();
    return 0;
  }
  // Anything that was not a motion must hold a print here; std::get throws on another alternative,
  // which also ends the run as a failure.
  const auto& print = std::get<vorn::mqtt::PrintRequest>(request->what);
  if (print.items.empty()) std::abort();
  for (const PrintItem& item : print.items) {
    switch (item.kind) {
      case PrintItem::Kind::kText:
      case PrintItem::Kind::kMarkup:
        // The search gives npos for empty content as well as for content of nothing but
        // whitespace, so both abort.
        if (!IsUtf8(item.content) || item.content.find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
          std::abort();
        }
        break;
      case PrintItem::Kind::kImage:
        if (!vorn::mqtt::PictureKind(item.content)) std::abort();
        break;
      case PrintItem::Kind::kQrCode:
        if (item.content.empty() || item.content.size() > vorn::mqtt::kMaxQrBytes) std::abort();
        break;
    }
  }
  const auto& style = print.style;
  // An unset option passes, and both ends of each range are allowed.
  if ((style.size && (*style.size < 4 || *style.size > 1000)) ||
      (style.intensity && (*style.intensity < 0 || *style.intensity > 100)) ||
      (style.feed && (*style.feed < 0 || *style.feed > 65535))) {
    std::abort();
  }
  return 0;
}
