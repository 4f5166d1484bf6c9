// SPDX-License-Identifier: Apache-2.0
#pragma once
// Knowing that a job is on paper, not only sent: the printer sends the print-complete
// notification (command code 0xAA, the usual notification layout, on AE02) once its
// last line has printed, which for a long job is well after the last write. The watch
// subscribes before the job is sent, so that the notification cannot slip past, and
// waits for it after the flush. Other notifications are skipped.
//
// Threading: coroutines on the event-loop thread, on the print request's task. The
// notification and link-lost handlers run on the stack's task; they only record and
// wake the waiter.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>

#include "ble/central.h"
#include "common/context.h"
#include "common/error.h"

namespace vorn::mxw01 {

// Not a command the host sends: the code of the printer's own notification.
inline constexpr std::uint8_t CmdPrintComplete = 0xAA;

class PrintCompletion {
 public:
  // Discovers the descriptors of `notifyChr` (AE02) and subscribes to it. The
  // subscription's error comes back unchanged ("CCCD not found" without a CCCD).
  static asio::awaitable<Result<PrintCompletion>> Watch(ble::GattClient& client,
                                                        ble::Characteristic& notifyChr);

  // Returns once the printer has reported the job printed (at any time since Watch),
  // or fails, whichever comes first:
  //   "print not confirmed: link lost after the raster was sent"
  //   "print not confirmed: no print-complete notification within N s", `within` from
  //     the call on the loop's clock, N its whole seconds
  //   "print not confirmed: " + the reason `limit` ended with
  asio::awaitable<Result<void>> Wait(const Context::Ptr& limit,
                                     std::chrono::steady_clock::duration within);

 private:
  struct State;
  explicit PrintCompletion(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace vorn::mxw01
