// SPDX-License-Identifier: Apache-2.0
// The HCI steps of a printer exchange against BlueZ's emulated controllers: our
// central on one btvirt controller, a scripted advertiser named "MXW01" on another.
//
//   ScanUntilMatch: LE Set Scan Enable on, until the advertiser's report arrives and
//     the scan is off again.
//   Connect: LE Create Connection until LE Connection Complete.
//   Disconnect: HCI Disconnect until the controller acknowledges it (what the exchange
//     waits for); the counter "until_complete_ms" is the time to Disconnection Complete.
//
// Wall time is set by hand per iteration; the CPU column is this process's loop thread.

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
#include "hci/bring_up.h"
#include "hci/h4_socket_transport.h"
#include "hci/packets.h"
#include "host/hci_device.h"
#include "tests/testbed/advertiser.h"
#include "tests/testbed/btvirt.h"

namespace vorn::ble {
namespace {

using Clock = std::chrono::steady_clock;

// Nothing above the link is exercised here.
class BareLink : public GattClient {
 public:
  // 23 bytes is the default ATT MTU on LE, and ExchangeMtu answers the same value, so the two
  // agree.
  std::uint16_t Mtu() const override { return 23; }
  asio::awaitable<Result<std::uint16_t>> ExchangeMtu(std::uint16_t) override { co_return 23; }
  asio::awaitable<Result<std::vector<Service>>> DiscoverServices(std::vector<Uuid>) override {
    co_return std::vector<Service>{};
  }
  asio::awaitable<Result<std::vector<Characteristic>>> DiscoverCharacteristics(const Service&) override {
    co_return std::vector<Characteristic>{};
  }
  asio::awaitable<Result<std::vector<Descriptor>>> DiscoverDescriptors(Characteristic&) override {
    co_return std::vector<Descriptor>{};
  }
  asio::awaitable<Result<void>> Subscribe(const Characteristic&, NotificationHandler) override {
    co_return Result<void>{};
  }
  asio::awaitable<Result<void>> WriteWithoutResponse(const Characteristic&, ByteView) override {
    co_return Result<void>{};
  }
  void SetLinkLostHandler(LinkLostHandler) override {}
  // Sends nothing, so calling it leaves the link up. Bed::Disconnect and the Disconnect benchmark
  // end links with an HCI command instead.
  asio::awaitable<void> Disconnect() override { co_return; }
};

using bench::Die;
using bench::Run;
using bench::RunUntil;

// One btvirt, our central and the advertiser, for the whole run.
struct Bed {
  // The disconnect callback and the link factory capture `this`, so a Bed has to stay at one
  // address.
  Bed(const Bed&) = delete;
  Bed& operator=(const Bed&) = delete;
  ~Bed() {
    device.reset();
    if (peer) peer->Close();
  }

  Bed() {
    std::string why_not;
    btvirt = test::Btvirt::Start(why_not);
    if (!btvirt) Die(why_not);
    central = Attach();
    if (auto up = Run(io, hci::BringUp(*central)); !up) Die(up.error().text());
    // A running count rather than a flag: a waiter takes the count before sending and waits for it
    // to grow, so an event that arrives while the command is still being answered is not missed.
    central->OnDisconnect([this](std::uint16_t, std::uint8_t) { ++disconnections; });
    device = std::make_unique<host::HciDevice>(io.get_executor(), central,
                                         [this](asio::any_io_executor, hci::Controller&, std::uint16_t handle, Context::Ptr) {
                                           // Kept for the HCI Disconnect commands, which address
                                           // the link by handle. Each new connection overwrites
                                           // it, so only one link may be up at a time.
                                           link_handle = handle;
                                           return std::make_unique<BareLink>();
                                         });
    peer = Attach();
    auto bytes = Run(io, test::Advertise(*peer, advertising));
    // The copy below takes its length from `bytes`, so anything but a six-byte address has to stop
    // here.
    if (!bytes || bytes->size() != 6) Die("the advertiser did not start");
    std::copy(bytes->begin(), bytes->end(), peer_address.bytes.begin());
  }

  // Each call opens its own connection to btvirt's LE socket, which is how `central` and `peer`
  // come to be separate controllers.
  std::shared_ptr<hci::ControllerCore> Attach() {
    auto transport = Run(io, hci::ConnectH4Socket(io.get_executor(), btvirt->LeSocket()));
    if (!transport) Die(transport.error().text());
    return hci::ControllerCore::Start(io.get_executor(), std::move(*transport));
  }

  // A connection ends connectable advertising, so it is resumed before each attempt. The outcome
  // of resuming is ignored; if the peer stays silent, the connect attempt fails and ends the run.
  std::unique_ptr<GattClient> Connect() {
    (void)Run(io, test::ResumeAdvertising(*peer));
    auto context = Context::WithTimeout(Context::Background(), io.get_executor(), std::chrono::seconds(10));
    auto client = Run(io, device->Connect(context, peer_address));
    if (!client) Die(client.error().text());
    return std::move(*client);
  }

  void Disconnect() {
    int before = disconnections;
    auto sent = Run(io, central->Command(hci::op::kDisconnect,
                                         hci::DisconnectBytes(link_handle, hci::kRemoteUserTerminatedConnection)));
    if (!sent || sent->status != hci::kSuccess) Die("disconnect refused");
    // The command's answer only says that the disconnect was accepted. Waiting for the event keeps
    // the next connection to the same peer from starting while the old link still exists.
    RunUntil(io, [&] { return disconnections > before; });
  }

  // Declared first and so destroyed last, because the transports, controllers and device are built
  // on its executor.
  asio::io_context io;
  std::unique_ptr<test::Btvirt> btvirt;
  std::shared_ptr<hci::ControllerCore> central, peer;
  std::unique_ptr<host::HciDevice> device;
  // 0x09 is the AD type of a complete local name, the field ScanUntilMatch compares.
  test::Advertising advertising{test::Join(test::kFlags, test::Ad(0x09, "MXW01")), {}, std::nullopt};
  Address peer_address;
  std::uint16_t link_handle = 0;
  int disconnections = 0;
};

// Destroyed at exit, which stops btvirt.
Bed& TheBed() {
  // Built on first use. The benchmarks fetch it before their loops, so starting btvirt and
  // bringing up the controller stay out of the measured iterations.
  static Bed bed;
  return bed;
}

// SetIterationTime takes seconds, so 2.5 ms becomes 0.0025.
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void ScanUntilMatch(benchmark::State& state) {
  Bed& bed = TheBed();
  for (auto _ : state) {
    auto context = Context::WithTimeout(Context::Background(), bed.io.get_executor(), std::chrono::seconds(10));
    bool matched = false;
    auto start = Clock::now();
    auto result = Run(bed.io, bed.device->Scan(context, [&](const Advertisement& adv) {
      if (adv.LocalName() == "MXW01") {
        matched = true;
        // Cancelling is what ends the scan after a match. Success is therefore judged by
        // `matched`, not by `result`.
        context->Cancel();
      }
    }));
    state.SetIterationTime(Seconds(Clock::now() - start));
    if (!matched) Die("no match: " + result.error().text());
  }
}
// Registered ahead of the benchmarks that connect, since it relies on the advertising started by
// Bed's constructor and does not resume it.
BENCHMARK(ScanUntilMatch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void Connect(benchmark::State& state) {
  Bed& bed = TheBed();
  for (auto _ : state) {
    (void)Run(bed.io, test::ResumeAdvertising(*bed.peer));
    auto context = Context::WithTimeout(Context::Background(), bed.io.get_executor(), std::chrono::seconds(10));
    auto start = Clock::now();
    auto client = Run(bed.io, bed.device->Connect(context, bed.peer_address));
    state.SetIterationTime(Seconds(Clock::now() - start));
    if (!client) Die(client.error().text());
    // The manual time is already set; pausing keeps the teardown out of the CPU column.
    state.PauseTiming();
    bed.Disconnect();
    state.ResumeTiming();
  }
}
BENCHMARK(Connect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void Disconnect(benchmark::State& state) {
  Bed& bed = TheBed();
  double until_complete = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto client = bed.Connect();
    // Taken before the command is sent, so the wait below recognises this link's event even if it
    // comes early.
    int before = bed.disconnections;
    state.ResumeTiming();
    auto start = Clock::now();
    // Sent directly rather than through bed.Disconnect(), which returns only after completion and
    // would hide the moment of acknowledgement.
    auto sent = Run(bed.io, bed.central->Command(hci::op::kDisconnect,
                                                 hci::DisconnectBytes(bed.link_handle, hci::kRemoteUserTerminatedConnection)));
    state.SetIterationTime(Seconds(Clock::now() - start));
    if (!sent || sent->status != hci::kSuccess) Die("disconnect refused");
    RunUntil(bed.io, [&] { return bed.disconnections > before; });
    // Counts from the same start as the iteration time, so it includes the acknowledgement:
    // acknowledged at 1 ms and complete at 3 ms, the iteration records 1 ms and adds 3 here.
    until_complete += Seconds(Clock::now() - start) * 1000;
  }
  // The mean over the iterations: a sum of 150 ms over 50 gives 3.
  state.counters["until_complete_ms"] = benchmark::Counter(until_complete / static_cast<double>(state.iterations()));
}
BENCHMARK(Disconnect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
}  // namespace vorn::ble

BENCHMARK_MAIN();
