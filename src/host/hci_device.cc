#include "host/hci_device.h"

#include <map>
#include <optional>
#include <string>

#include "common/wakeup.h"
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

struct ConnectWait {
  explicit ConnectWait(const asio::any_io_executor& executor) : wakeup(executor) {}
  std::optional<hci::LeConnectionComplete> completed;
  // Made as soon as the link is up, before the next packet is read, so that nothing
  // the peer sends at once (an Exchange MTU Request, say) arrives with no one to take it.
  std::unique_ptr<GattClient> client;
  Wakeup wakeup;
};

std::unexpected<Error> DialFailure(const std::string& reason) { return Fail("can't dial: " + reason); }

}  // namespace

HciDevice::HciDevice(asio::any_io_executor executor, std::shared_ptr<hci::ControllerCore> core,
                     GattClientFactory make_client)
    : executor_(std::move(executor)), core_(std::move(core)), make_client_(std::move(make_client)) {}

HciDevice::~HciDevice() { core_->Close(); }

asio::awaitable<Result<void>> HciDevice::Scan(Context::Ptr context, ScanHandler handler) {
  auto core = core_;
  if (context->Done()) co_return Fail(*context->Err());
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
  auto wait = std::make_shared<ConnectWait>(executor_);
  auto* controller = core.get();
  Registration registration(*core, core->OnLeMeta([wait, controller, executor = executor_,
                                                   make_client = make_client_, context](
                                                      std::uint8_t subevent, ByteView p) {
    std::optional<hci::LeConnectionComplete> event;
    if (subevent == hci::ev::kLeConnectionComplete) event = hci::ReadLeConnectionComplete(p);
    if (subevent == hci::ev::kLeEnhancedConnectionComplete) {
      event = hci::ReadLeEnhancedConnectionComplete(p);
    }
    // Only our own attempt ends as central: the host never advertises.
    if (!event || event->role != hci::kRoleCentral || wait->completed) return;
    wait->completed = event;
    if (event->status == hci::kSuccess && make_client) {
      wait->client = make_client(executor, *controller, event->handle, context);
    }
    wait->wakeup.Notify();
  }));
  if (context->Done()) co_return DialFailure("connection canceled");

  hci::CreateConnectionParameters parameters;
  parameters.peer_address_type =
      address.random ? hci::kRandomDeviceAddress : hci::kPublicDeviceAddress;
  parameters.peer_address = address.bytes;
  auto created =
      co_await core->Command(hci::op::kLeCreateConnection, hci::CreateConnectionBytes(parameters));
  if (!created) co_return DialFailure(created.error().text() + ", hci connection failed");
  if (created->status != hci::kSuccess) co_return DialFailure(hci::HciErrorName(created->status));

  {
    ContextWatch watch(context, wait->wakeup);
    while (!wait->completed && !context->Done()) co_await wait->wakeup.Wait();
  }

  if (!wait->completed) {
    auto cancel = co_await core->Command(hci::op::kLeCreateConnectionCancel, {});
    if (!cancel) co_return DialFailure(cancel.error().text() + ", hci connection failed");
    // Either way the controller ends the attempt with an LE Connection Complete:
    // the link itself when it came up meanwhile, else Unknown Connection Identifier.
    // Waiting for it keeps a late one from ending the next attempt.
    auto settle_until = wait->wakeup.Now() + kCancelSettleTime;
    while (!wait->completed) {
      if (!co_await wait->wakeup.WaitUntil(settle_until)) break;
    }
    bool connected = wait->completed && wait->completed->status == hci::kSuccess;
    if (cancel->status == hci::kCommandDisallowed && connected) {
      // The connection was completed before the cancel: use it.
    } else {
      if (connected) {
        (void)co_await core->Command(
            hci::op::kDisconnect,
            hci::DisconnectBytes(wait->completed->handle, hci::kRemoteUserTerminatedConnection));
      }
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
    (void)co_await core->Command(hci::op::kDisconnect,
                                 hci::DisconnectBytes(link.handle, hci::kRemoteUserTerminatedConnection));
    co_return DialFailure("no GATT client for the link");
  }
  co_return client;
}

}  // namespace vorn::host
