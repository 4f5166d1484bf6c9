// SPDX-License-Identifier: Apache-2.0
#include "host/reopening_device.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <string>

#include "common/clock.h"

namespace vorn::host {
namespace {

// The link's client, holding the controller it was made on for as long as it lives.
class HeldClient : public GattClient {
 public:
  HeldClient(std::unique_ptr<GattClient> client, std::shared_ptr<HciDevice> device)
      : device_(std::move(device)), client_(std::move(client)) {}

  std::uint16_t Mtu() const override { return client_->Mtu(); }
  asio::awaitable<Result<std::uint16_t>> ExchangeMtu(std::uint16_t client_rx_mtu) override {
    co_return co_await client_->ExchangeMtu(client_rx_mtu);
  }
  asio::awaitable<Result<std::vector<ble::Service>>> DiscoverServices(
      std::vector<ble::Uuid> uuids) override {
    co_return co_await client_->DiscoverServices(std::move(uuids));
  }
  asio::awaitable<Result<std::vector<ble::Characteristic>>> DiscoverCharacteristics(
      const ble::Service& service) override {
    co_return co_await client_->DiscoverCharacteristics(service);
  }
  asio::awaitable<Result<std::vector<ble::Descriptor>>> DiscoverDescriptors(
      ble::Characteristic& characteristic) override {
    co_return co_await client_->DiscoverDescriptors(characteristic);
  }
  asio::awaitable<Result<void>> Subscribe(const ble::Characteristic& characteristic,
                                          ble::NotificationHandler handler) override {
    co_return co_await client_->Subscribe(characteristic, std::move(handler));
  }
  asio::awaitable<Result<void>> WriteWithoutResponse(const ble::Characteristic& characteristic,
                                                     ByteView value) override {
    // Handed on without a coroutine of its own: every raster write comes this way.
    return client_->WriteWithoutResponse(characteristic, value);
  }
  void SetLinkLostHandler(ble::LinkLostHandler handler) override {
    client_->SetLinkLostHandler(std::move(handler));
  }
  asio::awaitable<void> Disconnect() override { co_await client_->Disconnect(); }

 private:
  // Declared first, so the client goes before its controller.
  std::shared_ptr<HciDevice> device_;
  std::unique_ptr<GattClient> client_;
};

}  // namespace

// State kept apart from ReopeningDevice, so that a Reopen still suspended can outlive it. At most
// one Reopen runs at a time: Lost starts one only when it has a controller to drop, and `current`
// stays null until that Reopen adopts the next.
struct ReopeningDevice::Shared : std::enable_shared_from_this<Shared> {
  Shared(asio::any_io_executor executor, Opener open, LogSink log, Backoff backoff)
      : executor(executor), open(std::move(open)), log(std::move(log)), backoff(backoff), pause(executor) {}

  asio::any_io_executor executor;
  Opener open;
  LogSink log;
  Backoff backoff;
  // On the loop's clock, so that a test can step through the pauses.
  Timer pause;
  // Null from a loss until the next controller is adopted.
  std::shared_ptr<HciDevice> current;
  // Read by requests only while `current` is null, and by then Lost has set it.
  std::string lost_reason;
  bool stopped = false;

  // Needs a shared_ptr that already owns this object, since weak_from_this gives an empty pointer
  // before that. This is why the ReopeningDevice constructor makes the call and not the
  // constructor of Shared.
  void Adopt(std::shared_ptr<HciDevice> device) {
    current = std::move(device);
    // The handler holds the state weakly, because the state owns the device and so the core; a
    // strong pointer would close a cycle. The bare core pointer only tells Lost which controller
    // is speaking and is never dereferenced there.
    current->core()->SetLostHandler(
        [weak = weak_from_this(), core = current->core().get()](const std::string& reason) {
          if (auto self = weak.lock()) self->Lost(core, reason);
        });
  }

  void Lost(const hci::ControllerCore* core, const std::string& reason) {
    // Ignores a report that comes after the end, while no controller is held, or from a core that
    // has been replaced. A second report of the same loss stops here too.
    if (stopped || !current || current->core().get() != core) return;
    current.reset();
    lost_reason = reason;
    log("Bluetooth controller lost: " + reason + "; reopening it");
    asio::co_spawn(executor, Reopen(shared_from_this()), asio::detached);
  }

  // Static, with the state as a parameter, so that the coroutine frame owns it for as long as it
  // runs; a member coroutine would hold only a bare `this`.
  static asio::awaitable<void> Reopen(std::shared_ptr<Shared> self) {
    auto wait = self->backoff.first;
    for (;;) {
      bool waited = co_await self->pause.WaitUntil(self->pause.Now() + wait);
      // `stopped` is checked as well, because the device may go after the pause has run out but
      // before this coroutine resumes.
      if (!waited || self->stopped) co_return;
      auto opened = co_await self->open();
      // The device may have gone during the open. The controller just opened is then released with
      // this frame.
      if (self->stopped) co_return;
      // Until Adopt sets the handler, nobody hears of a loss. A core that closed in that gap is
      // caught here and counts as a failed attempt.
      if (opened && !(*opened)->core()->Closed()) {
        self->Adopt(std::move(*opened));
        self->log("Bluetooth controller reopened");
        co_return;
      }
      // With the default Backoff the pauses are 0.5, 1, 2 and 4 seconds, then 5 each time, as
      // doubling 4 would pass the limit.
      wait = std::min(wait * 2, self->backoff.longest);
    }
  }
};

ReopeningDevice::ReopeningDevice(asio::any_io_executor executor, std::shared_ptr<HciDevice> first,
                                 Opener open, LogSink log, Backoff backoff)
    : shared_(std::make_shared<Shared>(executor, std::move(open), std::move(log), backoff)) {
  shared_->Adopt(std::move(first));
}

ReopeningDevice::~ReopeningDevice() {
  // Set before the cancel, so that a Reopen woken from its pause finds it. One that is inside
  // open() sees it when that call returns.
  shared_->stopped = true;
  shared_->pause.Cancel();
}

bool ReopeningDevice::HasController() const { return shared_->current != nullptr; }

asio::awaitable<Result<void>> ReopeningDevice::Scan(Context::Ptr context, ScanHandler handler) {
  // The local copy keeps this device alive across the await, even if Lost clears `current`
  // meanwhile.
  std::shared_ptr<HciDevice> device = shared_->current;
  if (!device) co_return Fail("no controller: " + shared_->lost_reason);
  co_return co_await device->Scan(std::move(context), std::move(handler));
}

asio::awaitable<Result<std::unique_ptr<GattClient>>> ReopeningDevice::Connect(Context::Ptr context,
                                                                              const Address& address) {
  std::shared_ptr<HciDevice> device = shared_->current;
  if (!device) co_return Fail("can't dial: no controller: " + shared_->lost_reason);
  auto client = co_await device->Connect(std::move(context), address);
  if (!client) co_return Fail(client.error());
  // Ties the link to the device that made it, which by now may no longer be `current`.
  std::unique_ptr<GattClient> held = std::make_unique<HeldClient>(std::move(*client), device);
  co_return held;
}

}  // namespace vorn::host
