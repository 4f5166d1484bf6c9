// Any line a client may send: the decoder either yields a request or one non-empty
// line of error text, and a decoded request encodes back into one line.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ipc/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto request = vorn::ipc::DecodeRequestLine(line);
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
