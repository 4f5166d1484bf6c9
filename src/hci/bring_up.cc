// SPDX-License-Identifier: Apache-2.0
#include "hci/bring_up.h"

#include <string>

#include "hci/packets.h"

namespace vorn::hci {
namespace {

// Readies a controller for LE use with a fixed run of HCI commands, stopping at the first failure.
// BringUp resets it and sets the event masks, enables LE host support, learns the ACL buffer sizes
// and sets the scan parameters. All but the LE host support command go through CheckedCommand,
// which names the failed step in its error. Mask writes a 64-bit mask as two 32-bit words, low
// half first.
Bytes Mask(std::uint64_t mask) {
  ByteWriter out;
  out.U32(static_cast<std::uint32_t>(mask)).U32(static_cast<std::uint32_t>(mask >> 32));
  return out.Take();
}

}  // namespace

asio::awaitable<Result<Bytes>> CheckedCommand(ControllerCore& core, std::uint16_t opcode,
                                              ByteView parameters, const char* what) {
  auto result = co_await core.Command(opcode, parameters);
  // A command fails in two ways: no result at all, or a result whose status is not success. Both
  // come back as an error that carries the step's name.
  if (!result) co_return Fail(result.error().Wrap(what));
  if (result->status != kSuccess) co_return Fail(std::string(what) + ": " + HciErrorName(result->status));
  co_return std::move(result->parameters);
}

asio::awaitable<Result<void>> ResetWithEventMasks(ControllerCore& core, std::uint64_t event_mask,
                                                  std::uint64_t le_event_mask) {
  // The reset comes first because it returns the event masks to their defaults and would undo
  // masks set earlier.
  if (auto r = co_await CheckedCommand(core, op::kReset, {}, "reset failed"); !r) co_return Fail(r.error());
  const Bytes mask = Mask(event_mask);
  if (auto r = co_await CheckedCommand(core, op::kSetEventMask, mask, "set event mask failed"); !r) {
    co_return Fail(r.error());
  }
  const Bytes le_mask = Mask(le_event_mask);
  if (auto r = co_await CheckedCommand(core, op::kLeSetEventMask, le_mask, "LE set event mask failed");
      !r) {
    co_return Fail(r.error());
  }
  co_return Result<void>{};
}

asio::awaitable<Result<void>> ReadAclBuffers(ControllerCore& core) {
  auto le_buffers = co_await CheckedCommand(core, op::kLeReadBufferSize, {}, "LE read buffer size failed");
  if (!le_buffers) co_return Fail(le_buffers.error());
  ByteReader le(*le_buffers);
  // Skips the status byte, which CheckedCommand has already tested.
  le.U8();
  // A field cut short reads as 0 and so leads to the shared buffers below.
  std::uint16_t length = le.U16().value_or(0);
  std::uint16_t count = le.U8().value_or(0);
  if (length == 0 || count == 0) {
    // The controller shares its BR/EDR buffers with LE (7.8.2).
    auto buffers = co_await CheckedCommand(core, op::kReadBufferSize, {}, "read buffer size failed");
    if (!buffers) co_return Fail(buffers.error());
    ByteReader shared(*buffers);
    shared.U8();
    length = shared.U16().value_or(0);
    // Skips the synchronous packet length, which sits between the ACL length and the ACL count.
    // The count is two bytes here, not one.
    shared.U8();
    count = shared.U16().value_or(0);
  }
  if (length == 0 || count == 0) co_return Fail("controller reports no ACL buffers");
  core.SetAclBuffers(length, count);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> BringUp(ControllerCore& core) {
  if (auto r = co_await ResetWithEventMasks(core, kEventMask, kLeEventMask); !r) co_return Fail(r.error());
  // An LE-only controller refuses this BR/EDR command, which is fine; silence is not.
  const Bytes le_host{0x01, 0x00};
  if (auto r = co_await core.Command(op::kWriteLeHostSupport, le_host); !r) {
    co_return Fail(r.error().Wrap("write LE host support failed"));
  }
  if (auto r = co_await ReadAclBuffers(core); !r) co_return Fail(r.error());
  // A controller refuses new scan parameters while it is scanning; the reset above has left
  // scanning off.
  const Bytes scan_parameters = ScanParametersBytes({});
  if (auto r = co_await CheckedCommand(core, op::kLeSetScanParameters, scan_parameters,
                                       "LE set scan parameters failed");
      !r) {
    co_return Fail(r.error());
  }
  co_return Result<void>{};
}

}  // namespace vorn::hci
