// SPDX-License-Identifier: Apache-2.0
#include "gatt/client.h"

#include <asio/any_io_executor.hpp>
#include <map>
#include <optional>
#include <utility>

#include "att/client.h"
#include "att/error_codes.h"
#include "common/failure_phrases.h"
#include "gatt/declarations.h"
#include "gatt/discovery.h"
#include "hci/packets.h"
#include "l2cap/central_channels.h"
#include "l2cap/link.h"

namespace vorn::gatt {
namespace {

class LinkClient : public ble::GattClient {
 public:
  LinkClient(const asio::any_io_executor& executor, hci::Controller& controller,
             std::uint16_t connection_handle, ClientOptions options)
      : link_(l2cap::Link::Create(executor, controller, connection_handle)),
        att_(link_, att::Client::Options{options.request_timeout, options.limit}),
        limit_(options.limit),
        drain_timeout_(options.drain_timeout) {
    l2cap::AnswerAsCentral(*link_);
    att_.SetNotificationHandler(
        [this](std::uint16_t handle, ByteView value) { Deliver(handle, value); });
    disconnect_registration_ = controller.OnDisconnect(
        [this](std::uint16_t handle, std::uint8_t reason) {
          // The callback is registered with the controller, not with the link, so the handle
          // decides whether the event concerns this client.
          if (handle == link_->connection_handle()) OnDown(reason);
        });
  }

  ~LinkClient() override {
    // Both callbacks are taken away first, as either would otherwise reach a half-destroyed
    // object. link_ is shared, so Detach is called outright instead of relying on the last owner
    // to let go.
    link_->controller().Remove(disconnect_registration_);
    att_.SetNotificationHandler(nullptr);
    link_->Detach();
  }

  std::uint16_t Mtu() const override { return att_.mtu(); }

  asio::awaitable<Result<std::uint16_t>> ExchangeMtu(std::uint16_t client_rx_mtu) override {
    // Checked before the lock is taken, so a bad size fails without waiting or sending.
    if (client_rx_mtu < kMinMtu || client_rx_mtu > kMaxMtu) co_return Fail("invalid argument");
    auto turn = co_await lock_.Acquire();
    Bytes request = att::ExchangeMtuRequest{client_rx_mtu}.Build();
    auto answer = co_await att_.Request(std::move(request));
    if (!answer) co_return Fail(answer.error());
    if (answer->error) co_return Fail(att::ErrorText(*answer->error));
    auto response = att::ExchangeMtuResponse::Read(answer->pdu);
    if (!response) co_return Fail("invalid response");
    // Both sizes change only after a valid response; a failure above leaves the MTU as it was.
    att_.SetRxMtu(client_rx_mtu);
    att_.SetPeerMtu(response->mtu);
    co_return att_.mtu();
  }

  asio::awaitable<Result<std::vector<ble::Service>>> DiscoverServices(
      std::vector<ble::Uuid> uuids) override {
    auto turn = co_await lock_.Acquire();
    // uuids was taken by value and lives in this coroutine's frame, so the reference passed on
    // stays valid while discovery is suspended.
    co_return co_await DiscoverPrimaryServices(att_, uuids);
  }

  asio::awaitable<Result<std::vector<ble::Characteristic>>> DiscoverCharacteristics(
      const ble::Service& service) override {
    auto turn = co_await lock_.Acquire();
    co_return co_await gatt::DiscoverCharacteristics(att_, service);
  }

  asio::awaitable<Result<std::vector<ble::Descriptor>>> DiscoverDescriptors(
      ble::Characteristic& characteristic) override {
    auto turn = co_await lock_.Acquire();
    auto descriptors = co_await gatt::DiscoverDescriptors(att_, characteristic);
    if (!descriptors) co_return Fail(descriptors.error());
    characteristic.descriptors = *descriptors;
    // Cleared first, so that a repeated discovery that finds no CCCD does not leave an old handle
    // for Subscribe to write to.
    characteristic.cccd_handle.reset();
    const ble::Uuid cccd = ble::Uuid::From16(kClientCharacteristicConfigurationType);
    for (const ble::Descriptor& descriptor : *descriptors) {
      if (descriptor.uuid == cccd) {
        characteristic.cccd_handle = descriptor.handle;
        break;
      }
    }
    co_return descriptors;
  }

  asio::awaitable<Result<void>> Subscribe(const ble::Characteristic& characteristic,
                                          ble::NotificationHandler handler) override {
    auto turn = co_await lock_.Acquire();
    // The handle comes from DiscoverDescriptors, which therefore has to run on this characteristic
    // first. Replacing a handler needs it too, since this test precedes the lookup.
    if (!characteristic.cccd_handle) co_return Fail("CCCD not found");
    auto subscribed = subscriptions_.find(characteristic.value_handle);
    if (subscribed != subscriptions_.end()) {
      // The peer is already sending for this handle, so swapping the handler is enough and nothing
      // goes over the air.
      subscribed->second = std::move(handler);
      co_return Result<void>{};
    }
    // The value 0x0001 goes out low byte first, as 01 00.
    Bytes request = att::WriteRequest{*characteristic.cccd_handle,
                                      ByteWriter().U16(kNotificationsEnabled).Take()}
                        .Build();
    auto answer = co_await att_.Request(std::move(request));
    if (!answer) co_return Fail(answer.error());
    if (answer->error) co_return Fail(att::ErrorText(*answer->error));
    if (!att::WriteResponse::Read(answer->pdu)) co_return Fail("invalid response");
    // Stored only once the peer has confirmed, so after a failed write the next Subscribe sends
    // the request again. A notification that arrives before this point finds no entry and is
    // dropped.
    subscriptions_[characteristic.value_handle] = std::move(handler);
    co_return Result<void>{};
  }

  asio::awaitable<Result<void>> WriteWithoutResponse(const ble::Characteristic& characteristic,
                                                     ByteView value) override {
    // A free lock is taken without suspending; only a contended write waits in the queue.
    std::optional<AsyncMutex::Guard> turn = lock_.TryAcquire();
    if (!turn) {
      auto taken = co_await lock_.Acquire();
      turn.emplace(std::move(taken));
    }
    // A Write Command has no answer that could report a failure, so the link and the time limit
    // are tested here, after the wait for the lock, during which either may have ended.
    if (!link_->Up()) co_return Fail(*link_->closed());
    if (limit_ && limit_->Done()) co_return Fail(*limit_->Err());
    // With a 3-byte header, an MTU of 23 takes a value of 20 bytes and refuses one of 21.
    if (value.size() + ble::kWriteHeaderSize > att_.mtu()) co_return Fail("invalid argument");
    write_pdu_ =
        att::WriteCommand::Build(characteristic.value_handle, value, std::move(write_pdu_));
    co_return co_await att_.Send(write_pdu_);
  }

  void SetLinkLostHandler(ble::LinkLostHandler handler) override {
    link_lost_ = std::move(handler);
    // If the link is already down its disconnect event has passed, so the handler is called here,
    // before this method returns. The exchange empties the member first, so the same handler
    // cannot be called again by OnDown.
    if (link_lost_ && !link_->Up()) std::exchange(link_lost_, nullptr)(*link_->closed());
  }

  asio::awaitable<void> Disconnect() override {
    auto turn = co_await lock_.Acquire();
    if (!link_->Up()) co_return;
    co_await link_->controller().WaitCompleted(link_->connection_handle(), drain_timeout_);
    // The link may have dropped during the wait, and its handle would then no longer name this
    // connection.
    if (!link_->Up()) co_return;
    // The controller's answer, whatever it is, ends the operation: the caller is done
    // with the link either way.
    Bytes parameters =
        hci::DisconnectBytes(link_->connection_handle(), hci::kRemoteUserTerminatedConnection);
    auto acknowledged = co_await link_->controller().Command(hci::op::kDisconnect, parameters);
    (void)acknowledged;
  }

 private:
  void Deliver(std::uint16_t handle, ByteView value) {
    auto subscription = subscriptions_.find(handle);
    // An empty handler is a valid entry: the peer keeps sending and the values are discarded.
    if (subscription == subscriptions_.end() || !subscription->second) return;
    subscription->second(Bytes(value.begin(), value.end()));
  }

  // The link has seen the same event first (it registered first), so its cause is set.
  void OnDown(std::uint8_t reason) {
    if (!link_lost_) return;
    Error cause = link_->closed() ? *link_->closed()
                                  : Error(std::string(phrases::kLinkLost) + ": " +
                                              hci::HciErrorName(reason),
                                          Cause::kLinkLost);
    std::exchange(link_lost_, nullptr)(cause);
  }

  // Declared before att_, which is constructed from it and is destroyed first.
  std::shared_ptr<l2cap::Link> link_;
  att::Client att_;
  Context::Ptr limit_;
  std::chrono::steady_clock::duration drain_timeout_;
  AsyncMutex lock_;
  // The Write Command being sent, held under lock_ and kept for the next write.
  Bytes write_pdu_;
  // Keyed by value handle, which is what a notification carries. Entries stay until the client is
  // destroyed.
  std::map<std::uint16_t, ble::NotificationHandler> subscriptions_;
  ble::LinkLostHandler link_lost_;
  std::uint64_t disconnect_registration_ = 0;
};

}  // namespace

std::unique_ptr<ble::GattClient> MakeGattClient(const asio::any_io_executor& executor,
                                                hci::Controller& controller,
                                                std::uint16_t connection_handle) {
  // The defaults are 30 seconds for a request, no overall limit and 2 seconds to drain.
  return MakeGattClient(executor, controller, connection_handle, ClientOptions{});
}

std::unique_ptr<ble::GattClient> MakeGattClient(const asio::any_io_executor& executor,
                                                hci::Controller& controller,
                                                std::uint16_t connection_handle,
                                                ClientOptions options) {
  return std::make_unique<LinkClient>(executor, controller, connection_handle, options);
}

}  // namespace vorn::gatt
