// SPDX-License-Identifier: Apache-2.0
// The GATT steps of a printer exchange against the emulated printer (mxw01-sim) on
// BlueZ's emulated controllers, through the real GATT client:
//
//   MtuExchange: Exchange MTU Request with 100 until the printer's answer.
//   Discovery: primary services by UUID AE30, then the service's characteristics.
//   Subscription: AE02's descriptors, then the CCCD write until its Write Response.
//   QueryRoundTrip: the battery query frame to AE01 until its notification on AE02.
//   RasterWrites: 40 writes without response of MTU - 3 bytes to AE03 (the counter
//     "bytes_per_second" is the rate they go to the controller at).
//   Disconnect: HCI Disconnect until the controller acknowledges it.
//
// Each iteration connects afresh; only the named step is timed. Wall time is set by
// hand per iteration; the CPU column is this process's loop thread during the step.

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "bench/run_loop.h"
#include "gatt/client.h"
#include "hci/bring_up.h"
#include "hci/h4_socket_transport.h"
#include "host/hci_device.h"
#include "tests/testbed/btvirt.h"

namespace vorn::gatt {
namespace {

using Clock = std::chrono::steady_clock;

const Bytes kBatteryQuery{0x22, 0x21, 0xAB, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF};

using bench::Die;
using bench::Run;
using bench::RunUntil;

asio::awaitable<bool> Disconnected(ble::GattClient& client) {
  co_await client.Disconnect();
  co_return true;
}

asio::awaitable<bool> Pause() {
  co_await Sleep(std::chrono::milliseconds(20));
  co_return true;
}

// One btvirt, our central and the emulated printer, for the whole run.
struct Bed {
  Bed() {
    std::string why_not;
    btvirt = test::Btvirt::Start(why_not);
    if (!btvirt) Die(why_not);
    printer = test::ChildProcess::Start(
        {VORN_MXW01_SIM, "--hci-socket", btvirt->LeSocket(), "--log", "/dev/null"});
    if (!printer) Die("mxw01-sim did not start");
    auto transport = Run(io, hci::ConnectH4Socket(io.get_executor(), btvirt->LeSocket()));
    if (!transport) Die(transport.error().text());
    core = hci::ControllerCore::Start(io.get_executor(), std::move(*transport));
    if (auto up = Run(io, hci::BringUp(*core)); !up) Die(up.error().text());
    core->OnDisconnect([this](std::uint16_t, std::uint8_t) { ++disconnections; });
    device = std::make_unique<host::HciDevice>(
        io.get_executor(), core,
        [](asio::any_io_executor executor, hci::Controller& controller, std::uint16_t handle,
           Context::Ptr) {
          return MakeGattClient(executor, controller, handle);
        });

    auto scan = Context::WithTimeout(Context::Background(), io.get_executor(), std::chrono::seconds(10));
    std::optional<ble::Address> found;
    Run(io, device->Scan(scan, [&](const ble::Advertisement& adv) {
      if (adv.LocalName() == "MXW01") {
        found = adv.address;
        scan->Cancel();
      }
    }));
    if (!found) Die("the emulated printer was not found");
    address = *found;
  }

  std::unique_ptr<ble::GattClient> Connect() {
    for (int attempt = 0;; ++attempt) {
      auto context = Context::WithTimeout(Context::Background(), io.get_executor(), std::chrono::seconds(5));
      auto client = Run(io, device->Connect(context, address));
      if (client) return std::move(*client);
      // The printer advertises again shortly after a link ends.
      if (attempt == 20) Die(client.error().text());
      Run(io, Pause());
    }
  }

  void Disconnect(ble::GattClient& client) {
    int before = disconnections;
    Run(io, Disconnected(client));
    RunUntil(io, [&] { return disconnections > before; });
  }

  ble::Characteristic Find(const std::vector<ble::Characteristic>& all, std::uint16_t uuid) {
    for (const auto& c : all) {
      if (c.uuid == ble::Uuid::From16(uuid)) return c;
    }
    Die("characteristic missing");
  }

  std::vector<ble::Characteristic> Discover(ble::GattClient& client) {
    std::vector<ble::Uuid> wanted{ble::Uuid::From16(0xAE30)};
    auto services = Run(io, client.DiscoverServices(wanted));
    if (!services || services->empty()) Die("service discovery failed");
    auto characteristics = Run(io, client.DiscoverCharacteristics(services->front()));
    if (!characteristics) Die(characteristics.error().text());
    return *characteristics;
  }

  asio::io_context io;
  std::unique_ptr<test::Btvirt> btvirt;
  std::unique_ptr<test::ChildProcess> printer;
  std::shared_ptr<hci::ControllerCore> core;
  std::unique_ptr<host::HciDevice> device;
  ble::Address address;
  int disconnections = 0;
};

Bed& TheBed() {
  static Bed* bed = new Bed();
  return *bed;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs `before` untimed on a fresh link, times `step`, and disconnects untimed.
void Measure(benchmark::State& state, const std::function<void(ble::GattClient&)>& before,
             const std::function<void(ble::GattClient&)>& step) {
  Bed& bed = TheBed();
  for (auto _ : state) {
    state.PauseTiming();
    auto client = bed.Connect();
    before(*client);
    state.ResumeTiming();
    auto start = Clock::now();
    step(*client);
    state.SetIterationTime(Seconds(Clock::now() - start));
    state.PauseTiming();
    bed.Disconnect(*client);
    state.ResumeTiming();
  }
}

void MtuExchange(benchmark::State& state) {
  Bed& bed = TheBed();
  Measure(state, [](ble::GattClient&) {}, [&](ble::GattClient& client) {
    if (!Run(bed.io, client.ExchangeMtu(100))) Die("MTU exchange failed");
  });
}
BENCHMARK(MtuExchange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void Discovery(benchmark::State& state) {
  Bed& bed = TheBed();
  Measure(
      state, [&](ble::GattClient& client) { (void)Run(bed.io, client.ExchangeMtu(100)); },
      [&](ble::GattClient& client) { benchmark::DoNotOptimize(bed.Discover(client)); });
}
BENCHMARK(Discovery)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void Subscription(benchmark::State& state) {
  Bed& bed = TheBed();
  ble::Characteristic notify;
  Measure(
      state,
      [&](ble::GattClient& client) {
        (void)Run(bed.io, client.ExchangeMtu(100));
        notify = bed.Find(bed.Discover(client), 0xAE02);
      },
      [&](ble::GattClient& client) {
        if (!Run(bed.io, client.DiscoverDescriptors(notify))) Die("descriptor discovery failed");
        if (!Run(bed.io, client.Subscribe(notify, [](Bytes) {}))) Die("subscribe failed");
      });
}
BENCHMARK(Subscription)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void QueryRoundTrip(benchmark::State& state) {
  Bed& bed = TheBed();
  ble::Characteristic command;
  std::size_t answers = 0;
  Measure(
      state,
      [&](ble::GattClient& client) {
        (void)Run(bed.io, client.ExchangeMtu(100));
        auto all = bed.Discover(client);
        command = bed.Find(all, 0xAE01);
        auto notify = bed.Find(all, 0xAE02);
        (void)Run(bed.io, client.DiscoverDescriptors(notify));
        if (!Run(bed.io, client.Subscribe(notify, [&](Bytes) { ++answers; }))) Die("subscribe failed");
      },
      [&](ble::GattClient& client) {
        std::size_t before = answers;
        if (!Run(bed.io, client.WriteWithoutResponse(command, kBatteryQuery))) Die("write failed");
        RunUntil(bed.io, [&] { return answers > before; });
      });
}
BENCHMARK(QueryRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void RasterWrites(benchmark::State& state) {
  Bed& bed = TheBed();
  ble::Characteristic data;
  std::size_t bytes = 0;
  Measure(
      state,
      [&](ble::GattClient& client) {
        (void)Run(bed.io, client.ExchangeMtu(100));
        data = bed.Find(bed.Discover(client), 0xAE03);
      },
      [&](ble::GattClient& client) {
        const Bytes chunk(client.Mtu() - 3, 0x55);
        for (int i = 0; i < 40; ++i) {
          if (!Run(bed.io, client.WriteWithoutResponse(data, chunk))) Die("write failed");
          bytes += chunk.size();
        }
      });
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(RasterWrites)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void Disconnect(benchmark::State& state) {
  Bed& bed = TheBed();
  for (auto _ : state) {
    state.PauseTiming();
    auto client = bed.Connect();
    int before = bed.disconnections;
    state.ResumeTiming();
    auto start = Clock::now();
    Run(bed.io, Disconnected(*client));
    state.SetIterationTime(Seconds(Clock::now() - start));
    state.PauseTiming();
    RunUntil(bed.io, [&] { return bed.disconnections > before; });
    state.ResumeTiming();
  }
}
BENCHMARK(Disconnect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
}  // namespace vorn::gatt

BENCHMARK_MAIN();
