#include "hci/bring_up.h"

#include <string>

#include "hci/packets.h"

namespace vorn::hci {
namespace {

// Runs one command and refuses a non-zero status with the error's name.
asio::awaitable<Result<Bytes>> Checked(ControllerCore& core, std::uint16_t opcode, ByteView parameters,
                                       const char* what) {
  auto result = co_await core.Command(opcode, parameters);
  if (!result) co_return Fail(result.error().Wrap(what));
  if (result->status != kSuccess) co_return Fail(std::string(what) + ": " + HciErrorName(result->status));
  co_return std::move(result->parameters);
}

Bytes Mask(std::uint64_t mask) {
  ByteWriter out;
  out.U32(static_cast<std::uint32_t>(mask)).U32(static_cast<std::uint32_t>(mask >> 32));
  return out.Take();
}

}  // namespace

asio::awaitable<Result<void>> BringUp(ControllerCore& core) {
  if (auto r = co_await Checked(core, op::kReset, {}, "reset failed"); !r) co_return Fail(r.error());
  if (auto r = co_await Checked(core, op::kSetEventMask, Mask(kEventMask), "set event mask failed"); !r) {
    co_return Fail(r.error());
  }
  if (auto r = co_await Checked(core, op::kLeSetEventMask, Mask(kLeEventMask),
                                "LE set event mask failed");
      !r) {
    co_return Fail(r.error());
  }
  // An LE-only controller refuses this BR/EDR command, which is fine; silence is not.
  const Bytes le_host{0x01, 0x00};
  if (auto r = co_await core.Command(op::kWriteLeHostSupport, le_host); !r) {
    co_return Fail(r.error().Wrap("write LE host support failed"));
  }

  auto le_buffers = co_await Checked(core, op::kLeReadBufferSize, {}, "LE read buffer size failed");
  if (!le_buffers) co_return Fail(le_buffers.error());
  ByteReader le(*le_buffers);
  le.U8();
  std::uint16_t length = le.U16().value_or(0);
  std::uint16_t count = le.U8().value_or(0);
  if (length == 0 || count == 0) {
    // The controller shares its BR/EDR buffers with LE (7.8.2).
    auto buffers = co_await Checked(core, op::kReadBufferSize, {}, "read buffer size failed");
    if (!buffers) co_return Fail(buffers.error());
    ByteReader shared(*buffers);
    shared.U8();
    length = shared.U16().value_or(0);
    shared.U8();
    count = shared.U16().value_or(0);
  }
  if (length == 0 || count == 0) co_return Fail("controller reports no ACL buffers");
  core.SetAclBuffers(length, count);

  if (auto r = co_await Checked(core, op::kLeSetScanParameters, ScanParametersBytes({}),
                                "LE set scan parameters failed");
      !r) {
    co_return Fail(r.error());
  }
  co_return Result<void>{};
}

}  // namespace vorn::hci
