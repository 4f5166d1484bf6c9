// SPDX-License-Identifier: Apache-2.0
#include "att/opcodes.h"

#include <array>

namespace vorn::att {
namespace {

// Classifies opcodes and finds the response a request expects, both from one table of pairs, so a
// request added there is known to KindOf and ResponseTo alike. Opcodes outside the pairs are
// settled by the switch in KindOf or, failing that, by the command flag.
struct Pair {
  std::uint8_t request;
  std::uint8_t response;
};

constexpr std::array<Pair, 12> kPairs{{
    {op::kExchangeMtuRequest, op::kExchangeMtuResponse},
    {op::kFindInformationRequest, op::kFindInformationResponse},
    {op::kFindByTypeValueRequest, op::kFindByTypeValueResponse},
    {op::kReadByTypeRequest, op::kReadByTypeResponse},
    {op::kReadRequest, op::kReadResponse},
    {op::kReadBlobRequest, op::kReadBlobResponse},
    {op::kReadMultipleRequest, op::kReadMultipleResponse},
    {op::kReadByGroupTypeRequest, op::kReadByGroupTypeResponse},
    {op::kWriteRequest, op::kWriteResponse},
    {op::kPrepareWriteRequest, op::kPrepareWriteResponse},
    {op::kExecuteWriteRequest, op::kExecuteWriteResponse},
    {op::kReadMultipleVariableRequest, op::kReadMultipleVariableResponse},
}};

constexpr std::uint8_t kCommandFlag = 0x40;

}  // namespace

Kind KindOf(std::uint8_t opcode) {
  // These opcodes have no pair and lack the command flag, so without this switch 0x1B, for one,
  // would fall through to the end and count as a request.
  switch (opcode) {
    case op::kErrorResponse:
      return Kind::kResponse;
    case op::kHandleValueNotification:
    case op::kMultipleHandleValueNotification:
      return Kind::kNotification;
    case op::kHandleValueIndication:
      return Kind::kIndication;
    case op::kHandleValueConfirmation:
      return Kind::kConfirmation;
    default:
      break;
  }
  for (const Pair& pair : kPairs) {
    if (pair.request == opcode) return Kind::kRequest;
    if (pair.response == opcode) return Kind::kResponse;
  }
  // 0x52 and 0xD2 both have bit 6 set and become commands; an unlisted 0x14 does not and is taken
  // as a request.
  if (opcode & kCommandFlag) return Kind::kCommand;
  return Kind::kRequest;
}

std::optional<std::uint8_t> ResponseTo(std::uint8_t request) {
  for (const Pair& pair : kPairs) {
    if (pair.request == request) return pair.response;
  }
  return std::nullopt;
}

}  // namespace vorn::att
