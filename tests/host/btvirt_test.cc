// SPDX-License-Identifier: Apache-2.0
// The BLE device against BlueZ's emulated controllers: our central on one controller,
// a peer on another of the same emulated radio, advertising as the test scripts it.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "hci/bring_up.h"
#include "hci/btsnoop.h"
#include "hci/h4_socket_transport.h"
#include "hci/packets.h"
#include "host/hci_device.h"
#include "tests/support/run_task.h"
#include "tests/testbed/advertiser.h"
#include "tests/testbed/btvirt.h"

namespace vorn::host {
namespace {

using namespace ble;

namespace op = hci::op;
using hci::ControllerCore;
using test::Ad;
using test::Advertise;
using test::Advertising;
using test::Join;
using test::kFlags;

// Runs the device against a real btvirt process: SetUp starts it, and Attach opens one controller
// connection per call, for the central and for the peer. StartCentral has to come before
// ScanUntil, which uses device_. The tests then run io_ by hand through the RunTask, RunUntil and
// RunFor helpers.
class BtvirtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    btvirt_ = test::Btvirt::Start(why_not);
    // Without a usable btvirt the test is skipped, not failed. TearDown still runs then, with no
    // cores and no device.
    if (!btvirt_) GTEST_SKIP() << why_not;
  }
  void TearDown() override {
    // The cores close first, then the device goes, and the loop gets 5 ms for work that the
    // closing left behind, while cores_ still holds the cores.
    for (auto& core : cores_) core->Close();
    device_.reset();
    test::RunFor(io_, std::chrono::milliseconds(5));
  }

  // Returns null when the socket can't be connected. It returns a value, so it can't use ASSERT
  // and reports with EXPECT instead.
  std::shared_ptr<ControllerCore> Attach(const std::string& capture = "") {
    auto transport = test::RunTask(io_, hci::ConnectH4Socket(io_.get_executor(), btvirt_->LeSocket()));
    EXPECT_TRUE(transport.has_value()) << transport.error().text();
    if (!transport) return nullptr;
    std::unique_ptr<hci::Transport> link = std::move(*transport);
    // The capture has to wrap the link before the core takes it over, so that the file holds the
    // traffic from the first bring-up command on.
    if (!capture.empty()) {
      auto writer = hci::BtsnoopWriter::Open(capture);
      EXPECT_TRUE(writer.has_value());
      link = hci::MakeCapturingTransport(std::move(link), std::move(*writer));
    }
    auto core = ControllerCore::Start(io_.get_executor(), std::move(link));
    cores_.push_back(core);
    return core;
  }

  // Our side: a brought-up controller and the device on it.
  void StartCentral(const std::string& capture = "") {
    central_ = Attach(capture);
    ASSERT_TRUE(central_);
    auto up = test::RunTask(io_, hci::BringUp(*central_));
    ASSERT_TRUE(up.has_value()) << up.error().text();
    device_ = std::make_unique<HciDevice>(
        io_.get_executor(), central_,
        [this](asio::any_io_executor, hci::Controller&, std::uint16_t handle,
               Context::Ptr) -> std::unique_ptr<GattClient> {
          // Noting the handle proves that a link came up. The null client then makes Connect fail
          // and undo that link, which the connect tests count on.
          links_.push_back(handle);
          return nullptr;
        });
  }

  // Returns the address as the peer's controller gave it, with the random flag taken from the
  // request. If advertising fails, the test is marked failed and the address bytes keep their
  // defaults.
  Address StartPeer(Advertising how) {
    peer_ = Attach();
    auto bytes = test::RunTask(io_, Advertise(*peer_, how));
    EXPECT_TRUE(bytes.has_value()) << bytes.error().text();
    Address address;
    address.random = how.random_address.has_value();
    if (bytes && bytes->size() == 6) std::copy(bytes->begin(), bytes->end(), address.bytes.begin());
    return address;
  }

  // Scans until `wanted` accepts a delivery (then cancels) or `limit` passes.
  std::pair<Result<void>, std::vector<Advertisement>> ScanUntil(
      const std::function<bool(const Advertisement&)>& wanted,
      std::chrono::steady_clock::duration limit = std::chrono::seconds(5)) {
    auto context = Context::WithTimeout(Context::Background(), io_.get_executor(), limit);
    std::vector<Advertisement> seen;
    // Cancelling inside the callback doesn't cut deliveries off at once: reports that come before
    // the controller stops are still added, so `seen` may go on past the match.
    auto result = test::RunTask(io_, device_->Scan(context, [&](const Advertisement& adv) {
      seen.push_back(adv);
      if (wanted(adv)) context->Cancel();
    }));
    return {std::move(result), std::move(seen)};
  }

  // Declared first and so destroyed last: the cores and the device below run on its executor.
  asio::io_context io_;
  std::unique_ptr<test::Btvirt> btvirt_;
  std::vector<std::shared_ptr<ControllerCore>> cores_;
  std::shared_ptr<ControllerCore> central_, peer_;
  std::unique_ptr<HciDevice> device_;
  std::vector<std::uint16_t> links_;
};

TEST_F(BtvirtTest, ScanFindsThePeerByNameAndByAddressText) {
  StartCentral();
  // The three values are the advertising data, the scan response and an optional random address;
  // without the last the peer uses its public one.
  Address peer = StartPeer({Join(kFlags, Ad(0x09, "MXW01")), {}, std::nullopt});
  auto [result, seen] = ScanUntil([](const Advertisement& a) { return a.LocalName() == "MXW01"; });
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().IsCanceled()) << result.error().text();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().address.Text(), peer.Text());
  EXPECT_FALSE(seen.back().address.random);

  // A second scan on the same device, which also shows that a cancelled scan leaves it ready for
  // another.
  std::string text = peer.Text();
  auto [again, seen_again] = ScanUntil([&](const Advertisement& a) { return a.address.Text() == text; });
  EXPECT_TRUE(again.error().IsCanceled()) << again.error().text();
}

TEST_F(BtvirtTest, NameOnlyInTheScanResponseComesWithTheSecondDelivery) {
  StartCentral();
  // The advertisement carries just the flags, so the name can't match until the scan response is
  // in.
  Address peer = StartPeer({kFlags, Ad(0x09, "MXW01"), std::nullopt});
  auto [result, seen] = ScanUntil([](const Advertisement& a) { return a.LocalName() == "MXW01"; });
  ASSERT_TRUE(result.error().IsCanceled()) << result.error().text();
  // At least two deliveries: the bare advertisement with no name, then the same advertisement
  // joined with its response.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front().LocalName(), "");
  EXPECT_EQ(seen.back().address, peer);
  EXPECT_EQ(seen.back().advertising_data, kFlags);
  EXPECT_EQ(seen.back().scan_response, Ad(0x09, "MXW01"));
}

TEST_F(BtvirtTest, RandomAddressIsDeliveredAsRandom) {
  StartCentral();
  // The bytes go lowest first, so 0xEF ... 0xC0 reads as c0:...:ef in the text form.
  StartPeer({Join(kFlags, Ad(0x09, "MXW01")), {}, std::array<std::uint8_t, 6>{0xEF, 0xCD, 0xAB, 0x34, 0x12, 0xC0}});
  auto [result, seen] = ScanUntil([](const Advertisement& a) { return a.LocalName() == "MXW01"; });
  ASSERT_TRUE(result.error().IsCanceled()) << result.error().text();
  EXPECT_EQ(seen.back().address.Text(), "c0:12:34:ab:cd:ef");
  EXPECT_TRUE(seen.back().address.random);
}

// The scan limit of a printer search, on a clock the test steps while the radio is
// real: the scan runs on at 10 s less a millisecond and ends at 10 s.
TEST_F(BtvirtTest, ScanWithNoMatchEndsAtItsDeadline) {
  // Made before the context, whose 10 s deadline has to run on this clock.
  ManualClock clock(io_);
  StartCentral();
  StartPeer({Join(kFlags, Ad(0x09, "mxw01")), {}, std::nullopt});
  auto context = Context::WithTimeout(Context::Background(), io_.get_executor(),
                                      std::chrono::seconds(10));
  std::vector<Advertisement> seen;
  std::optional<Result<void>> result;
  test::Spawn(io_, device_->Scan(context, [&](const Advertisement& adv) { seen.push_back(adv); }),
              result);
  // Waits for a first report, so that the clock isn't moved before the scan is really running.
  ASSERT_TRUE(test::RunUntil(io_, [&] { return !seen.empty(); }));
  clock.Advance(std::chrono::seconds(10) - std::chrono::milliseconds(1));
  // Gives a scan that ends too early, at 9.999 s, the chance to show it.
  test::RunFor(io_, std::chrono::milliseconds(100));
  EXPECT_FALSE(result.has_value());
  clock.Advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(test::RunUntil(io_, [&] { return result.has_value(); }));
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().text(), "context deadline exceeded");
  // Scanning is off again: no more reports reach anyone.
  std::size_t reports = 0;
  // The comparison adds 1 for an advertising report and 0 for other subevents. Nothing has stopped
  // the peer, so a controller still scanning would raise the count.
  central_->OnLeMeta([&](std::uint8_t subevent, ByteView) { reports += subevent == hci::ev::kLeAdvertisingReport; });
  test::RunFor(io_, std::chrono::milliseconds(200));
  EXPECT_EQ(reports, 0u);
}

TEST_F(BtvirtTest, ConnectsToTheAdvertiserAndDisconnects) {
  StartCentral();
  Address peer = StartPeer({Join(kFlags, Ad(0x09, "MXW01")), {}, std::nullopt});
  auto context = Context::WithTimeout(Context::Background(), io_.get_executor(), std::chrono::seconds(5));
  auto client = test::RunTask(io_, device_->Connect(context, peer));
  // The factory here makes no client, so connect undoes the link it made.
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().text(), "can't dial: no GATT client for the link");
  // The handle was noted before the failure, so the error comes from the missing client and not
  // from a link that never came up.
  ASSERT_EQ(links_.size(), 1u);
}

// btvirt reports an attempt on an address nobody has as failed at once; connect must
// end then, not wait out its context.
TEST_F(BtvirtTest, ConnectToNobodyFailsWithTheControllersReason) {
  StartCentral();
  auto context = Context::WithTimeout(Context::Background(), io_.get_executor(), std::chrono::seconds(20));
  auto client = test::RunTask(io_, device_->Connect(context, Address{{1, 2, 3, 4, 5, 6}, false}));
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().text(), "can't dial: Connection Failed to be Established / Synchronization Timeout");
  // The 20 s context is still running, so the failure came from the controller's event.
  EXPECT_FALSE(context->Done());
  EXPECT_TRUE(links_.empty());
}

#ifdef VORN_MXW01_SIM
TEST_F(BtvirtTest, FindsAndConnectsToTheEmulatedPrinter) {
  StartCentral();
  // The simulator joins the same emulated radio through the LE socket, as the central does.
  auto sim = test::ChildProcess::Start({VORN_MXW01_SIM, "--hci-socket", btvirt_->LeSocket(), "--log",
                                        "/dev/null", "--random-address", "c0:12:34:ab:cd:ef"});
  ASSERT_TRUE(sim);
  auto [result, seen] = ScanUntil([](const Advertisement& a) { return a.LocalName() == "MXW01"; },
                                  std::chrono::seconds(10));
  ASSERT_TRUE(result.error().IsCanceled()) << result.error().text();
  const Address printer = seen.back().address;
  EXPECT_EQ(printer.Text(), "c0:12:34:ab:cd:ef");
  EXPECT_TRUE(printer.random);

  auto context = Context::WithTimeout(Context::Background(), io_.get_executor(), std::chrono::seconds(5));
  // The result is left aside: the factory makes no client, so Connect can't succeed here. The
  // noted handle shows the link, and the simulator must outlive its end.
  test::RunTask(io_, device_->Connect(context, printer));
  EXPECT_EQ(links_.size(), 1u);
  EXPECT_FALSE(sim->Exited());
}
#endif

TEST_F(BtvirtTest, CaptureOfAnExchangeReadsWithoutMalformedPackets) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark not installed";
  // An array and not a pointer to a literal, because mkstemp writes the final name over the X's.
  char name[] = "/tmp/vorn-capture-XXXXXX";
  int fd = ::mkstemp(name);
  ::close(fd);
  // The central alone is captured; StartPeer attaches without a file, so what tshark prints is the
  // central's side.
  StartCentral(name);
  Address peer = StartPeer({kFlags, Ad(0x09, "MXW01"), std::nullopt});
  ScanUntil([](const Advertisement& a) { return a.LocalName() == "MXW01"; });
  auto context = Context::WithTimeout(Context::Background(), io_.get_executor(), std::chrono::seconds(5));
  test::RunTask(io_, device_->Connect(context, peer));
  // Lets the disconnection that follows the failed Connect reach the capture.
  test::RunFor(io_, std::chrono::milliseconds(100));

  // tshark's error output is merged in, so a failed check below prints its complaint as well.
  std::string command = std::string("tshark -r ") + name + " 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
  // Called after the pipe is read to its end; closing earlier could break off tshark's output.
  // Status 0 means that it exited normally with code 0.
  int status = ::pclose(out);
  ::unlink(name);
  EXPECT_EQ(status, 0) << text;
  EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
  // Each text may stand anywhere in the output; their order isn't checked. They cover the scan,
  // the link and its end.
  for (const char* expected : {"LE Set Scan Enable", "LE Advertising Report", "LE Create Connection",
                               "LE Connection Complete", "Disconnect"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " missing from\n" << text;
  }
}

}  // namespace
}  // namespace vorn::host
