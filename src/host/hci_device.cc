// SPDX-License-Identifier: Apache-2.0
#include "host/hci_device.h"

#include <map>
#include <optional>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <vector>

#include "common/wakeup.h"
#include "hci/bring_up.h"
#include "hci/packets.h"

namespace vorn::host {
namespace {

// Removes a core registration on every way out.
class Registration {
 public:
  Registration(hci::Controller& controller, std::uint64_t id) : controller_(controller), id_(id) {}
  ~Registration() { controller_.Remove(id_); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  hci::Controller& controller_;
  std::uint64_t id_;
};

bool Kept(std::uint8_t event_type) {
  return event_type == hci::kAdvInd || event_type == hci::kAdvScanInd;
}

// The advertisements of one scan, by address text, and their delivery. Reports are
// delivered until the controller has stopped scanning, not only until the context
// ends: a report behind the one that ended it (in the same event, or before the
// controller's stop) may be the match that counts.
class ScanDeliveries {
 public:
  explicit ScanDeliveries(ScanHandler handler) : handler_(std::move(handler)) {}

  void Stop() { stopped_ = true; }

  void OnReport(const hci::AdvertisingReport& report) {
    if (stopped_) return;
    Address address{report.address, report.address_type == hci::kRandomDeviceAddress};
    if (report.event_type == hci::kScanRsp) {
      auto it = kept_.find(address.Text());
      if (it == kept_.end()) return;
      it->second.scan_response = report.data;
      it->second.rssi = report.rssi;
      Advertisement delivered = it->second;
      handler_(delivered);
      return;
    }
    Advertisement adv{address, report.data, {}, report.rssi};
    if (Kept(report.event_type)) kept_[address.Text()] = adv;
    handler_(adv);
  }

 private:
  ScanHandler handler_;
  std::map<std::string, Advertisement> kept_;
  bool stopped_ = false;
};

// One connection attempt: the peer it dialled and what the controller said of it.
struct ConnectWait {
  ConnectWait(const asio::any_io_executor& executor, const Address& address, Context::Ptr limit)
      : address(address), limit(std::move(limit)), wakeup(executor) {}
  Address address;
  // Connect's context, under which the link's client lives.
  Context::Ptr limit;
  std::optional<hci::LeConnectionComplete> completed;
  // Made as soon as the link is up, before the next packet is read, so that nothing
  // the peer sends at once (an Exchange MTU Request, say) arrives with no one to take it.
  std::unique_ptr<GattClient> client;
  Wakeup wakeup;
};

std::unexpected<Error> DialFailure(const std::string& reason) { return Fail("can't dial: " + reason); }

bool SamePeer(const hci::LeConnectionComplete& event, const Address& address) {
  // Resolved identities (types 0x02, 0x03) keep the public/random bit.
  const bool random = (event.peer_address_type & hci::kRandomDeviceAddress) != 0;
  return event.peer_address == address.bytes && random == address.random;
}

asio::awaitable<void> Disconnect(std::shared_ptr<hci::ControllerCore> core, std::uint16_t handle) {
  Bytes parameters = hci::DisconnectBytes(handle, hci::kRemoteUserTerminatedConnection);
  (void)co_await core->Command(hci::op::kDisconnect, parameters);
}

// Sends LE Create Connection Cancel and waits for the controller's word on the attempt.
// Either way the controller ends the attempt with an LE Connection Complete: the link
// itself when it came up meanwhile, else Unknown Connection Identifier. Waiting for it
// keeps a late one from ending the next attempt; an attempt whose end never comes may
// still be running in the controller, which then needs a reset.
asio::awaitable<Result<hci::CommandResult>> CancelAttempt(std::shared_ptr<hci::ControllerCore> core,
                                                          std::shared_ptr<ConnectWait> wait,
                                                          std::chrono::steady_clock::duration settle_time) {
  auto cancel = co_await core->Command(hci::op::kLeCreateConnectionCancel, {});
  if (cancel) {
    auto settle_until = wait->wakeup.Now() + settle_time;
    while (!wait->completed) {
      if (!co_await wait->wakeup.WaitUntil(settle_until)) break;
    }
  }
  if (!wait->completed) core->MarkNeedsReset();
  co_return cancel;
}

}  // namespace

// What the connection-event handler shares with connect. The core is held weakly: the
// handler lives inside the core.
struct HciDevice::State {
  asio::any_io_executor executor;
  std::weak_ptr<hci::ControllerCore> core;
  GattClientFactory make_client;
  // The attempt under way, from just before LE Create Connection goes out until connect
  // returns.
  std::shared_ptr<ConnectWait> attempt;

  void OnConnection(const hci::LeConnectionComplete& event) {
    auto controller = core.lock();
    if (!controller) return;
    const bool success = event.status == hci::kSuccess;
    // A failed attempt's event carries no peer worth checking; the host never
    // advertises, so a link in the peripheral role is never its own.
    bool ours = attempt && !attempt->completed && event.role == hci::kRoleCentral &&
                (!success || SamePeer(event, attempt->address));
    if (ours) {
      attempt->completed = event;
      if (success && make_client) {
        attempt->client = make_client(executor, *controller, event.handle, attempt->limit);
      }
      attempt->wakeup.Notify();
      return;
    }
    if (success) asio::co_spawn(executor, Disconnect(controller, event.handle), asio::detached);
  }
};

HciDevice::HciDevice(asio::any_io_executor executor, std::shared_ptr<hci::ControllerCore> core,
                     GattClientFactory make_client, Options options)
    : executor_(executor),
      core_(std::move(core)),
      options_(options),
      state_(std::make_shared<State>(State{executor, core_, std::move(make_client), nullptr})) {
  registration_ = core_->OnLeMeta([state = state_](std::uint8_t subevent, ByteView p) {
    std::optional<hci::LeConnectionComplete> event;
    if (subevent == hci::ev::kLeConnectionComplete) event = hci::ReadLeConnectionComplete(p);
    if (subevent == hci::ev::kLeEnhancedConnectionComplete) {
      event = hci::ReadLeEnhancedConnectionComplete(p);
    }
    if (event) state->OnConnection(*event);
  });
}

HciDevice::~HciDevice() {
  core_->Remove(registration_);
  core_->Close();
}

asio::awaitable<Result<void>> HciDevice::Recover() {
  auto core = core_;
  if (core->Closed()) co_return Fail(*core->ClosedReason());
  if (!core->NeedsReset()) co_return Result<void>{};
  // A reset ends links without a word to the peer, which would wait out its
  // supervision timeout (or, emulated, for ever) before advertising again.
  std::vector<std::uint16_t> links(core->Connections().begin(), core->Connections().end());
  for (std::uint16_t handle : links) co_await Disconnect(core, handle);
  if (auto up = co_await hci::BringUp(*core); !up) {
    Error failed = up.error().Wrap("controller reset failed");
    core->Lose(failed.text());
    co_return Fail(failed);
  }
  co_return Result<void>{};
}

asio::awaitable<Result<void>> HciDevice::Scan(Context::Ptr context, ScanHandler handler) {
  auto core = core_;
  if (context->Done()) co_return Fail(*context->Err());
  if (auto ready = co_await Recover(); !ready) co_return Fail(ready.error().Wrap("can't start scan"));
  auto deliveries = std::make_shared<ScanDeliveries>(std::move(handler));
  Registration registration(*core, core->OnLeMeta([deliveries](std::uint8_t subevent, ByteView p) {
    if (subevent != hci::ev::kLeAdvertisingReport) return;
    auto reports = hci::ReadLeAdvertisingReports(p);
    if (!reports) return;
    for (const auto& report : *reports) deliveries->OnReport(report);
  }));

  auto enabled = co_await core->Command(hci::op::kLeSetScanEnable, hci::ScanEnableBytes(true, true));
  if (!enabled) co_return Fail(enabled.error().Wrap("can't start scan"));
  if (enabled->status != hci::kSuccess) {
    co_return Fail("can't start scan: " + hci::HciErrorName(enabled->status));
  }
  Error reason = co_await WaitDone(context);
  // Errors here change nothing for the caller: the scan has ended either way.
  (void)co_await core->Command(hci::op::kLeSetScanEnable, hci::ScanEnableBytes(false, true));
  deliveries->Stop();
  co_return Fail(reason);
}

asio::awaitable<Result<std::unique_ptr<GattClient>>> HciDevice::Connect(Context::Ptr context,
                                                                        const Address& address) {
  auto core = core_;
  auto state = state_;
  if (context->Done()) co_return DialFailure("connection canceled");
  if (auto ready = co_await Recover(); !ready) co_return DialFailure(ready.error().text());

  auto wait = std::make_shared<ConnectWait>(executor_, address, context);
  // Set before the command goes out: its status and the link's completion may arrive
  // in one read.
  state->attempt = wait;
  struct EndAttempt {
    State& state;
    ~EndAttempt() { state.attempt.reset(); }
  } end_attempt{*state};

  hci::CreateConnectionParameters parameters;
  parameters.peer_address_type =
      address.random ? hci::kRandomDeviceAddress : hci::kPublicDeviceAddress;
  parameters.peer_address = address.bytes;
  auto created =
      co_await core->Command(hci::op::kLeCreateConnection, hci::CreateConnectionBytes(parameters));
  if (!created && core->Closed()) co_return DialFailure(created.error().text() + ", hci connection failed");
  if (!created) {
    // The controller may have taken the request all the same and be connecting, or
    // have connected: end the attempt, and any link it made, before giving up.
    (void)co_await CancelAttempt(core, wait, options_.cancel_settle_time);
    if (wait->completed && wait->completed->status == hci::kSuccess) {
      co_await Disconnect(core, wait->completed->handle);
    }
    co_return DialFailure(created.error().text() + ", hci connection failed");
  }
  if (created->status != hci::kSuccess) co_return DialFailure(hci::HciErrorName(created->status));

  {
    ContextWatch watch(context, wait->wakeup);
    while (!wait->completed && !context->Done()) co_await wait->wakeup.Wait();
  }

  if (!wait->completed) {
    auto cancel = co_await CancelAttempt(core, wait, options_.cancel_settle_time);
    bool connected = wait->completed && wait->completed->status == hci::kSuccess;
    if (cancel && cancel->status == hci::kCommandDisallowed && connected) {
      // The connection was completed before the cancel: use it.
    } else {
      if (connected) co_await Disconnect(core, wait->completed->handle);
      if (!cancel) co_return DialFailure(cancel.error().text() + ", hci connection failed");
      if (cancel->status != hci::kSuccess) {
        co_return DialFailure("cancel connection failed: " + hci::HciErrorName(cancel->status));
      }
      co_return DialFailure("connection canceled");
    }
  }

  const hci::LeConnectionComplete& link = *wait->completed;
  if (link.status != hci::kSuccess) co_return DialFailure(hci::HciErrorName(link.status));
  std::unique_ptr<GattClient> client = std::move(wait->client);
  if (!client) {
    co_await Disconnect(core, link.handle);
    co_return DialFailure("no GATT client for the link");
  }
  co_return client;
}

}  // namespace vorn::host
