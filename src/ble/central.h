// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the printer driver and the daemon need of the BLE central stack: the default
// BLE device (scan, connect) and the GATT client of one connected link. The stack
// behind it drives the controller over HCI; tests put a scripted fake in its place.
//
// Threading: everything runs on the daemon's one event-loop thread. Scan handlers and
// notification handlers are called from the stack's own coroutines on that thread and
// must never wait.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ble/advertisement.h"
#include "ble/uuid.h"
#include "common/bytes.h"
#include "common/context.h"
#include "common/error.h"

namespace vorn::ble {

// What an ATT Write Command spends of the MTU before its value: the opcode (one byte)
// and the attribute handle (two), Vol 3, Part F, 3.4.5.3.
inline constexpr std::size_t kWriteHeaderSize = 3;

struct Descriptor {
  std::uint16_t handle = 0;
  Uuid uuid;
};

struct Characteristic {
  Uuid uuid;
  std::uint8_t properties = 0;
  std::uint16_t declaration_handle = 0;
  std::uint16_t value_handle = 0;
  // One less than the next characteristic's declaration, or the service's end.
  std::uint16_t end_handle = 0;
  std::vector<Descriptor> descriptors;
  // Recorded by descriptor discovery when a 0x2902 descriptor is found.
  std::optional<std::uint16_t> cccd_handle;
};

struct Service {
  Uuid uuid;
  std::uint16_t start_handle = 0;
  std::uint16_t end_handle = 0;
  std::vector<Characteristic> characteristics;
};

// Receives each notification value (without opcode and handle) in a buffer of its own.
using NotificationHandler = std::function<void(Bytes value)>;
using ScanHandler = std::function<void(const Advertisement&)>;
// Receives why the link went down ("link lost: Connection Timeout").
using LinkLostHandler = std::function<void(const Error& cause)>;

// The connected GATT client of one link. Every operation is serialised on the link.
class GattClient {
 public:
  virtual ~GattClient() = default;

  // The link's current ATT MTU: 23 until an exchange succeeds.
  virtual std::uint16_t Mtu() const = 0;
  // Exchange MTU with `client_rx_mtu` as ours; yields the link's ATT MTU from then on:
  // the peer's Server Rx MTU, taken as 23 when below (Vol 3, Part F, 3.2.8).
  virtual asio::awaitable<Result<std::uint16_t>> ExchangeMtu(std::uint16_t client_rx_mtu) = 0;
  // Primary services whose UUID equals one of `uuids` (same length and bytes).
  virtual asio::awaitable<Result<std::vector<Service>>> DiscoverServices(
      std::vector<Uuid> uuids) = 0;
  virtual asio::awaitable<Result<std::vector<Characteristic>>> DiscoverCharacteristics(
      const Service& service) = 0;
  // Fills `characteristic.descriptors` and its CCCD handle, and yields the descriptors.
  virtual asio::awaitable<Result<std::vector<Descriptor>>> DiscoverDescriptors(
      Characteristic& characteristic) = 0;
  // Notifications (not indications); "CCCD not found" without a recorded CCCD.
  virtual asio::awaitable<Result<void>> Subscribe(const Characteristic& characteristic,
                                                  NotificationHandler handler) = 0;
  // One ATT Write Command; "invalid argument" when longer than MTU - kWriteHeaderSize.
  // Returns once the packet is with the controller.
  virtual asio::awaitable<Result<void>> WriteWithoutResponse(
      const Characteristic& characteristic, ByteView value) = 0;
  // Calls `handler` once when the link goes down, whoever ended it, or at once when it
  // is down already; a later call replaces it, an empty one removes it. Like a
  // notification handler, it runs on the stack's own task and must not wait.
  virtual void SetLinkLostHandler(LinkLostHandler handler) = 0;
  // HCI Disconnect (0x13) if the link is up; returns once acknowledged. Never fails.
  virtual asio::awaitable<void> Disconnect() = 0;
};

// The default BLE device: the controller opened once at start-up.
class Device {
 public:
  virtual ~Device() = default;

  // Calls `handler` for every delivered advertisement until scanning is off again after
  // `context` has ended (so reports that arrive between the end and the controller's
  // stop are delivered too), then returns that end as the error ("context canceled" or
  // "context deadline exceeded"), or fails at once when the scan cannot start.
  virtual asio::awaitable<Result<void>> Scan(Context::Ptr context, ScanHandler handler) = 0;
  // Connects to `address` under `context`; "can't dial: ..." on failure. The link lives
  // under `context` too: when it ends, a pending ATT request stops waiting and every
  // later operation but Disconnect fails, each with the context's reason ("ATT request
  // failed: context deadline exceeded", or for a write "context deadline exceeded").
  virtual asio::awaitable<Result<std::unique_ptr<GattClient>>> Connect(
      Context::Ptr context, const Address& address) = 0;
};

}  // namespace vorn::ble
