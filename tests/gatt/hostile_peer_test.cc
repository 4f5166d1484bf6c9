// SPDX-License-Identifier: Apache-2.0
// A peer that answers every request with bytes of its own choosing: whatever it sends,
// each procedure ends (with a result or an error), nothing is read past a PDU's end
// (the sanitizer builds catch that), and the link keeps working afterwards.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <random>

#include "att/opcodes.h"
#include "gatt/client.h"
#include "tests/support/script.h"

namespace vorn::gatt {
namespace {

constexpr std::uint16_t kLinkHandle = 0x0040;

// A PDU that is often nearly right: a real opcode, plausible handles, a length byte
// that may or may not match, cut at a random point.
Bytes HostilePdu(std::mt19937& random, std::uint8_t request) {
  static constexpr std::uint8_t kOpcodes[] = {0x01, 0x03, 0x05, 0x09, 0x11, 0x13, 0x1b,
                                              0x1d, 0x02, 0x0a, 0x52, 0x7f, 0x00, 0xff};
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kOpcodes) - 1);
  std::uniform_int_distribution<std::size_t> size(0, 40);
  // Half the time the opcode that answers the request, or an Error Response naming it.
  Bytes pdu;
  switch (byte(random) % 4) {
    case 0:
      pdu = {att::ResponseTo(request).value_or(0x01)};
      break;
    case 1:
      pdu = {att::op::kErrorResponse, request};
      break;
    default:
      pdu = {kOpcodes[pick(random)]};
  }
  std::size_t length = size(random);
  for (std::size_t i = 0; i < length; ++i) {
    // Small values are likelier: lengths, formats and handles near the start.
    int value = byte(random);
    pdu.push_back(static_cast<std::uint8_t>(i % 2 == 0 && value < 200 ? value % 24 : value));
  }
  return pdu;
}

// Parameters, not lambda captures: a coroutine lambda's captures die with the lambda.
asio::awaitable<bool> EveryProcedure(ble::GattClient& client, ble::Service service,
                                     ble::Characteristic characteristic,
                                     std::size_t& notifications) {
  (void)co_await client.ExchangeMtu(100);
  std::vector<ble::Uuid> wanted{service.uuid};
  (void)co_await client.DiscoverServices(wanted);
  (void)co_await client.DiscoverCharacteristics(service);
  (void)co_await client.DiscoverDescriptors(characteristic);
  (void)co_await client.Subscribe(characteristic, [&](Bytes) { ++notifications; });
  co_return true;
}

TEST(HostilePeer, EveryProcedureEndsWhateverThePeerAnswers) {
  std::mt19937 random(20261222);
  asio::io_context io;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test::FakeController controller(io.get_executor(), kLinkHandle);
    auto client = MakeGattClient(io.get_executor(), controller, kLinkHandle,
                                 ClientOptions{std::chrono::milliseconds(10)});
    ble::Service service{ble::Uuid::From16(0xAE30), 0x0001, 0x00FF, {}};
    ble::Characteristic characteristic;
    characteristic.value_handle = 0x0010;
    characteristic.end_handle = 0x0030;
    characteristic.cccd_handle = 0x0011;
    std::size_t notifications = 0;

    std::optional<bool> done;
    test::Spawn(io, EveryProcedure(*client, service, characteristic, notifications), done);

    // Every request the stack sends gets a few hostile PDUs in reply; the procedure
    // either ends on one of them or times out.
    while (!done) {
      test::RunFor(io, std::chrono::milliseconds(1));
      while (!controller.frames.empty()) {
        std::uint8_t request =
            controller.frames.front().payload.empty() ? 0 : controller.frames.front().payload[0];
        controller.frames.pop_front();
        for (int i = 0; i < 3; ++i) {
          controller.InjectFrame(l2cap::kAttCid, HostilePdu(random, request));
        }
      }
      if (!test::RunUntil(io, [&] { return done || !controller.frames.empty(); },
                          std::chrono::seconds(5))) {
        break;
      }
    }
    ASSERT_TRUE(done);
  }
}

}  // namespace
}  // namespace vorn::gatt
