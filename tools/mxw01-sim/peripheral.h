// SPDX-License-Identifier: Apache-2.0
#pragma once
// The printer on the air: brings an HCI controller up as an LE peripheral, advertises
// connectably (and again after every disconnection), and serves each link: L2CAP
// frames in and out, the ATT server on the attribute channel, the printer model behind
// it, the signalling and SMP channels, and the faults that act on the link.
//
// Each link has one writer coroutine that sends its outgoing frames in order, so that
// an answer never overtakes the response before it and fragments of two frames never
// interleave. Delayed notifications wait in coroutines of their own and then join the
// same queue. Each flushed job prints in a coroutine of its own, at the print head's
// pace; the print-complete notification follows its last line. The head warms as it
// prints (head_heat.h): an overheated head stops in mid-job, sends no print-complete,
// and prints no job until it has cooled.
//
// Threading: one event-loop thread. The controller's handlers run on its reader
// coroutine and never wait; everything that waits is spawned.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "common/error.h"
#include "hci/controller_core.h"
#include "tools/mxw01-sim/advertising.h"
#include "tools/mxw01-sim/event_log.h"
#include "tools/mxw01-sim/gatt_database.h"
#include "tools/mxw01-sim/head_heat.h"
#include "tools/mxw01-sim/print_head.h"
#include "tools/mxw01-sim/printer_model.h"
#include "tools/mxw01-sim/sim_options.h"

namespace vorn::sim {

class Peripheral : public std::enable_shared_from_this<Peripheral> {
 public:
  Peripheral(asio::any_io_executor executor, std::shared_ptr<hci::ControllerCore> core,
             SimOptions options, EventLog& log);
  ~Peripheral();

  // Brings the controller up and starts advertising; logs "ready" when it is on the air.
  asio::awaitable<Result<void>> Start();

 private:
  struct Link;
  struct Printing;

  asio::awaitable<Result<void>> SetUpController();
  asio::awaitable<Result<std::string>> SetUpAddress();
  asio::awaitable<Result<void>> SetUpAdvertising(const AdvertisingPayloads& payloads);
  asio::awaitable<Result<void>> Advertise();
  void OnLeMeta(std::uint8_t subevent, ByteView parameters);
  void OnDisconnect(std::uint16_t handle, std::uint8_t reason);
  void OnAcl(std::uint16_t handle, std::uint8_t boundary, ByteView data);
  void OnAtt(const std::shared_ptr<Link>& link, ByteView pdu);
  void OnSignaling(const std::shared_ptr<Link>& link, ByteView packet);
  void OnSmp(const std::shared_ptr<Link>& link, ByteView packet);
  void Apply(const std::shared_ptr<Link>& link, Reaction reaction);
  void Send(Link& link, std::uint16_t cid, ByteView payload);
  void Drop(const std::shared_ptr<Link>& link, const std::string& why);

  static asio::awaitable<void> WriteLoop(std::shared_ptr<Peripheral> self, std::shared_ptr<Link> link);
  static asio::awaitable<void> NotifyLater(std::shared_ptr<Peripheral> self, std::shared_ptr<Link> link,
                                           std::chrono::milliseconds delay,
                                           std::vector<Outgoing> batch);
  // The --att-delay fault: one ATT response, `delay` late.
  static asio::awaitable<void> AnswerLater(std::shared_ptr<Peripheral> self, std::shared_ptr<Link> link,
                                           std::chrono::milliseconds delay, Bytes response);
  static asio::awaitable<void> AfterConnect(std::shared_ptr<Peripheral> self, std::shared_ptr<Link> link);
  static asio::awaitable<void> Readvertise(std::shared_ptr<Peripheral> self);
  void StartPrinting(const std::shared_ptr<Link>& link, PrintJob job);
  static asio::awaitable<void> Print(std::shared_ptr<Peripheral> self, std::shared_ptr<Link> link,
                                     std::optional<PrintJob> job, PrintRun run);
  void SaveJob(const PrintJob& job);
  void RunOutOfPaper();
  // What the status reports now: the state given, the head's temperature, and
  // overheated while the head is.
  PrinterState StateNow();
  bool OverheatedNow();
  void Notify(Link& link, const Outgoing& outgoing);
  void SendLinkFaults(Link& link);

  asio::any_io_executor executor_;
  std::shared_ptr<hci::ControllerCore> core_;
  SimOptions options_;
  EventLog& log_;
  GattDatabase database_;
  PrintHead head_;
  HeadHeat heat_;
  bool hot_ = false;  // the head was overheated when last asked
  std::map<std::uint16_t, std::shared_ptr<Link>> links_;
  std::vector<std::uint64_t> registrations_;
};

}  // namespace vorn::sim
