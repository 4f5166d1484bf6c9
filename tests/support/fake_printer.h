// SPDX-License-Identifier: Apache-2.0
#pragma once
// A scripted stand-in for the BLE central stack and the printer behind it, for tests of
// the driver and the methods. FakeDevice plays the default BLE device (scan deliveries
// and connections); FakeLink is the printer's side of a link: its GATT database, its
// answers, and a record of every operation and write with timestamps.
//
// Threading: one event-loop thread, like the real stack.

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ble/central.h"

namespace vorn::testing {

using Clock = std::chrono::steady_clock;

struct RecordedWrite {
  std::uint16_t handle = 0;
  Bytes value;
  Clock::time_point started;
  Clock::time_point returned;
};

// Value handles of the default database.
inline constexpr std::uint16_t kPrintHandle = 0x0003;
inline constexpr std::uint16_t kNotifyHandle = 0x0005;
inline constexpr std::uint16_t kCccdHandle = 0x0006;
inline constexpr std::uint16_t kDataHandle = 0x0008;

ble::Characteristic MakeCharacteristic(std::uint16_t uuid16, std::uint16_t value_handle);

class FakeLink {
 public:
  FakeLink();

  // --- The printer's script. ---
  std::optional<Error> mtu_error;
  std::uint16_t mtu_reply = 100;
  std::optional<Error> services_error;
  std::vector<ble::Service> services;  // default: AE30, handles 1 to 8
  std::optional<Error> characteristics_error;
  std::vector<ble::Characteristic> characteristics;  // default: AE01, AE02, AE03
  // Descriptors each characteristic's discovery yields; default: a CCCD under AE02.
  std::vector<ble::Descriptor> notify_descriptors;
  std::optional<Error> subscribe_error;
  // Called after every write that was taken (the handler may Notify).
  std::function<void(FakeLink&, const RecordedWrite&)> on_write;
  // Writes numbered from 0; this one and every later one fail with `write_error`.
  std::optional<std::size_t> fail_from_write;
  Error write_error{"link closed"};
  // How long each write takes before it returns.
  Clock::duration write_latency{};

  // --- Driving the link. ---
  // Delivers one notification value to the subscribed handler, as the stack would.
  void Notify(Bytes value);
  // As Notify, `delay` from now; the link must outlive the event loop's work.
  void NotifyAfter(const asio::any_io_executor& executor, Clock::duration delay, Bytes value);
  bool subscribed() const { return static_cast<bool>(handler_); }
  // The link goes down under the central: the link-lost handler hears `cause`, and
  // every later write fails with it.
  void LoseLink(Error cause = Error("link lost: Remote User Terminated Connection"));

  // --- What happened. ---
  std::vector<std::string> calls;  // "mtu 100", "services", "characteristics",
                                   // "descriptors 0x0005", "subscribe 0x0005",
                                   // "write 0x0003", "disconnect"
  std::vector<RecordedWrite> writes;
  int disconnects = 0;
  // Writes to one handle, in order.
  std::vector<RecordedWrite> WritesTo(std::uint16_t handle) const;

 private:
  friend class FakeGattClient;
  std::uint16_t mtu_ = 23;
  ble::NotificationHandler handler_;
  ble::LinkLostHandler link_lost_;
  std::optional<Error> lost_;
  std::size_t write_count_ = 0;
};

class FakeGattClient : public ble::GattClient {
 public:
  explicit FakeGattClient(std::shared_ptr<FakeLink> link) : link_(std::move(link)) {}
  std::uint16_t Mtu() const override { return link_->mtu_; }
  asio::awaitable<Result<std::uint16_t>> ExchangeMtu(std::uint16_t client_rx_mtu) override;
  asio::awaitable<Result<std::vector<ble::Service>>> DiscoverServices(
      std::vector<ble::Uuid> uuids) override;
  asio::awaitable<Result<std::vector<ble::Characteristic>>> DiscoverCharacteristics(
      const ble::Service& service) override;
  asio::awaitable<Result<std::vector<ble::Descriptor>>> DiscoverDescriptors(
      ble::Characteristic& characteristic) override;
  asio::awaitable<Result<void>> Subscribe(const ble::Characteristic& characteristic,
                                          ble::NotificationHandler handler) override;
  asio::awaitable<Result<void>> WriteWithoutResponse(const ble::Characteristic& characteristic,
                                                     ByteView value) override;
  void SetLinkLostHandler(ble::LinkLostHandler handler) override;
  asio::awaitable<void> Disconnect() override;

 private:
  std::shared_ptr<FakeLink> link_;
  bool connected_ = true;
};

struct ScanDelivery {
  ble::Advertisement adv;
  // Waited before this delivery; deliveries with no delay come back to back, before
  // the scan can notice that a match cancelled it.
  Clock::duration delay{};
};

ble::Advertisement MakeAdvertisement(std::string_view address_text, std::string_view name,
                                     bool in_scan_response = false);

class FakeDevice : public ble::Device {
 public:
  FakeDevice() : link(std::make_shared<FakeLink>()) {}

  // The printer by default: "MXW01" at c0:12:34:ab:cd:ef.
  std::vector<ScanDelivery> deliveries{{MakeAdvertisement("c0:12:34:ab:cd:ef", "MXW01"), {}}};
  std::optional<Error> scan_error;
  std::optional<Error> connect_error;
  // The printer never answers the connection request: Connect waits for its context.
  bool connect_pends = false;
  std::shared_ptr<FakeLink> link;

  int scans = 0;
  std::vector<ble::Address> connects;
  // The handler of the latest scan, kept as the stack may keep it.
  ble::ScanHandler last_handler;

  asio::awaitable<Result<void>> Scan(Context::Ptr context, ble::ScanHandler handler) override;
  asio::awaitable<Result<std::unique_ptr<ble::GattClient>>> Connect(
      Context::Ptr context, const ble::Address& address) override;
};

// A notification value: 22 21 cmd 00, the payload length, then `rest` (payload etc.).
Bytes MakeNotification(std::uint8_t cmd, std::uint16_t payload_len, Bytes rest);

}  // namespace vorn::testing
