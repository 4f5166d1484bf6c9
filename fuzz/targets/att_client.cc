// SPDX-License-Identifier: Apache-2.0
// Any ATT traffic a peer may send while the client discovers the printer's profile,
// subscribes and writes: PDUs on the ATT channel, signalling and SMP commands, in any
// order, cut into ACL fragments. The client must neither read past a PDU nor stall;
// the link is dropped at the end so that every pending request ends. Where the input
// says so, the exchange's time limit ends instead: then every procedure must end at
// once, with the link still up and the request timeout an hour away.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cstdint>

#include "ble/central.h"
#include "common/wakeup.h"
#include "gatt/client.h"
#include "tests/support/fake_controller.h"

namespace {

constexpr std::uint16_t kHandle = 0x0040;
const vorn::Bytes kStatusQuery = {0x22, 0x21, 0xA1, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF};

// A PDU header byte that stands for the end of the exchange's limit rather than a PDU.
constexpr std::uint8_t kLimitEnds = 0xFF;

asio::awaitable<void> UseProfile(vorn::ble::GattClient& client, bool& done) {
  (void)co_await client.ExchangeMtu(100);
  // A braced list for a vector inside a co_await expression does not compile with
  // g++ 12 (docs/reliability.md).
  std::vector<vorn::ble::Uuid> wanted = {vorn::ble::Uuid::From16(0xAE30)};
  auto services = co_await client.DiscoverServices(std::move(wanted));
  if (!services) {
    done = true;
    co_return;
  }
  for (auto& service : *services) {
    auto characteristics = co_await client.DiscoverCharacteristics(service);
    if (!characteristics) continue;
    for (auto& characteristic : *characteristics) {
      (void)co_await client.DiscoverDescriptors(characteristic);
      vorn::ble::NotificationHandler ignore = [](vorn::Bytes) {};
      (void)co_await client.Subscribe(characteristic, std::move(ignore));
      (void)co_await client.WriteWithoutResponse(characteristic, kStatusQuery);
    }
  }
  done = true;
}

asio::awaitable<void> Inject(vorn::test::FakeController& controller, vorn::ByteView data,
                             vorn::Context& limit, bool& injected) {
  static constexpr std::uint16_t kCids[] = {0x0004, 0x0004, 0x0005, 0x0006};
  std::size_t pos = 0;
  // Each PDU: a byte whose low 2 bits pick the channel and whose rest is the length.
  while (pos < data.size()) {
    if (data[pos] == kLimitEnds) {
      limit.Cancel();
      injected = true;
      co_return;
    }
    std::uint16_t cid = kCids[data[pos] & 0x03];
    std::size_t length = std::min<std::size_t>(data[pos] >> 2, data.size() - pos - 1);
    controller.InjectFrame(cid, data.subspan(pos + 1, length));
    pos += 1 + length;
    co_await vorn::Sleep(std::chrono::microseconds(0));
  }
  controller.InjectDisconnect(0x13);
  injected = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  asio::io_context io;
  vorn::test::FakeController controller(io.get_executor(), kHandle);
  auto limit = vorn::Context::WithCancel(vorn::Context::Background());
  vorn::gatt::ClientOptions options;
  options.request_timeout = std::chrono::hours(1);
  options.limit = limit;
  auto client = vorn::gatt::MakeGattClient(io.get_executor(), controller, kHandle, options);
  bool done = false, injected = false;
  asio::co_spawn(io, UseProfile(*client, done), asio::detached);
  asio::co_spawn(io, Inject(controller, vorn::ByteView(data, size), *limit, injected),
                 asio::detached);
  while (!injected && io.run_one()) {
  }
  if (limit->Done()) {
    // Nothing is left to wait for but what the limit should have ended: a procedure
    // still waiting here would wait for the hour.
    io.run_for(std::chrono::seconds(1));
    if (!done) __builtin_trap();
    controller.InjectDisconnect(0x13);
  }
  io.run();
  return 0;
}
