#include "ipc/protocol.h"

namespace vorn::ipc {

vorn::Result<Value> DecodeValue(std::string_view) { return vorn::Fail("unexpected end of JSON input"); }
vorn::Result<Request> DecodeRequestLine(std::string_view) {
  return vorn::Fail("unexpected end of JSON input");
}

}  // namespace vorn::ipc
