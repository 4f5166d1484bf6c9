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

}  // namespace vorn::hci
