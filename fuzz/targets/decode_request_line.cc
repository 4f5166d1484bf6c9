// SPDX-License-Identifier: Apache-2.0
// Any line a client may send: the decoder either yields a request or one non-empty
// line of error text, and a decoded request encodes back into one line. The decoder that
// keeps only some params members agrees with the full one: the same refusals with the
// same text, the same id and method, and of params exactly the kept members (an array
// or object among them kept empty).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ipc/protocol.h"

namespace {

constexpr std::string_view kKept[] = {"a", "address", "b", "height", "pixels_b64"};

bool IsKept(std::string_view key) {
  for (std::string_view kept : kKept) {
    if (kept == key) return true;
  }
  return false;
}

void CheckPartialDecoderAgrees(std::string_view line,
                               const vorn::Result<vorn::ipc::Request>& full) {
  using vorn::ipc::Value;
  auto partial = vorn::ipc::DecodeRequestLine(line, kKept);
  if (full.has_value() != partial.has_value()) std::abort();
  if (!full) {
    if (full.error().text() != partial.error().text()) std::abort();
    return;
  }
  if (full->ID != partial->ID || full->Method != partial->Method) std::abort();
  if (full->Params.has_value() != partial->Params.has_value()) std::abort();
  if (!full->Params) return;
  vorn::ipc::Object expected;
  for (const auto& [key, member] : *full->Params) {
    if (!IsKept(key)) continue;
    if (member.is_array()) {
      expected.emplace(key, vorn::ipc::Array());
    } else if (member.is_object()) {
      expected.emplace(key, vorn::ipc::Object());
    } else {
      expected.emplace(key, member);
    }
  }
  if (!(Value(expected) == Value(*partial->Params))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto request = vorn::ipc::DecodeRequestLine(line);
  CheckPartialDecoderAgrees(line, request);
  if (!request) {
    const std::string& text = request.error().text();
    if (text.empty() || text.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  vorn::ipc::Response response;
  response.ID = request->ID;
  response.OK = true;
  if (request->Params) response.Result = vorn::ipc::Value(*request->Params);
  std::string encoded = vorn::ipc::EncodeResponse(response);
  if (encoded.empty() || encoded.back() != '\n' ||
      encoded.find('\n') != encoded.size() - 1) {
    std::abort();
  }
  return 0;
}
