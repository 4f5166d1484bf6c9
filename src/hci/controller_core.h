// SPDX-License-Identifier: Apache-2.0
#pragma once
// The HCI command and event core over one Transport (Controller's implementation).
//
// One reader coroutine takes every packet from the transport and dispatches it:
// Command Complete and Command Status end the command waiting for that opcode and
// renew the command credits; Number Of Completed Packets frees ACL buffers; LE Meta,
// Disconnection Complete and ACL data go to the registered handlers. A packet that
// does not parse is dropped. Commands go out one at a time, each waiting for a credit
// and then for its answer; ACL packets go out in the order asked, each waiting for a
// free controller buffer. The core also keeps the set of live connection handles, so
// that a sender waiting for a buffer on a link that goes down fails at once.
//
// What the core does when the controller misbehaves:
// - A command left unanswered marks the controller as needing a reset: its late answer
//   could otherwise be taken for a later command's, and whatever it started (a scan, a
//   connection attempt) may still run. The host resets and sets it up again before it
//   sends anything else (NeedsReset); the Reset's own answer clears the mark.
// - A sender that gets no free buffer within `acl_credit_timeout` ends every link
//   holding buffers as "link stalled" and asks the controller to disconnect them: a
//   controller that never completes a packet (or never reports a vanished peer) cannot
//   hold a write for ever.
// - A transport that fails, or a Hardware Error event, loses the controller: every
//   command, sender and link fails with a text that names the loss, and the loss
//   handler hears of it once.
//
// Threading: one event-loop thread; every coroutine of the stack may call it. Handlers
// are called from the reader coroutine and must not wait.

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/async_mutex.h"
#include "common/wakeup.h"
#include "hci/controller.h"
#include "hci/transport.h"

namespace vorn::hci {

class ControllerCore : public Controller, public std::enable_shared_from_this<ControllerCore> {
 public:
  struct Options {
    // How long a command waits for its answer; tests shorten it.
    std::chrono::steady_clock::duration command_timeout = std::chrono::seconds(10);
    // How long an ACL sender waits for a free controller buffer before the links
    // holding them are declared stalled. A live LE link completes a packet within a few
    // connection intervals, and its supervision timeout (720 ms) ends it otherwise.
    std::chrono::steady_clock::duration acl_credit_timeout = std::chrono::seconds(3);
  };
  using LostHandler = std::function<void(const std::string& reason)>;

  // Starts the reader coroutine on `executor`. The core lives while the reader runs or
  // anyone holds it; Close ends the reader.
  static std::shared_ptr<ControllerCore> Start(asio::any_io_executor executor,
                                               std::unique_ptr<Transport> transport,
                                               Options options);
  static std::shared_ptr<ControllerCore> Start(asio::any_io_executor executor,
                                               std::unique_ptr<Transport> transport) {
    return Start(std::move(executor), std::move(transport), Options{});
  }

  asio::awaitable<Result<CommandResult>> Command(std::uint16_t opcode,
                                                 ByteView parameters) override;
  std::uint64_t OnLeMeta(LeMetaHandler handler) override;
  std::uint64_t OnDisconnect(DisconnectHandler handler) override;
  std::uint64_t OnAcl(AclHandler handler) override;
  void Remove(std::uint64_t registration) override;
  asio::awaitable<Result<void>> SendAcl(std::uint16_t handle, std::uint8_t boundary,
                                        ByteView fragment) override;
  std::uint16_t AclDataLength() const override { return acl_length_; }
  std::uint16_t AclBufferCount() const override { return acl_count_; }
  void ForgetConnection(std::uint16_t handle) override;
  std::optional<std::string> EndingCause() const override { return ending_cause_; }
  asio::awaitable<void> WaitCompleted(std::uint16_t handle,
                                      std::chrono::steady_clock::duration bound) override;

  // Set by bring-up from the controller's buffer sizes.
  void SetAclBuffers(std::uint16_t length, std::uint16_t count);
  // Closes the transport; every waiting command and sender fails.
  void Close();
  // Gives the controller up as lost with `reason`, as when its transport fails.
  void Lose(const std::string& reason);
  bool Closed() const { return closed_.has_value(); }
  // Why the core closed ("hci: controller closed the connection"), once it has.
  const std::optional<std::string>& ClosedReason() const { return closed_; }
  // Called once, from the reader, when the controller is lost (not on Close).
  void SetLostHandler(LostHandler handler) { lost_handler_ = std::move(handler); }
  // A command went unanswered since the last Reset was answered.
  bool NeedsReset() const { return needs_reset_; }
  // For a host that finds the controller's state unknown by other signs (an attempt
  // that never reported its end).
  void MarkNeedsReset() { needs_reset_ = true; }
  // The live links' handles.
  const std::set<std::uint16_t>& Connections() const { return connections_; }

  ControllerCore(asio::any_io_executor executor, std::unique_ptr<Transport> transport,
                 Options options);

 private:
  struct Pending {
    std::uint16_t opcode = 0;
    std::optional<CommandResult> result;
  };

  static asio::awaitable<void> ReadLoop(std::shared_ptr<ControllerCore> self);
  asio::awaitable<Result<void>> Write(ByteView packet);
  void Shutdown(const std::string& reason, bool lost);
  void EndStalledLinks();
  void HandlePacket(const Bytes& packet);
  void HandleEvent(std::uint8_t code, ByteView parameters);
  void HandleLeMeta(ByteView parameters);
  void ConnectionGone(std::uint16_t handle, std::uint8_t reason,
                      std::optional<std::string> cause = std::nullopt);
  std::size_t InFlight() const;

  template <typename Handler, typename... Args>
  void Dispatch(std::map<std::uint64_t, Handler>& handlers, Args&&... args);

  asio::any_io_executor executor_;
  std::unique_ptr<Transport> transport_;
  Options options_;
  std::optional<std::string> closed_;
  LostHandler lost_handler_;
  bool needs_reset_ = false;
  std::optional<std::string> ending_cause_;

  AsyncMutex command_mutex_;
  AsyncMutex write_mutex_;
  AsyncMutex acl_mutex_;
  // The packet SendAcl is sending, held under acl_mutex_; kept between packets so that
  // a raster write builds its packet without an allocation.
  Bytes acl_packet_;
  Wakeup command_wakeup_;
  Wakeup acl_wakeup_;
  AsyncMutex drain_mutex_;
  Wakeup drain_wakeup_;
  std::uint8_t credits_ = 1;
  std::optional<Pending> pending_;

  std::uint16_t acl_length_ = 27;
  std::uint16_t acl_count_ = 1;
  std::map<std::uint16_t, std::size_t> in_flight_;
  std::set<std::uint16_t> connections_;

  std::uint64_t next_registration_ = 1;
  std::map<std::uint64_t, LeMetaHandler> le_meta_handlers_;
  std::map<std::uint64_t, DisconnectHandler> disconnect_handlers_;
  std::map<std::uint64_t, AclHandler> acl_handlers_;
};

}  // namespace vorn::hci
