// SPDX-License-Identifier: Apache-2.0
#include "host/reopening_device.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "hci/packets.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_transport.h"
#include "tests/support/stepped_loop.h"

namespace vorn::host {
namespace {

using hci::CommandPacket;
namespace op = hci::op;

// Drives ReopeningDevice through the loss of its controller. Scripted controllers answer its
// commands, a hangup or a hardware error event ends one, and the opener callback then either fails
// or supplies the next. The fixture's tests run with real pauses of a few milliseconds and wait on
// the attempt count, the log or HasController(). The last test steps a clock instead, so that it
// can measure the default pauses exactly.
constexpr std::array<std::uint8_t, 6> kPrinterAddress = {0xEF, 0xCD, 0xAB, 0x34, 0x12, 0xC0};

// Stands in for the GATT client; records whether it was used after its controller went.
class Probe : public ble::GattClient {
 public:
  std::uint16_t Mtu() const override { return 23; }
  asio::awaitable<Result<std::uint16_t>> ExchangeMtu(std::uint16_t) override { co_return 23; }
  asio::awaitable<Result<std::vector<ble::Service>>> DiscoverServices(std::vector<ble::Uuid>) override {
    co_return std::vector<ble::Service>{};
  }
  asio::awaitable<Result<std::vector<ble::Characteristic>>> DiscoverCharacteristics(
      const ble::Service&) override {
    co_return std::vector<ble::Characteristic>{};
  }
  asio::awaitable<Result<std::vector<ble::Descriptor>>> DiscoverDescriptors(ble::Characteristic&) override {
    co_return std::vector<ble::Descriptor>{};
  }
  asio::awaitable<Result<void>> Subscribe(const ble::Characteristic&, ble::NotificationHandler) override {
    co_return Result<void>{};
  }
  // The error text is a marker: seeing "probe" in a test proves that the call reached this object
  // and was not answered by the device wrapper.
  asio::awaitable<Result<void>> WriteWithoutResponse(const ble::Characteristic&, ByteView) override {
    co_return Fail("probe");
  }
  void SetLinkLostHandler(ble::LinkLostHandler) override {}
  asio::awaitable<void> Disconnect() override { co_return; }
};

// Controllers played by the test: the first one open, and each reopening attempt
// either failing or opening the next.
class ReopeningDeviceTest : public ::testing::Test {
 protected:
  // Adds one controller to scripts_ and starts a device on it. Make() and the opener both come
  // through here, so scripts_[0] is the first controller and scripts_[1] the first reopened one;
  // failed attempts add none.
  std::shared_ptr<HciDevice> Open() {
    // The handler below keeps this reference. Growing a deque at its end leaves references to its
    // elements valid, whereas a vector could move them when the next controller is added.
    auto& script = scripts_.emplace_back(io_.get_executor());
    script.on_command = [&script](const CommandPacket& c) {
      script.Status(c.opcode, hci::kSuccess);
      // A connection needs more than the command status: the completion event that follows carries
      // the peer address and lets Connect finish without a real printer.
      if (c.opcode == op::kLeCreateConnection) {
        hci::LeConnectionComplete link;
        link.peer_address = kPrinterAddress;
        script.InjectLeMeta(hci::LeConnectionCompleteParameters(link));
      }
    };
    auto core = hci::ControllerCore::Start(io_.get_executor(), script.MakeTransport());
    return std::make_shared<HciDevice>(io_.get_executor(), core,
                                       [](asio::any_io_executor, hci::Controller&, std::uint16_t, Context::Ptr) {
                                         return std::make_unique<Probe>();
                                       });
  }

  // Reopening fails until the test lets it succeed.
  std::unique_ptr<ReopeningDevice> Make() {
    // Counts every attempt, failed ones included, and reads opens_ afresh each time, so a test can
    // change the outcome between attempts. The first controller bypasses this callback, which
    // leaves attempts_ at 0 until a loss.
    ReopeningDevice::Opener open = [this]() -> asio::awaitable<Result<std::shared_ptr<HciDevice>>> {
      ++attempts_;
      if (!opens_) co_return Fail("can't init hci: no devices available: ");
      co_return Open();
    };
    ReopeningDevice::LogSink log = [this](std::string_view line) { log_.emplace_back(line); };
    // Much shorter than the defaults, because these tests wait in real time.
    ReopeningDevice::Backoff backoff{std::chrono::milliseconds(5), std::chrono::milliseconds(20)};
    return std::make_unique<ReopeningDevice>(io_.get_executor(), Open(), std::move(open), std::move(log),
                                             backoff);
  }

  // Runs a scan that nothing but its 5 ms deadline ends. On a working controller the result is
  // therefore a deadline error, which the tests take as proof that the scan ran; without a
  // controller a different error comes back.
  Result<void> ScanOnce(ReopeningDevice& device) {
    auto context = Context::WithTimeout(Context::Background(), io_.get_executor(), std::chrono::milliseconds(5));
    return test::RunTask(io_, device.Scan(context, [](const ble::Advertisement&) {}));
  }

  asio::io_context io_;
  // Each controller outlives its core's reader.
  std::deque<hci::testing::ScriptedController> scripts_;
  // True from the start, so a test that leaves it alone gets a new controller on the first
  // attempt. Clear it before the hangup to keep the device without one.
  bool opens_ = true;
  int attempts_ = 0;
  std::vector<std::string> log_;
};

TEST_F(ReopeningDeviceTest, ALostControllerIsReopenedUntilOneComesUpWithOneLineForEach) {
  auto device = Make();
  EXPECT_TRUE(ScanOnce(*device).error().IsDeadlineExceeded());
  // Must come before the hangup, or the first attempt would already succeed and the period without
  // a controller could not be observed.
  opens_ = false;
  scripts_[0].Hangup();
  // Reaching a second attempt shows that a failed one is followed by another.
  test::RunUntil(io_, [&] { return attempts_ == 2; });
  EXPECT_FALSE(device->HasController());

  // Meanwhile requests fail at once, naming the loss.
  auto scan = ScanOnce(*device);
  EXPECT_EQ(scan.error().text(), "no controller: scripted controller gone");
  auto link = test::RunTask(io_, device->Connect(Context::Background(), ble::Address{kPrinterAddress, false}));
  EXPECT_EQ(link.error().text(), "can't dial: no controller: scripted controller gone");

  opens_ = true;
  test::RunUntil(io_, [&] { return device->HasController(); });
  // Two lines in all, although at least two attempts failed in between: failures to reopen are not
  // logged.
  EXPECT_EQ(log_, (std::vector<std::string>{"Bluetooth controller lost: scripted controller gone; reopening it",
                                            "Bluetooth controller reopened"}));
  // The new controller serves the next request.
  scripts_[1].ClearSent();
  EXPECT_TRUE(ScanOnce(*device).error().IsDeadlineExceeded());
  // The same opcode appears twice, to switch scanning on and then off again at the deadline.
  // Clearing the sent commands beforehand keeps earlier ones out of the comparison.
  EXPECT_EQ(scripts_[1].Opcodes(), (std::vector<std::uint16_t>{op::kLeSetScanEnable, op::kLeSetScanEnable}));

  // And its loss is told, and mended, the same way.
  scripts_[1].InjectEvent(hci::ev::kHardwareError, Bytes{0x02});
  // opens_ is still true, so this loss adds just two lines, lost and reopened, taking the log from
  // 2 to 4.
  test::RunUntil(io_, [&] { return log_.size() == 4; });
  EXPECT_EQ(log_[2], "Bluetooth controller lost: hci: controller reported a hardware error (code 0x02); reopening it");
  EXPECT_TRUE(device->HasController());
}

TEST_F(ReopeningDeviceTest, ALinkKeepsTheControllerItWasMadeOnAfterThatOneIsLost) {
  auto device = Make();
  auto client = test::RunTask(io_, device->Connect(Context::Background(), ble::Address{kPrinterAddress, false}));
  ASSERT_TRUE(client.has_value()) << client.error().text();
  scripts_[0].Hangup();
  // The second line is the reopening, so from here on the device works with scripts_[1] while the
  // client still belongs to scripts_[0].
  test::RunUntil(io_, [&] { return log_.size() == 2; });
  // The lost controller's client still answers, and goes without harm.
  ble::Characteristic characteristic;
  EXPECT_EQ(test::RunTask(io_, (*client)->WriteWithoutResponse(characteristic, Bytes{1})).error().text(), "probe");
  // The arrow reaches the pointer held in the Result, so this destroys the client itself. The scan
  // that follows shows that the new controller is unaffected.
  client->reset();
  EXPECT_TRUE(ScanOnce(*device).error().IsDeadlineExceeded());
}

// At the default pauses, on a clock the test steps.
TEST(ReopeningDeviceLimit, PausesBetweenAttemptsDoubleFromHalfASecondToFiveSeconds) {
  vorn::testing::SteppedLoop loop;
  hci::testing::ScriptedController script(loop.io.get_executor());
  auto core = hci::ControllerCore::Start(loop.io.get_executor(), script.MakeTransport());
  // The client factory can be empty because this test makes no links.
  auto first = std::make_shared<HciDevice>(loop.io.get_executor(), core, GattClientFactory{});
  std::vector<ClockTime> attempts;
  // Notes the time and fails, so the device keeps retrying and every pause can be measured.
  ReopeningDevice::Opener open = [&]() -> asio::awaitable<Result<std::shared_ptr<HciDevice>>> {
    attempts.push_back(loop.clock.Now());
    co_return Fail("can't init hci: no devices available: ");
  };
  std::vector<std::string> log;
  ReopeningDevice::LogSink sink = [&](std::string_view line) { log.emplace_back(line); };
  // No backoff is passed, so the default pauses apply.
  ReopeningDevice device(loop.io.get_executor(), std::move(first), std::move(open), std::move(sink));
  const ClockTime lost = loop.clock.Now();
  script.Hangup();
  // Lets the loss be handled before the clock moves, so that the first pause counts from the
  // moment stored in lost.
  loop.Settle();
  // Enough for the seven pauses compared below: attempts fall 0.5, 1.5, 3.5, 7.5, 12.5, 17.5 and
  // 22.5 seconds after the loss, and an eighth at 27.5.
  loop.StepBy(std::chrono::seconds(30));

  std::vector<ClockDuration> waited;
  ClockTime previous = lost;
  for (ClockTime at : attempts) {
    waited.push_back(at - previous);
    previous = at;
  }
  using std::chrono::milliseconds;
  // Checked before the resize, which would otherwise pad a short list with zero pauses.
  ASSERT_GE(waited.size(), 7u);
  waited.resize(7);
  EXPECT_EQ(waited, (std::vector<ClockDuration>{milliseconds(500), milliseconds(1000), milliseconds(2000),
                                                milliseconds(4000), milliseconds(5000), milliseconds(5000),
                                                milliseconds(5000)}));
  EXPECT_EQ(log.size(), 1u);
}

}  // namespace
}  // namespace vorn::host
