// SPDX-License-Identifier: Apache-2.0
#pragma once
// Sets a freshly opened controller up for LE central use: Reset, the event masks for
// the events the stack handles, LE host support, the ACL buffer sizes and the scan
// parameters. Advertising is never enabled, so no inbound connection ever arrives.
//
// Threading: one coroutine on the event loop, before anything else uses the core.

#include <asio/awaitable.hpp>

#include "common/error.h"
#include "hci/controller_core.h"

namespace vorn::hci {

// Event masks (Vol 4, Part E, 7.3.1 and 7.8.1).
inline constexpr std::uint64_t kEventMask = (1ULL << 4)     // Disconnection Complete
                                            | (1ULL << 15)  // Hardware Error
                                            | (1ULL << 25)  // Data Buffer Overflow
                                            | (1ULL << 61);  // LE Meta
inline constexpr std::uint64_t kLeEventMask = (1ULL << 0)    // LE Connection Complete
                                              | (1ULL << 1)  // LE Advertising Report
                                              | (1ULL << 2);  // LE Connection Update Complete

asio::awaitable<Result<void>> BringUp(ControllerCore& core);

// The steps every role's set-up shares (the emulated printer's too).
// Runs one command and refuses a non-zero status with the error's name ("what: name").
asio::awaitable<Result<Bytes>> CheckedCommand(ControllerCore& core, std::uint16_t opcode,
                                              ByteView parameters, const char* what);
// Reset, then Set Event Mask and LE Set Event Mask with the masks given.
asio::awaitable<Result<void>> ResetWithEventMasks(ControllerCore& core, std::uint64_t event_mask,
                                                  std::uint64_t le_event_mask);
// LE Read Buffer Size, falling back to the BR/EDR buffers when the controller shares
// them with LE, and hands the sizes to the core.
asio::awaitable<Result<void>> ReadAclBuffers(ControllerCore& core);

}  // namespace vorn::hci
