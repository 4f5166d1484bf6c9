// SPDX-License-Identifier: Apache-2.0
#pragma once
// The kernel's Bluetooth management interface (the HCI control channel), used for one
// thing: learning which controllers the kernel has finished setting up.
//
// A controller is listed by the kernel as soon as it registers, but the kernel then
// powers it up once for its own set-up, in work that it queues at registration. Taking
// such a controller down (as taking it over for the user channel does) cancels that work
// while it is still queued, and the user channel then refuses the controller for as long
// as it stays registered ("device or resource busy"). The management interface lists
// only the controllers whose set-up is done (and that no user channel holds).
//
// Threading: none of its own; calls block for at most a short bound.

#include <cstdint>
#include <optional>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"

namespace vorn::hci {

// Reads one packet from the control channel as the answer to Read Extended Controller
// Index List: nothing when it is another event or answers another command (or is cut
// short); else the listed controllers' indexes, or the failure the kernel answered.
std::optional<Result<std::vector<std::uint16_t>>> ReadExtIndexListAnswer(ByteView packet);

class ManagementSocket {
 public:
  // Fails with "can't open management socket: ..." where the kernel has no control
  // channel (or the process may not use it).
  static Result<ManagementSocket> Open();

  ManagementSocket(ManagementSocket&& other) noexcept;
  ManagementSocket& operator=(ManagementSocket&& other) noexcept;
  ManagementSocket(const ManagementSocket&) = delete;
  ManagementSocket& operator=(const ManagementSocket&) = delete;
  ~ManagementSocket();

  // The indexes (N of hciN) of the controllers whose set-up the kernel has finished,
  // configured or not, that no user channel holds.
  Result<std::vector<std::uint16_t>> SetUpControllers();

 private:
  explicit ManagementSocket(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace vorn::hci
