// SPDX-License-Identifier: Apache-2.0
#pragma once
// A byte path to one HCI controller that carries whole H4 packets: the packet
// indicator byte (Vol 4, Part A, 2) followed by the HCI packet.
//
// Threading: one event-loop thread. At most one coroutine reads and at most one writes
// at a time; Close may be called from anywhere on the loop and makes both fail.

#include <asio/awaitable.hpp>
#include <cstddef>

#include "common/bytes.h"
#include "common/error.h"

namespace vorn::hci {

class Transport {
 public:
  virtual ~Transport() = default;

  // The next packet, indicator byte first.
  virtual asio::awaitable<Result<Bytes>> Read() = 0;
  // One packet, indicator byte first; returns once all of it is written.
  virtual asio::awaitable<Result<void>> Write(ByteView packet) = 0;
  // Writes as much of one packet as the controller takes without waiting, and says how
  // much that was; Write sends the rest. A raster write nearly always goes whole this
  // way, without a coroutine. A transport that cannot try writes nothing here.
  virtual Result<std::size_t> WriteNow(ByteView /*packet*/) { return std::size_t{0}; }
  virtual void Close() = 0;
};

}  // namespace vorn::hci
