// SPDX-License-Identifier: Apache-2.0
#pragma once
// The HCI command and event core over one transport: commands go out one at a time
// within the controller's command credits, each answered by its Command Complete or
// Command Status (10 seconds at most); events and ACL data go to whoever registered
// for them; outgoing ACL packets wait for a free controller buffer (counted from
// Number Of Completed Packets).
//
// Threading: one event-loop thread. Handlers are called from the controller's reader
// coroutine and must not wait.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <functional>
#include <memory>

#include "common/bytes.h"
#include "common/error.h"

namespace vorn::hci {

class Transport;

// What a command's answer carried. For a Command Complete, `parameters` are the return
// parameters (status first for most commands); for a Command Status, `status` alone.
struct CommandResult {
  bool command_status = false;
  std::uint8_t status = 0;
  Bytes parameters;
};

class Controller {
 public:
  virtual ~Controller() = default;

  // Sends one command and waits for its Command Complete or Command Status; fails with
  // "hci: no response to command" after 10 seconds, or when the transport is gone.
  virtual asio::awaitable<Result<CommandResult>> Command(std::uint16_t opcode,
                                                         ByteView parameters) = 0;

  // All LE Meta subevents (Vol 4, Part E, 7.7.65), parameters after the subevent code.
  using LeMetaHandler = std::function<void(std::uint8_t subevent, ByteView parameters)>;
  virtual std::uint64_t OnLeMeta(LeMetaHandler handler) = 0;
  // Disconnection Complete for `handle` (reason code).
  using DisconnectHandler = std::function<void(std::uint16_t handle, std::uint8_t reason)>;
  virtual std::uint64_t OnDisconnect(DisconnectHandler handler) = 0;
  // Incoming ACL data: the connection handle, the packet boundary flag and the data.
  using AclHandler =
      std::function<void(std::uint16_t handle, std::uint8_t boundary, ByteView data)>;
  virtual std::uint64_t OnAcl(AclHandler handler) = 0;
  virtual void Remove(std::uint64_t registration) = 0;

  // Sends one ACL fragment (at most AclDataLength() bytes). Waits only while the
  // controller has no free ACL buffer; returns once the packet is written.
  virtual asio::awaitable<Result<void>> SendAcl(std::uint16_t handle, std::uint8_t boundary,
                                                ByteView fragment) = 0;
  // LE ACL data packet length and count, from LE Read Buffer Size (falling back to the
  // BR/EDR values when the controller reports 0).
  virtual std::uint16_t AclDataLength() const = 0;
  virtual std::uint16_t AclBufferCount() const = 0;
  // Frees the buffers still counted against a connection that has gone.
  virtual void ForgetConnection(std::uint16_t handle) = 0;

  // While the Disconnection handlers of a link run: the text of why the controller
  // side ended the link itself ("link stalled", or the controller's loss), when it did;
  // empty when the controller reported the disconnection.
  virtual std::optional<std::string> EndingCause() const { return std::nullopt; }
  // Returns once the controller has completed every packet sent on `handle`, the link
  // is gone, or `bound` has passed.
  virtual asio::awaitable<void> WaitCompleted(std::uint16_t handle,
                                              std::chrono::steady_clock::duration bound) {
    (void)handle;
    (void)bound;
    co_return;
  }
};

}  // namespace vorn::hci
