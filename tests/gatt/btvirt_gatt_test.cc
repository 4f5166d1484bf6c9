// SPDX-License-Identifier: Apache-2.0
// The GATT client against the emulated printer, over BlueZ's emulated controllers: our
// central on one controller, mxw01-sim on another of the same emulated radio, with the
// printer's faults switched on per test.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "gatt/client.h"
#include "hci/bring_up.h"
#include "hci/btsnoop.h"
#include "hci/h4_socket_transport.h"
#include "host/hci_device.h"
#include "tests/support/run_task.h"
#include "tests/testbed/btvirt.h"

namespace vorn::gatt {
namespace {

// Runs the GATT client over a radio emulated by btvirt, with the printer as a child process on the
// same LE socket. A test calls Connect, which starts the printer with the wanted faults, brings up
// our controller, scans and dials. The test then works through client_ and checks both ends: the
// results on our side, and the printer's own view in its log. Our side advances only while a Run
// helper turns io_, LogHas included. Where btvirt cannot start, the tests are skipped.
const ble::Uuid kAe30 = ble::Uuid::From16(0xAE30);
// The battery query frame: the printer answers with a notification on AE02.
const Bytes kBatteryQuery{0x22, 0x21, 0xAB, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF};

class BtvirtGattTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    // Start leaves its reason in why_not. log_path_ stays empty after a skip, which TearDown
    // relies on, since it runs then too.
    btvirt_ = test::Btvirt::Start(why_not);
    if (!btvirt_) GTEST_SKIP() << why_not;
    // A writable array, because mkstemp fills in the X's in place. The descriptor is closed at
    // once: the printer opens the file itself, by name.
    char name[] = "/tmp/vorn-sim-log-XXXXXX";
    ::close(::mkstemp(name));
    log_path_ = name;
  }
  // Goes from the user to the used: client, device, then the core below them. The loop runs for 5
  // ms so that handlers queued by the closing can finish before the printer is stopped. Everything
  // is checked for null or may be empty, as a skipped or half-done Connect also ends here.
  void TearDown() override {
    client_.reset();
    device_.reset();
    // The capture test has closed the core itself by this point, so Close has to bear a second
    // call.
    if (core_) core_->Close();
    test::RunFor(io_, std::chrono::milliseconds(5));
    sim_.reset();
    if (!log_path_.empty()) ::unlink(log_path_.c_str());
  }

  // Starts the printer with `faults`, finds it by name and connects to it.
  // With `capture`, every HCI packet of our side goes to that btsnoop file.
  void Connect(std::vector<std::string> faults = {}, const std::string& capture = "") {
    std::vector<std::string> argv{VORN_MXW01_SIM, "--hci-socket", btvirt_->LeSocket(), "--log",
                                  log_path_};
    // The faults are command-line switches, fixed for the life of the process; another set of
    // faults needs another printer.
    argv.insert(argv.end(), faults.begin(), faults.end());
    sim_ = test::ChildProcess::Start(argv);
    // A failed ASSERT leaves only Connect, not the test that called it. Callers therefore wrap the
    // call in ASSERT_NO_FATAL_FAILURE, or they would go on with a null client_.
    ASSERT_TRUE(sim_);

    auto transport =
        test::RunTask(io_, hci::ConnectH4Socket(io_.get_executor(), btvirt_->LeSocket()));
    ASSERT_TRUE(transport) << transport.error().text();
    std::unique_ptr<hci::Transport> link = std::move(*transport);
    if (!capture.empty()) {
      // The capturing transport is put around the link before the core starts, so the capture
      // holds the bring-up commands as well.
      auto writer = hci::BtsnoopWriter::Open(capture);
      ASSERT_TRUE(writer) << writer.error().text();
      link = hci::MakeCapturingTransport(std::move(link), std::move(*writer));
    }
    core_ = hci::ControllerCore::Start(io_.get_executor(), std::move(link));
    auto up = test::RunTask(io_, hci::BringUp(*core_));
    ASSERT_TRUE(up) << up.error().text();
    // The device calls this factory to make the client of a new link. The context it is given is
    // not passed on, so these clients run with the default options.
    device_ = std::make_unique<host::HciDevice>(
        io_.get_executor(), core_,
        [](asio::any_io_executor executor, hci::Controller& controller, std::uint16_t handle,
           Context::Ptr) {
          return MakeGattClient(executor, controller, handle);
        });

    // The result of the scan is not looked at: it ends either by the cancel on the first match or
    // by the 10 s limit, and whether `printer` was set tells which.
    auto scan = Context::WithTimeout(Context::Background(), io_.get_executor(), std::chrono::seconds(10));
    std::optional<ble::Address> printer;
    test::RunTask(io_, device_->Scan(scan, [&](const ble::Advertisement& adv) {
      if (adv.LocalName() == "MXW01") {
        printer = adv.address;
        scan->Cancel();
      }
    }));
    ASSERT_TRUE(printer) << "the emulated printer was not found";
    auto dial = Context::WithTimeout(Context::Background(), io_.get_executor(), std::chrono::seconds(5));
    auto client = test::RunTask(io_, device_->Connect(dial, *printer));
    ASSERT_TRUE(client) << client.error().text();
    client_ = std::move(*client);
  }

  // The printer's characteristics; fails the test when discovery fails.
  std::vector<ble::Characteristic> Discover() {
    auto services = test::RunTask(io_, client_->DiscoverServices({kAe30}));
    // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. An answer
    // without services is no failure here; it gives an empty list, which the caller has to check.
    EXPECT_TRUE(services) << services.error().text();
    if (!services || services->empty()) return {};
    auto characteristics = test::RunTask(io_, client_->DiscoverCharacteristics(services->front()));
    EXPECT_TRUE(characteristics) << characteristics.error().text();
    return characteristics ? *characteristics : std::vector<ble::Characteristic>{};
  }

  // Returns a pointer into `all`, so the vector must outlive its use. Null when nothing matches;
  // of two with the same UUID the last one is returned.
  static const ble::Characteristic* Find(const std::vector<ble::Characteristic>& all,
                                         std::uint16_t uuid) {
    const ble::Characteristic* found = nullptr;
    for (const auto& c : all) {
      if (c.uuid == ble::Uuid::From16(uuid)) found = &c;
    }
    return found;
  }

  // Waits until the printer's log holds `count` lines containing `text`.
  bool LogHas(const std::string& text, std::size_t count = 1) {
    // The printer writes its log from another process, so the file is read again from the start on
    // each poll. Lines are counted, not occurrences: a line with the text twice counts once. Gives
    // false after 5 s.
    return test::RunUntil(
        io_,
        [&] {
          std::ifstream in(log_path_);
          std::string line;
          std::size_t seen = 0;
          while (std::getline(in, line)) seen += line.find(text) != std::string::npos;
          return seen >= count;
        },
        std::chrono::seconds(5));
  }

  // Declared first and so destroyed last, after the members that use its executor.
  asio::io_context io_;
  std::unique_ptr<test::Btvirt> btvirt_;
  std::unique_ptr<test::ChildProcess> sim_;
  std::shared_ptr<hci::ControllerCore> core_;
  std::unique_ptr<host::HciDevice> device_;
  std::unique_ptr<ble::GattClient> client_;
  std::string log_path_;
};

// The query exchange of a battery request, start to end.
void RunQueryExchange(asio::io_context& io, ble::GattClient& client,
                      const std::function<std::vector<ble::Characteristic>()>& discover) {
  // We offer 100 and end up with 182: the limit for our writes is what the printer can receive,
  // not the smaller of the two values.
  auto mtu = test::RunTask(io, client.ExchangeMtu(100));
  ASSERT_TRUE(mtu) << mtu.error().text();
  EXPECT_EQ(*mtu, 182);
  EXPECT_EQ(client.Mtu(), 182);

  auto characteristics = discover();
  ASSERT_EQ(characteristics.size(), 3u);
  const ble::Characteristic* command = nullptr;
  // A copy, since DiscoverDescriptors writes the descriptors and the CCCD handle into the
  // characteristic it is given. `command` can stay a pointer into the list.
  std::optional<ble::Characteristic> notify;
  for (const auto& c : characteristics) {
    if (c.uuid == ble::Uuid::From16(0xAE01)) command = &c;
    if (c.uuid == ble::Uuid::From16(0xAE02)) notify = c;
  }
  ASSERT_TRUE(command && notify);
  auto descriptors = test::RunTask(io, client.DiscoverDescriptors(*notify));
  ASSERT_TRUE(descriptors) << descriptors.error().text();
  ASSERT_TRUE(notify->cccd_handle);

  std::vector<Bytes> values;
  // Subscribing comes before the query, as the answer is a notification and would otherwise have
  // no handler. It needs the CCCD handle found by the descriptor discovery above.
  auto subscribed =
      test::RunTask(io, client.Subscribe(*notify, [&](Bytes value) { values.push_back(std::move(value)); }));
  ASSERT_TRUE(subscribed) << subscribed.error().text();
  auto written = test::RunTask(io, client.WriteWithoutResponse(*command, kBatteryQuery));
  ASSERT_TRUE(written) << written.error().text();
  ASSERT_TRUE(test::RunUntil(io, [&] { return !values.empty(); }, std::chrono::seconds(5)));
  ASSERT_GE(values[0].size(), 7u);
  // The third byte of the answer repeats the third byte of kBatteryQuery.
  EXPECT_EQ(values[0][2], 0xAB);

  // Disconnect yields no value, while RunTask hands one back, so a small coroutine returns true
  // after it.
  test::RunTask(io, [](ble::GattClient& client) -> asio::awaitable<bool> {
    co_await client.Disconnect();
    co_return true;
  }(client));
}

TEST_F(BtvirtGattTest, QueryExchangeWithThePrinter) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  RunQueryExchange(io_, *client_, [this] { return Discover(); });
  // The printer's log shows that the link ended on its side too, not just in our client.
  EXPECT_TRUE(LogHas("disconnected"));
}

// Wireshark's dissectors read every L2CAP, ATT, signalling and SMP packet of a whole
// exchange as well-formed.
TEST_F(BtvirtGattTest, CaptureOfAWholeExchangeHasNoMalformedPacket) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark not installed";
  char name[] = "/tmp/vorn-gatt-capture-XXXXXX";
  ::close(::mkstemp(name));
  // The two faults make the printer send a signalling and an SMP request, without which the
  // capture would lack three of the texts looked for below.
  ASSERT_NO_FATAL_FAILURE(Connect({"--conn-param-update", "--pairing-request"}, name));
  EXPECT_TRUE(LogHas("pairing-failed"));
  RunQueryExchange(io_, *client_, [this] { return Discover(); });
  EXPECT_TRUE(LogHas("disconnected"));
  // The core is closed and the loop run a little longer before tshark opens the file, so that it
  // does not read a capture still being written.
  client_.reset();
  core_->Close();
  test::RunFor(io_, std::chrono::milliseconds(20));

  // Standard error is joined in, so that a complaint of tshark's own shows up in the failure
  // message.
  std::string command = std::string("tshark -r ") + name + " 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
  // pclose comes after reading to the end, because tshark could block on a full pipe. The file is
  // removed before the checks, so it goes even when they fail.
  int status = ::pclose(out);
  ::unlink(name);
  EXPECT_EQ(status, 0) << text;
  EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
  // An empty capture has no malformed packet either; these texts prove that the whole exchange was
  // recorded and dissected.
  for (const char* expected :
       {"Exchange MTU Request", "Exchange MTU Response", "Read By Group Type Request",
        "Read By Type Request", "Find Information Request", "Write Request", "Write Response",
        "Write Command", "Handle Value Notification", "Connection Parameter Update Response",
        "Pairing Failed", "LE Connection Update"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " missing from\n" << text;
  }
}

// A Write Command spends 3 bytes on opcode and handle, so 247 leaves 244 for the value and 245 is
// refused.
TEST_F(BtvirtGattTest, MtuOf247AllowsWritesOf244) {
  ASSERT_NO_FATAL_FAILURE(Connect({"--mtu", "247"}));
  auto mtu = test::RunTask(io_, client_->ExchangeMtu(100));
  ASSERT_TRUE(mtu) << mtu.error().text();
  EXPECT_EQ(*mtu, 247);
  auto characteristics = Discover();
  const ble::Characteristic* data = Find(characteristics, 0xAE03);
  ASSERT_TRUE(data);
  EXPECT_TRUE(test::RunTask(io_, client_->WriteWithoutResponse(*data, Bytes(244, 0))));
  auto too_long = test::RunTask(io_, client_->WriteWithoutResponse(*data, Bytes(245, 0)));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().text(), "invalid argument");
  EXPECT_TRUE(LogHas("char=ae03"));
}

// A refused exchange leaves the link usable at the default MTU of 23: 20 bytes of value fit, 21 do
// not.
TEST_F(BtvirtGattTest, RefusedMtuExchangeKeepsTheDefault) {
  ASSERT_NO_FATAL_FAILURE(Connect({"--refuse-mtu"}));
  auto mtu = test::RunTask(io_, client_->ExchangeMtu(100));
  ASSERT_FALSE(mtu);
  EXPECT_EQ(mtu.error().text(), "request not supported");
  auto characteristics = Discover();
  const ble::Characteristic* data = Find(characteristics, 0xAE03);
  ASSERT_TRUE(data);
  auto too_long = test::RunTask(io_, client_->WriteWithoutResponse(*data, Bytes(21, 0)));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().text(), "invalid argument");
  EXPECT_TRUE(test::RunTask(io_, client_->WriteWithoutResponse(*data, Bytes(20, 0))));
}

TEST_F(BtvirtGattTest, DiscoveryEdgeCases) {
  struct Case {
    std::vector<std::string> faults;
    std::size_t services;
    std::vector<std::uint16_t> characteristics;
  };
  const std::vector<Case> cases = {
      {{"--ae30-128"}, 0, {}},
      {{"--no-ae02"}, 1, {0xAE01, 0xAE03}},
      {{"--two-ae01"}, 1, {0xAE01, 0xAE02, 0xAE03, 0xAE01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults.front());
    // The faults are given at start, so each case needs a new printer. This undoes the SetUp made
    // before the test body; the last round is left to the fixture's own TearDown.
    TearDown();
    SetUp();
    ASSERT_NO_FATAL_FAILURE(Connect(c.faults));
    auto services = test::RunTask(io_, client_->DiscoverServices({kAe30}));
    ASSERT_TRUE(services) << services.error().text();
    ASSERT_EQ(services->size(), c.services);
    // No service means no front() to discover in.
    if (c.services == 0) continue;
    auto characteristics = test::RunTask(io_, client_->DiscoverCharacteristics(services->front()));
    ASSERT_TRUE(characteristics) << characteristics.error().text();
    std::vector<std::uint16_t> uuids;
    for (std::size_t i = 0; i < characteristics->size(); ++i) {
      const auto& ch = (*characteristics)[i];
      // The UUID's bytes are least significant first: 01 and AE give 0xAE01.
      uuids.push_back(static_cast<std::uint16_t>(ch.uuid.bytes()[0] | ch.uuid.bytes()[1] << 8));
      EXPECT_GE(ch.end_handle, ch.value_handle);
      // The characteristics must fill the service without a gap: one ends right before the next
      // declaration, and the last ends with the service.
      if (i + 1 < characteristics->size()) {
        EXPECT_EQ(ch.end_handle + 1, (*characteristics)[i + 1].declaration_handle);
      } else {
        EXPECT_EQ(ch.end_handle, services->front().end_handle);
      }
    }
    EXPECT_EQ(uuids, c.characteristics);
  }
}

TEST_F(BtvirtGattTest, AcceptsParameterUpdateAndRefusesPairing) {
  ASSERT_NO_FATAL_FAILURE(Connect({"--conn-param-update", "--pairing-request"}));
  EXPECT_TRUE(LogHas("conn-param-update-response result=0"));
  // btvirt takes LE Connection Update with a Command Status but never completes it,
  // so the printer's side sees no new parameters; the scripted tests check the command.
  EXPECT_TRUE(LogHas("pairing-failed reason=0x05"));
  // The link goes on as before.
  EXPECT_EQ(Discover().size(), 3u);
}

TEST_F(BtvirtGattTest, LinkLostDuringARequest) {
  // Discovery still succeeds with this fault; the link goes down after the one write below.
  ASSERT_NO_FATAL_FAILURE(Connect({"--drop-after", "1"}));
  auto characteristics = Discover();
  const ble::Characteristic* data = Find(characteristics, 0xAE03);
  ASSERT_TRUE(data);
  ASSERT_TRUE(test::RunTask(io_, client_->WriteWithoutResponse(*data, Bytes(4, 0))));
  // The printer stops answering and drops the link while this waits.
  auto mtu = test::RunTask(io_, client_->ExchangeMtu(100));
  ASSERT_FALSE(mtu);
  EXPECT_EQ(mtu.error().text(), "ATT request failed: link lost: Remote User Terminated Connection");
  auto after = test::RunTask(io_, client_->WriteWithoutResponse(*data, Bytes(4, 0)));
  ASSERT_FALSE(after);
  // Without the "ATT request failed" prefix seen above, as a write without response has no request
  // pending.
  EXPECT_EQ(after.error().text(), "link lost: Remote User Terminated Connection");
}

// btvirt's controller has a single LE ACL buffer: every fragment waits for the one
// before it to complete, and nothing may be lost or reordered on the way.
TEST_F(BtvirtGattTest, WritesWaitForTheSingleControllerBuffer) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_EQ(core_->AclBufferCount(), 1u) << "btvirt's buffer count changed; this test assumes one";
  // Needed for the size below: 179 bytes of value and 3 of header make exactly the 182 agreed.
  ASSERT_TRUE(test::RunTask(io_, client_->ExchangeMtu(100)));
  auto characteristics = Discover();
  const ble::Characteristic* data = Find(characteristics, 0xAE03);
  ASSERT_TRUE(data);
  constexpr int kWrites = 40;
  for (int i = 0; i < kWrites; ++i) {
    auto written = test::RunTask(io_, client_->WriteWithoutResponse(*data, Bytes(179, static_cast<std::uint8_t>(i))));
    ASSERT_TRUE(written) << written.error().text();
  }
  EXPECT_TRUE(LogHas("char=ae03", kWrites));
}

}  // namespace
}  // namespace vorn::gatt
