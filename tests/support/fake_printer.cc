// SPDX-License-Identifier: Apache-2.0
#include "tests/support/fake_printer.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <cstdio>
#include <utility>

#include "common/wakeup.h"

namespace vorn::testing {
namespace {

// Plays a BLE device, its GATT client and the printer from values the test sets. FakeDevice
// delivers advertisements and hands out a FakeGattClient, which keeps only its own connected flag
// and works on the shared FakeLink. An operation is logged in `calls` before its scripted error is
// looked at, so failed attempts show up there too. The usual order is discovery of descriptors,
// then Subscribe, after which Notify reaches the handler until LoseLink or Disconnect clears it.
std::string HandleText(std::uint16_t handle) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", handle);
  return text;
}

}  // namespace

// Puts the declaration one handle below the value, so value 0x0003 is declared at 0x0002. The
// range ends at the value itself, which leaves no room for descriptors unless the caller widens
// it.
ble::Characteristic MakeCharacteristic(std::uint16_t uuid16, std::uint16_t value_handle) {
  ble::Characteristic chr;
  chr.uuid = ble::Uuid::From16(uuid16);
  chr.properties = 0x1C;
  chr.declaration_handle = static_cast<std::uint16_t>(value_handle - 1);
  chr.value_handle = value_handle;
  chr.end_handle = value_handle;
  return chr;
}

FakeLink::FakeLink() {
  ble::Service service;
  service.uuid = ble::Uuid::From16(0xAE30);
  service.start_handle = 0x0001;
  service.end_handle = 0x0008;
  services = {service};
  characteristics = {MakeCharacteristic(0xAE01, kPrintHandle),
                     MakeCharacteristic(0xAE02, kNotifyHandle),
                     MakeCharacteristic(0xAE03, kDataHandle)};
  // The CCCD at 0x0006 follows the value at 0x0005, so this characteristic's range has to reach
  // past its value.
  characteristics[1].end_handle = kCccdHandle;
  notify_descriptors = {ble::Descriptor{kCccdHandle, ble::Uuid::From16(0x2902)}};
}

void FakeLink::Notify(Bytes value) {
  if (handler_) handler_(std::move(value));
}

void FakeLink::LoseLink(Error cause) {
  // Kept as well as reported: later writes fail with it, and a link-lost handler set afterwards
  // still hears of it.
  lost_ = cause;
  handler_ = nullptr;
  // Emptied before the call, so the handler runs once for a loss and may install another while it
  // runs.
  if (link_lost_) std::exchange(link_lost_, nullptr)(cause);
}

namespace {
asio::awaitable<void> DelayedNotify(FakeLink* link, Clock::duration delay, Bytes value) {
  co_await Sleep(delay);
  link->Notify(std::move(value));
}
}  // namespace

void FakeLink::NotifyAfter(const asio::any_io_executor& executor, Clock::duration delay,
                           Bytes value) {
  asio::co_spawn(executor, DelayedNotify(this, delay, std::move(value)), asio::detached);
}

std::vector<RecordedWrite> FakeLink::WritesTo(std::uint16_t handle) const {
  std::vector<RecordedWrite> out;
  for (const auto& write : writes) {
    if (write.handle == handle) out.push_back(write);
  }
  return out;
}

asio::awaitable<Result<std::uint16_t>> FakeGattClient::ExchangeMtu(std::uint16_t client_rx_mtu) {
  link_->calls.push_back("mtu " + std::to_string(client_rx_mtu));
  if (link_->mtu_error) co_return Fail(*link_->mtu_error);
  // The reply is taken as scripted, whatever the client offered; after an error the old MTU stays
  // in force.
  link_->mtu_ = link_->mtu_reply;
  co_return link_->mtu_reply;
}

asio::awaitable<Result<std::vector<ble::Service>>> FakeGattClient::DiscoverServices(
    std::vector<ble::Uuid> uuids) {
  link_->calls.push_back("services");
  if (link_->services_error) co_return Fail(*link_->services_error);
  std::vector<ble::Service> found;
  for (const auto& service : link_->services) {
    // Matches follow the link's order of services, and an empty `uuids` finds none.
    for (const auto& uuid : uuids) {
      if (service.uuid == uuid) found.push_back(service);
    }
  }
  co_return found;
}

asio::awaitable<Result<std::vector<ble::Characteristic>>> FakeGattClient::DiscoverCharacteristics(
    const ble::Service&) {
  link_->calls.push_back("characteristics");
  if (link_->characteristics_error) co_return Fail(*link_->characteristics_error);
  co_return link_->characteristics;
}

asio::awaitable<Result<std::vector<ble::Descriptor>>> FakeGattClient::DiscoverDescriptors(
    ble::Characteristic& characteristic) {
  link_->calls.push_back("descriptors " + HandleText(characteristic.value_handle));
  if (characteristic.value_handle != kNotifyHandle) co_return std::vector<ble::Descriptor>{};
  characteristic.descriptors = link_->notify_descriptors;
  for (const auto& descriptor : link_->notify_descriptors) {
    // Written into the caller's object: Subscribe refuses a characteristic without this handle, so
    // the same object, or a copy made after this, must be passed to it.
    if (descriptor.uuid == ble::Uuid::From16(0x2902)) characteristic.cccd_handle = descriptor.handle;
  }
  co_return link_->notify_descriptors;
}

asio::awaitable<Result<void>> FakeGattClient::Subscribe(const ble::Characteristic& characteristic,
                                                        ble::NotificationHandler handler) {
  link_->calls.push_back("subscribe " + HandleText(characteristic.value_handle));
  if (!characteristic.cccd_handle) co_return Fail("CCCD not found");
  if (link_->subscribe_error) co_return Fail(*link_->subscribe_error);
  link_->handler_ = std::move(handler);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> FakeGattClient::WriteWithoutResponse(
    const ble::Characteristic& characteristic, ByteView value) {
  link_->calls.push_back("write " + HandleText(characteristic.value_handle));
  // The value is copied and the start time taken before the latency below can suspend the write.
  RecordedWrite write{characteristic.value_handle, Bytes(value.begin(), value.end()),
                      Clock::now(), {}};
  if (!connected_) co_return Fail("link closed");
  if (link_->lost_) co_return Fail(*link_->lost_);
  // A write carries three bytes of ATT header, so an MTU of 100 takes 97 bytes and the initial 23
  // takes 20.
  if (value.size() > static_cast<std::size_t>(link_->mtu_) - 3) co_return Fail("invalid argument");
  // Writes refused above use up no number. With `fail_from_write` at 2, writes 0 and 1 are taken
  // and number 2 onwards fail, without entering `writes`.
  std::size_t index = link_->write_count_++;
  if (link_->fail_from_write && index >= *link_->fail_from_write) co_return Fail(link_->write_error);
  if (link_->write_latency.count() > 0) co_await Sleep(link_->write_latency);
  write.returned = Clock::now();
  link_->writes.push_back(write);
  if (link_->on_write) link_->on_write(*link_, link_->writes.back());
  co_return Result<void>{};
}

void FakeGattClient::SetLinkLostHandler(ble::LinkLostHandler handler) {
  link_->link_lost_ = std::move(handler);
  // A link lost before the handler was set is reported at once, and only once.
  if (link_->link_lost_ && link_->lost_) std::exchange(link_->link_lost_, nullptr)(*link_->lost_);
}

asio::awaitable<void> FakeGattClient::Disconnect() {
  link_->calls.push_back("disconnect");
  // Counts a client's first Disconnect only; a repeat still adds to `calls`.
  if (connected_) ++link_->disconnects;
  connected_ = false;
  link_->handler_ = nullptr;
  link_->link_lost_ = nullptr;
  co_return;
}

ble::Advertisement MakeAdvertisement(std::string_view address_text, std::string_view name,
                                     bool in_scan_response) {
  ble::Advertisement adv;
  // "c0:12:34:ab:cd:ef": most significant first; stored least significant first.
  for (int i = 0; i < 6; ++i) {
    unsigned value = 0;
    // Each pair starts three characters after the last: i = 0 reads "c0" into bytes[5], i = 5
    // reads "ef" into bytes[0].
    std::sscanf(std::string(address_text.substr(static_cast<std::size_t>(i) * 3, 2)).c_str(),
                "%x", &value);
    adv.address.bytes[static_cast<std::size_t>(5 - i)] = static_cast<std::uint8_t>(value);
  }
  Bytes name_field = {0x02, 0x01, 0x06};
  if (!name.empty()) {
    // The length counts the type byte and the name but not itself: "MXW01" gives 6. It is one
    // byte, so a name may have at most 254.
    name_field.push_back(static_cast<std::uint8_t>(name.size() + 1));
    name_field.push_back(0x09);
    name_field.insert(name_field.end(), name.begin(), name.end());
  }
  if (in_scan_response) {
    adv.advertising_data = {0x02, 0x01, 0x06};
    // Skips the three bytes put in front of the name, which stay in the advertising data; an empty
    // name leaves the scan response empty.
    adv.scan_response.assign(name_field.begin() + 3, name_field.end());
  } else {
    adv.advertising_data = name_field;
  }
  return adv;
}

asio::awaitable<Result<void>> FakeDevice::Scan(Context::Ptr context, ble::ScanHandler handler) {
  ++scans;
  if (scan_error) co_return Fail(*scan_error);
  last_handler = handler;
  for (const auto& delivery : deliveries) {
    if (delivery.delay.count() > 0) {
      Wakeup wakeup(co_await asio::this_coro::executor);
      ContextWatch watch(context, wakeup);
      // A context that is already done skips the wait, and one that ends during it stops the
      // remaining deliveries.
      if (!context->Done()) co_await wakeup.WaitFor(delivery.delay);
      if (context->Done()) break;
    }
    handler(delivery.adv);
  }
  // Running out of deliveries doesn't end the scan; it lasts until the context is done and returns
  // that cause.
  co_return Fail(co_await WaitDone(context));
}

asio::awaitable<Result<std::unique_ptr<ble::GattClient>>> FakeDevice::Connect(
    Context::Ptr context, const ble::Address& address) {
  connects.push_back(address);
  if (connect_error) co_return Fail(*connect_error);
  // The wait ends only with the context, so a pending connection always comes out as the canceled
  // dial below.
  if (connect_pends) (void)co_await WaitDone(context);
  if (context->Done()) co_return Fail("can't dial: connection canceled");
  // Every client shares this link and nothing in it is reset, so the MTU, a lost link and the
  // write count carry over to the next connection.
  co_return std::make_unique<FakeGattClient>(link);
}

// `payload_len` is written as given and not checked against `rest`, which starts at offset 6, so
// the two may disagree.
Bytes MakeNotification(std::uint8_t cmd, std::uint16_t payload_len, Bytes rest) {
  ByteWriter value;
  value.U8(0x22).U8(0x21).U8(cmd).U8(0x00).U16(payload_len).Append(rest);
  return value.Take();
}

}  // namespace vorn::testing
