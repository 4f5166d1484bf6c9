// SPDX-License-Identifier: Apache-2.0
#include "host/hci_device.h"

#include <gtest/gtest.h>

#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/write.hpp>
#include <deque>
#include <random>

#include "hci/h4_socket_transport.h"
#include "hci/packets.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_transport.h"
#include "tests/support/stepped_loop.h"

namespace vorn::host {
namespace {

using namespace ble;

using hci::AdvertisingReport;
using hci::CommandPacket;
namespace op = hci::op;

// Lowest byte first: this prints as c0:12:34:ab:cd:ef. The tests use the same bytes both as a
// public and as a random address, so the type has to be compared too.
constexpr std::array<std::uint8_t, 6> kPrinter = {0xEF, 0xCD, 0xAB, 0x34, 0x12, 0xC0};
constexpr std::array<std::uint8_t, 6> kOther = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};

// Stands in for the GATT client; only its link handle matters here.
class LinkOnly : public GattClient {
 public:
  explicit LinkOnly(std::uint16_t handle) : handle(handle) {}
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
  // Sends nothing, so a Disconnect command seen in a script comes from the code under test and not
  // from this client.
  asio::awaitable<void> Disconnect() override { co_return; }
  std::uint16_t handle;
};

// The packet starts with its type byte; byte 2 is the event's length, byte 3 the subevent, byte 4
// the report count and byte 13 the data length of the first report. Tests that damage an event
// index into this layout.
Bytes ReportEvent(std::vector<AdvertisingReport> reports) {
  return hci::BuildEvent(hci::ev::kLeMeta, hci::LeAdvertisingReportParameters(reports));
}

// One advertising data element: the length counts the type byte and the text but not itself.
// "MXW01" gives 7 bytes, the first of them 6 and the second 0x09.
Bytes Name(const std::string& name, std::uint8_t type = 0x09) {
  Bytes ad(name.size() + 2);
  ad[0] = static_cast<std::uint8_t>(name.size() + 1);
  ad[1] = type;
  std::copy(name.begin(), name.end(), ad.begin() + 2);
  return ad;
}

// The role keeps its default; ConnectedTo sets it for the tests that need another. With `random`
// the address bytes stay the same and just their type changes.
hci::LeConnectionComplete Connected(std::uint8_t status, std::uint16_t handle = 0x0040,
                                    bool random = false) {
  hci::LeConnectionComplete event;
  event.status = status;
  event.handle = handle;
  event.peer_address = kPrinter;
  event.peer_address_type = random ? 0x01 : 0x00;
  return event;
}

// What a healthy controller answers to each command of the set-up after a reset.
void AnswerSetUp(hci::testing::ScriptedController& script, const CommandPacket& c) {
  // The one set-up command whose answer needs more than a status: here a data length of 27, low
  // byte first, and 4 buffers.
  if (c.opcode == op::kLeReadBufferSize) {
    script.Complete(c.opcode, {0x00, 27, 0x00, 4});
  } else {
    script.Complete(c.opcode);
  }
}

// Joins a device to a scripted controller in memory. A test sets script_.on_command to choose the
// answers, runs a request on io_, then compares the commands the script saw. The core isn't
// brought up first, so the script holds nothing but what the request under test sent.
class HciDeviceTest : public ::testing::Test {
 protected:
  HciDeviceTest() : script_(io_.get_executor()) {
    hci::ControllerCore::Options options;
    // Short, because several tests wait for a command to go unanswered.
    options.command_timeout = std::chrono::milliseconds(100);
    auto core = hci::ControllerCore::Start(io_.get_executor(), script_.MakeTransport(), options);
    device_ = std::make_unique<HciDevice>(
        io_.get_executor(), core,
        [this](asio::any_io_executor, hci::Controller&, std::uint16_t handle, Context::Ptr limit) {
          // Records the handle and the context of a new link, so that tests can tell whether a
          // client was made and under which context.
          made_for_.push_back(handle);
          limits_.push_back(std::move(limit));
          return std::make_unique<LinkOnly>(handle);
        });
  }

  // Runs a scan, injecting `events` once scanning is on and cancelling after them.
  std::pair<Result<void>, std::vector<Advertisement>> ScanWith(std::vector<Bytes> events) {
    // The events are captured by value: the handler stays installed after this function has
    // returned and its argument is gone.
    script_.on_command = [this, events](const CommandPacket& c) {
      AnswerSetUp(script_, c);
      // The answer to the enable goes out before the events, as reports don't precede a running
      // scan. The disable that follows the cancel has 0 here and injects nothing.
      if (c.opcode == op::kLeSetScanEnable && c.parameters[0] == 1) {
        for (const auto& e : events) script_.Inject(e);
      }
    };
    auto context = Context::WithCancel(Context::Background());
    std::vector<Advertisement> seen;
    std::optional<Result<void>> result;
    test::Spawn(io_, device_->Scan(context, [&](const Advertisement& a) { seen.push_back(a); }), result);
    // The reports have to be through before the cancel, or the test would race with the stop of
    // the scan.
    vorn::testing::SettleLoop(io_);
    context->Cancel();
    // The scan doesn't end with the cancel itself but once its disable command is answered, so the
    // loop must run on.
    test::RunUntil(io_, [&] { return result.has_value(); });
    return {std::move(*result), std::move(seen)};
  }

  std::vector<Bytes> ConnectCommands() const {
    std::vector<Bytes> out;
    for (const auto& c : script_.Commands()) {
      if (c.opcode == op::kLeCreateConnection) out.push_back(c.parameters);
    }
    return out;
  }

  // Members are built in this order and destroyed in reverse: io_ has to exist before script_
  // takes its executor, and the device goes before both.
  asio::io_context io_;
  hci::testing::ScriptedController script_;
  std::unique_ptr<HciDevice> device_;
  std::vector<std::uint16_t> made_for_;
  std::vector<Context::Ptr> limits_;
};

TEST_F(HciDeviceTest, ScanDeliversReportsAndAttachesScanResponsesToKeptAdvertisements) {
  // Four reports make three deliveries. The printer's response is joined to its kept advertisement
  // and delivered again, while the response from kOther is dropped, because a non-connectable
  // advertisement isn't kept.
  auto [result, seen] = ScanWith({
      ReportEvent({{hci::kAdvInd, 0x00, kPrinter, Name("MX"), -50}}),
      ReportEvent({{hci::kScanRsp, 0x00, kPrinter, Name("MXW01"), -50}}),
      // Two reports in one event; the response belongs to no kept advertisement.
      ReportEvent({{hci::kAdvNonconnInd, 0x01, kOther, Name("B"), -70},
                   {hci::kScanRsp, 0x01, kOther, Name("C"), -70}}),
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().IsCanceled());
  EXPECT_EQ(result.error().text(), "context canceled");

  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].address.Text(), "c0:12:34:ab:cd:ef");
  EXPECT_FALSE(seen[0].address.random);
  EXPECT_EQ(seen[0].LocalName(), "MX");
  // The second delivery repeats the address and the data of the first and adds the response.
  EXPECT_EQ(seen[1].address, seen[0].address);
  EXPECT_EQ(seen[1].advertising_data, Name("MX"));
  EXPECT_EQ(seen[1].scan_response, Name("MXW01"));
  EXPECT_EQ(seen[2].LocalName(), "B");
  EXPECT_TRUE(seen[2].address.random);

  // One enable and one disable are the whole exchange: the scan parameters aren't sent again with
  // a scan, just in the set-up after a reset.
  EXPECT_EQ(script_.Commands(), (std::vector<CommandPacket>{{op::kLeSetScanEnable, {0x01, 0x01}},
                                                            {op::kLeSetScanEnable, {0x00, 0x01}}}));
}

TEST_F(HciDeviceTest, ScanResponseGoesToTheMostRecentKeptAdvertisementOfThatAddress) {
  // Two advertisements of one address are kept, and the response must go to the later one. The
  // directed one comes later still, but it must not take the response.
  auto [result, seen] = ScanWith({
      ReportEvent({{hci::kAdvInd, 0x00, kPrinter, Name("first"), -50}}),
      ReportEvent({{hci::kAdvScanInd, 0x00, kPrinter, Name("second"), -50}}),
      ReportEvent({{hci::kAdvDirectInd, 0x00, kPrinter, {}, -50}}),  // delivered, not kept
      ReportEvent({{hci::kScanRsp, 0x00, kPrinter, Name("R"), -50}}),
  });
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].advertising_data, Name("second"));
  EXPECT_EQ(seen[3].scan_response, Name("R"));
}

TEST_F(HciDeviceTest, ScanDropsMalformedReportEvents) {
  // Byte 13 first holds 7, the size of the name element. With 30 in its place the data would need
  // more bytes than the event has.
  Bytes past_end = ReportEvent({{hci::kAdvInd, 0x00, kPrinter, Name("MXW01"), -50}});
  past_end[13] = 30;  // data length running past the end of the event
  // Three ways to be malformed: data that runs past the end, a count of 3 with a single byte
  // behind it, and no count at all. The good report comes last, so its delivery also shows that
  // the scan lived through the others.
  auto [result, seen] = ScanWith({
      past_end,
      hci::BuildEvent(hci::ev::kLeMeta, Bytes{hci::ev::kLeAdvertisingReport, 3, 0x00}),
      hci::BuildEvent(hci::ev::kLeMeta, Bytes{hci::ev::kLeAdvertisingReport}),
      ReportEvent({{hci::kAdvInd, 0x00, kOther, Name("ok"), -50}}),
  });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].LocalName(), "ok");
}

TEST_F(HciDeviceTest, ScanDeliversEveryReportUntilTheControllerHasStopped) {
  // The first report ends the scan's context; the one behind it in the same event and
  // one that comes before the controller's stop are still delivered, so the last match
  // before the stop can win. Nothing after Scan has returned is.
  script_.on_command = [this](const CommandPacket& c) {
    // The enable is answered first, then two reports arrive in one event, so the second is already
    // there when the first cancels the context.
    if (c.opcode == op::kLeSetScanEnable && c.parameters[0] == 1) {
      script_.Complete(c.opcode);
      script_.Inject(ReportEvent({{hci::kAdvInd, 0x00, kPrinter, Name("first"), -50},
                                  {hci::kAdvInd, 0x00, kOther, Name("second"), -50}}));
      return;
    }
    // Reached with the disable command: the report is queued ahead of the answer, so the
    // controller hasn't stopped yet when it arrives.
    script_.Inject(ReportEvent({{hci::kAdvInd, 0x00, kPrinter, Name("before the stop"), -50}}));
    script_.Complete(c.opcode);
  };
  auto context = Context::WithCancel(Context::Background());
  std::vector<std::string> seen;
  auto result = test::RunTask(io_, device_->Scan(context, [&](const Advertisement& a) {
    seen.push_back(a.LocalName());
    // Runs at each delivery; from the second on, the context has already ended.
    context->Cancel();
  }));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().IsCanceled());
  // The scan has returned, so this report must reach no callback. The loop is run so that a wrong
  // delivery would show up in `seen`.
  script_.Inject(ReportEvent({{hci::kAdvInd, 0x00, kOther, Name("after"), -50}}));
  vorn::testing::SettleLoop(io_);
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "before the stop"}));
}

TEST_F(HciDeviceTest, ScanEndsWithTheDeadlineOfItsContext) {
  auto context = Context::WithTimeout(Context::Background(), io_.get_executor(),
                                      std::chrono::milliseconds(20));
  auto result = test::RunTask(io_, device_->Scan(context, [](const Advertisement&) {}));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().IsDeadlineExceeded());
  EXPECT_EQ(result.error().text(), "context deadline exceeded");
  // A scan that runs into its deadline must still switch the controller's scanning off, just like
  // a cancelled one.
  EXPECT_EQ(script_.Commands().back(), (CommandPacket{op::kLeSetScanEnable, {0x00, 0x01}}));
}

TEST_F(HciDeviceTest, ScanThatCannotStartFailsAtOnce) {
  struct Case {
    bool answer;
    std::string error;
  };
  // The unanswered case has to be the last: it leaves the core in need of a reset, and a request
  // after it would begin with that reset and fail with another error.
  for (const Case& c : {Case{true, "can't start scan: Command Disallowed"},
                        Case{false, "can't start scan: hci: no response to command"}}) {
    script_.on_command = [&](const CommandPacket& command) {
      // Without an answer the command runs into the fixture's 100 ms limit.
      if (c.answer) script_.Complete(command.opcode, {hci::kCommandDisallowed});
    };
    auto result = test::RunTask(io_, device_->Scan(Context::Background(), [](const Advertisement&) {}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), c.error);
    // A caller must be able to tell a scan that never started from one that it ended itself.
    EXPECT_FALSE(result.error().IsCanceled());
  }
}

TEST_F(HciDeviceTest, ConnectSendsTheLinkParametersAndHandsTheLinkToTheGattClient) {
  script_.on_command = [this](const CommandPacket& c) {
    // The status says that the attempt has begun; the link itself is reported by the event that
    // follows. Connect needs both.
    script_.Status(c.opcode, hci::kSuccess);
    script_.InjectLeMeta(hci::LeConnectionCompleteParameters(Connected(hci::kSuccess, 0x0042, true)));
  };
  // The random type has to appear both in the command and in the completion, or the link would
  // count as another peer's.
  Address random_printer{kPrinter, true};
  auto exchange = Context::WithCancel(Context::Background());
  auto client = test::RunTask(io_, device_->Connect(exchange, random_printer));
  ASSERT_TRUE(client.has_value()) << client.error().text();
  // The cast holds because the fixture's factory makes no other kind of client.
  EXPECT_EQ(static_cast<LinkOnly&>(**client).handle, 0x0042);
  EXPECT_EQ(made_for_, std::vector<std::uint16_t>{0x0042});
  EXPECT_EQ(limits_, std::vector<Context::Ptr>{exchange}) << "the link lives under the connect's context";

  // Just the peer is set, so the check also ties the other link parameters to the defaults of this
  // struct.
  hci::CreateConnectionParameters expected;
  expected.peer_address_type = 0x01;
  expected.peer_address = kPrinter;
  EXPECT_EQ(ConnectCommands(), std::vector<Bytes>{hci::CreateConnectionBytes(expected)});
}

// A GATT client that, like the real one, starts listening for its link's data when it
// is made.
class AclRecorder : public LinkOnly {
 public:
  AclRecorder(hci::Controller& controller, std::uint16_t handle)
      : LinkOnly(handle), controller_(controller) {
    // The handler sees data of other links too, so it compares handles. It needs `this->`, because
    // the plain name is the constructor's parameter, which isn't captured. The bytes are copied,
    // as the view doesn't own them.
    registration_ = controller.OnAcl([this](std::uint16_t h, std::uint8_t, ByteView data) {
      if (h == this->handle) received.emplace_back(data.begin(), data.end());
    });
  }
  // The handler holds `this`, so it must be removed before the object goes. The controller
  // therefore has to outlive the recorder.
  ~AclRecorder() override { controller_.Remove(registration_); }
  std::vector<Bytes> received;

 private:
  hci::Controller& controller_;
  std::uint64_t registration_ = 0;
};

TEST_F(HciDeviceTest, DataThePeerSendsRightAfterConnectingReachesTheClient) {
  // A script and a core of its own: the fixture's factory makes LinkOnly clients, which don't
  // listen for data.
  hci::testing::ScriptedController script(io_.get_executor());
  auto core = hci::ControllerCore::Start(io_.get_executor(), script.MakeTransport(), {});
  HciDevice device(io_.get_executor(), core,
                   [](asio::any_io_executor, hci::Controller& controller, std::uint16_t handle,
                      Context::Ptr) { return std::make_unique<AclRecorder>(controller, handle);
                   });
  // An Exchange MTU Request in the same read as the connection's completion.
  const Bytes mtu_request = {0x03, 0x00, 0x04, 0x00, 0x02, 0xB6, 0x00};
  // The status, the completion and the data are injected in one go, with no turn of the loop
  // between them. A client made only after Connect has resumed could register too late and miss
  // the request.
  script.on_command = [&](const CommandPacket& c) {
    script.Status(c.opcode, hci::kSuccess);
    script.InjectLeMeta(hci::LeConnectionCompleteParameters(Connected(hci::kSuccess, 0x0042)));
    script.Inject(hci::BuildAcl(0x0042, 0x02, mtu_request));
  };
  auto client = test::RunTask(io_, device.Connect(Context::Background(), Address{kPrinter, false}));
  ASSERT_TRUE(client.has_value()) << client.error().text();
  vorn::testing::SettleLoop(io_);
  // Exactly one copy: the data must be neither lost nor handed over twice.
  EXPECT_EQ(static_cast<AclRecorder&>(**client).received, std::vector<Bytes>{mtu_request});
}

TEST_F(HciDeviceTest, ConnectFailuresSayWhy) {
  struct Case {
    const char* what;
    std::function<void(hci::testing::ScriptedController&, const CommandPacket&)> controller;
    std::string error;
  };
  // The three stages at which an attempt can fail: the command is refused, it gets no answer, or
  // it is accepted and the completion brings an error.
  std::vector<Case> cases{
      {"refused", [](auto& s, const CommandPacket& c) { s.Status(c.opcode, hci::kCommandDisallowed); },
       "can't dial: Command Disallowed"},
      {"unanswered", [](auto&, const CommandPacket&) {},
       "can't dial: hci: no response to command, hci connection failed"},
      {"failed attempt",
       [](auto& s, const CommandPacket& c) {
         s.Status(c.opcode, hci::kSuccess);
         s.InjectLeMeta(hci::LeConnectionCompleteParameters(Connected(0x3E)));
       },
       "can't dial: Connection Failed to be Established / Synchronization Timeout"},
  };
  for (const Case& c : cases) {
    // Each case after the unanswered one starts with the reset that it calls for.
    script_.on_command = [&](const CommandPacket& command) {
      // The case decides the answer to Create Connection alone. The cancel and the set-up commands
      // are answered normally, so that the unanswered case can't spoil the one after it.
      if (command.opcode == op::kLeCreateConnection) {
        c.controller(script_, command);
      } else {
        AnswerSetUp(script_, command);
      }
    };
    auto result = test::RunTask(io_, device_->Connect(Context::Background(), Address{kPrinter, false}));
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().text(), c.error) << c.what;
  }
  // Not one of the three cases brought a link up, so the factory must not have been called.
  EXPECT_TRUE(made_for_.empty());
}

// The controller answers Create Connection and stays silent until the cancel, which it
// answers with `cancel_status`, then reports `completion` (if any).
struct CancelCase {
  const char* what;
  std::uint8_t cancel_status;
  // The status in the completion event. Empty means that no such event comes, and then the core
  // must ask for a reset.
  std::optional<std::uint8_t> completion;
  std::optional<std::string> error;  // empty: connect succeeds
  // Set when the link comes up although the cancel was accepted: Connect fails, and the link must
  // be taken down again.
  bool disconnects_stray_link = false;
};

// Found by GoogleTest through the argument's type; failures then name the case and don't dump its
// bytes.
void PrintTo(const CancelCase& c, std::ostream* out) { *out << c.what; }

class ConnectCancel : public HciDeviceTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(ConnectCancel, EndsAsTheControllerSays) {
  const CancelCase& c = GetParam();
  script_.on_command = [&](const CommandPacket& command) {
    if (command.opcode == op::kLeCreateConnection) {
      script_.Status(command.opcode, hci::kSuccess);
    } else if (command.opcode == op::kLeCreateConnectionCancel) {
      // The two branches differ in order alone. A cancel refused because the link is up comes
      // after the completion; an accepted cancel is answered first, and the completion ends the
      // attempt.
      if (c.cancel_status == hci::kCommandDisallowed && c.completion) {
        // The link came up just before the cancel reached the controller.
        script_.InjectLeMeta(hci::LeConnectionCompleteParameters(Connected(*c.completion)));
        script_.Complete(command.opcode, {c.cancel_status});
      } else {
        script_.Complete(command.opcode, {c.cancel_status});
        if (c.completion) script_.InjectLeMeta(hci::LeConnectionCompleteParameters(Connected(*c.completion)));
      }
    } else {
      script_.Complete(command.opcode);
    }
  };
  // Nothing but the expiry of these 20 ms makes the device send its cancel, as the controller
  // stays silent until then.
  auto context = Context::WithTimeout(Context::Background(), io_.get_executor(),
                                      std::chrono::milliseconds(20));
  auto result = test::RunTask(io_, device_->Connect(context, Address{kPrinter, false}));
  if (c.error) {
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().text(), *c.error) << c.what;
    // A client exists only for a link that came up, and goes with its disconnection.
    EXPECT_EQ(!made_for_.empty(), c.disconnects_stray_link) << c.what;
  } else {
    // The context has expired, yet Connect succeeds: the link was there before the cancel took
    // effect.
    ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error().text();
    EXPECT_EQ(made_for_, std::vector<std::uint16_t>{0x0040});
  }
  // Entry 0 is the Create Connection, entry 1 the cancel, and a Disconnect may follow. The test
  // needs at least the first two.
  auto opcodes = script_.Opcodes();
  EXPECT_EQ(opcodes[1], op::kLeCreateConnectionCancel);
  // An attempt whose end the controller never reported may still run there.
  EXPECT_EQ(device_->core()->NeedsReset(), !c.completion) << c.what;
  bool disconnected = std::find(opcodes.begin(), opcodes.end(), op::kDisconnect) != opcodes.end();
  EXPECT_EQ(disconnected, c.disconnects_stray_link) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectCancel,
    ::testing::Values(
        CancelCase{"accepted", hci::kSuccess, hci::kUnknownConnectionIdentifier,
                   "can't dial: connection canceled"},
        CancelCase{"disallowed because the link is up", hci::kCommandDisallowed, hci::kSuccess,
                   std::nullopt},
        CancelCase{"disallowed without a link", hci::kCommandDisallowed, std::nullopt,
                   "can't dial: cancel connection failed: Command Disallowed"},
        CancelCase{"refused otherwise", 0x12, std::nullopt,
                   "can't dial: cancel connection failed: Invalid HCI Command Parameters"},
        CancelCase{"accepted but the link came up anyway", hci::kSuccess, hci::kSuccess,
                   "can't dial: connection canceled", true}));

// A successful completion with the peer, the address type and the role set freely, to build links
// that differ from the wanted one in a single point.
hci::LeConnectionComplete ConnectedTo(std::array<std::uint8_t, 6> peer, std::uint8_t type,
                                      std::uint8_t role, std::uint16_t handle) {
  hci::LeConnectionComplete event = Connected(hci::kSuccess, handle);
  event.peer_address = peer;
  event.peer_address_type = type;
  event.role = role;
  return event;
}

std::vector<std::uint16_t> DisconnectedHandles(const hci::testing::ScriptedController& script) {
  std::vector<std::uint16_t> handles;
  for (const auto& c : script.Commands()) {
    // The handle comes low byte first: 0x50, 0x00 gives 0x0050.
    if (c.opcode == op::kDisconnect) handles.push_back(static_cast<std::uint16_t>(c.parameters[0] | c.parameters[1] << 8));
  }
  return handles;
}

TEST_F(HciDeviceTest, ALinkToAnotherPeerOrInAnotherRoleIsNeverTakenAndIsDisconnectedAtOnce) {
  struct Case {
    const char* what;
    hci::LeConnectionComplete stray;
  };
  // The request is for kPrinter as a public address in the central role. Each stray differs from
  // that in one point, so each check is tested by itself.
  const std::vector<Case> cases{
      {"another address", ConnectedTo(kOther, 0x00, 0x00, 0x0050)},
      {"the same bytes as a random address", ConnectedTo(kPrinter, 0x01, 0x00, 0x0051)},
      {"the peripheral role", ConnectedTo(kPrinter, 0x00, 0x01, 0x0052)},
  };
  for (const Case& c : cases) {
    // The fixture lives through all three cases, so the handles of the case before have to go.
    made_for_.clear();
    script_.on_command = [&](const CommandPacket& command) {
      if (command.opcode != op::kLeCreateConnection) return AnswerSetUp(script_, command);
      script_.Status(command.opcode, hci::kSuccess);
      // The stray arrives before the wanted link. Taking the first completion that comes would
      // hand out the wrong handle, and 0x0041 shows that Connect went on waiting.
      script_.InjectLeMeta(hci::LeConnectionCompleteParameters(c.stray));
      script_.InjectLeMeta(hci::LeConnectionCompleteParameters(Connected(hci::kSuccess, 0x0041)));
    };
    auto client = test::RunTask(io_, device_->Connect(Context::Background(), Address{kPrinter, false}));
    ASSERT_TRUE(client.has_value()) << c.what << ": " << client.error().text();
    EXPECT_EQ(static_cast<LinkOnly&>(**client).handle, 0x0041) << c.what;
    EXPECT_EQ(made_for_, std::vector<std::uint16_t>{0x0041}) << c.what;
    // Connect may return before the stray's Disconnect is sent, so the loop runs until the command
    // shows up.
    test::RunUntil(io_, [&] { return !DisconnectedHandles(script_).empty(); });
    EXPECT_EQ(DisconnectedHandles(script_), std::vector<std::uint16_t>{c.stray.handle}) << c.what;
    // Clears the recorded commands, or the next case would find this one's Disconnect and not wait
    // for its own.
    script_.ClearSent();
  }
}

TEST_F(HciDeviceTest, ALinkThatComesUpWithNoAttemptUnderWayIsDisconnectedAndHandedToNoOne) {
  // The late end of an attempt given up before, say.
  script_.InjectLeMeta(hci::LeConnectionCompleteParameters(Connected(hci::kSuccess, 0x0045)));
  // There is no request to wait for: the device acts on the event by itself, and the loop just has
  // to run until the command is out.
  test::RunUntil(io_, [&] { return !DisconnectedHandles(script_).empty(); });
  EXPECT_EQ(DisconnectedHandles(script_), std::vector<std::uint16_t>{0x0045});
  EXPECT_TRUE(made_for_.empty());
}

// The controller's request to connect goes unanswered; the link comes up anyway, at
// once (the answer was lost) or only once the cancel is in (the answer was late).
TEST_F(HciDeviceTest, AnUnansweredConnectionRequestIsCancelledAndTheLinkItMadeIsDisconnected) {
  // Each controller outlives its core's reader, which ends only once the loop runs it.
  std::deque<hci::testing::ScriptedController> scripts;
  for (bool late : {false, true}) {
    // The reference stays valid in the second round, because adding at the end of a deque doesn't
    // move the elements it already has.
    hci::testing::ScriptedController& script = scripts.emplace_back(io_.get_executor());
    hci::ControllerCore::Options options;
    options.command_timeout = std::chrono::milliseconds(100);
    auto core = hci::ControllerCore::Start(io_.get_executor(), script.MakeTransport(), options);
    std::vector<std::uint16_t> made;
    HciDevice device(io_.get_executor(), core,
                     [&](asio::any_io_executor, hci::Controller&, std::uint16_t handle, Context::Ptr) {
                       made.push_back(handle);
                       return std::make_unique<LinkOnly>(handle);
                     });
    script.on_command = [&](const CommandPacket& c) {
      // Create Connection gets no answer in time in either round; the device sends its cancel
      // after the 100 ms have run out.
      if (c.opcode == op::kLeCreateConnection) {
        if (!late) script.InjectLeMeta(hci::LeConnectionCompleteParameters(Connected(hci::kSuccess)));
      } else if (c.opcode == op::kLeCreateConnectionCancel) {
        // The late answer and the link both come in ahead of the cancel's own answer, so the
        // device learns of the link while it waits for that.
        if (late) {
          script.Status(op::kLeCreateConnection, hci::kSuccess);
          script.InjectLeMeta(hci::LeConnectionCompleteParameters(Connected(hci::kSuccess)));
        }
        // Refused in both rounds, since the link is already up when the cancel is answered.
        script.Complete(c.opcode, {hci::kCommandDisallowed});
      } else {
        AnswerSetUp(script, c);
      }
    };
    auto result = test::RunTask(io_, device.Connect(Context::Background(), Address{kPrinter, false}));
    ASSERT_FALSE(result.has_value()) << late;
    // The caller is told about the missing answer in both rounds, even though a link came up.
    EXPECT_EQ(result.error().text(), "can't dial: hci: no response to command, hci connection failed");
    // The link is disconnected within the same request, but no reset is sent yet; that is left to
    // the next one, as NeedsReset shows below.
    EXPECT_EQ(script.Opcodes(), (std::vector<std::uint16_t>{op::kLeCreateConnection,
                                                            op::kLeCreateConnectionCancel, op::kDisconnect}))
        << late;
    EXPECT_EQ(DisconnectedHandles(script), std::vector<std::uint16_t>{0x0040}) << late;
    // The factory was called for the link although Connect fails, so a client can exist for a
    // moment without reaching the caller.
    EXPECT_EQ(made, std::vector<std::uint16_t>{0x0040}) << late;
    EXPECT_TRUE(core->NeedsReset());
  }
}

TEST_F(HciDeviceTest, AfterAnUnansweredCommandTheNextRequestEndsOldLinksAndSetsTheControllerUpAgain) {
  // A link that stays up (its client kept), then a scan whose start goes unanswered.
  script_.on_command = [this](const CommandPacket& c) {
    script_.Status(c.opcode, hci::kSuccess);
    script_.InjectLeMeta(hci::LeConnectionCompleteParameters(Connected(hci::kSuccess, 0x0042)));
  };
  // `kept` has to stay alive to the end of the test: the client holds the link that the later
  // request must take down.
  auto kept = test::RunTask(io_, device_->Connect(Context::Background(), Address{kPrinter, false}));
  ASSERT_TRUE(kept.has_value());
  // From here on nothing is answered, and the scan below leaves the core in need of a reset.
  script_.on_command = [](const CommandPacket&) {};
  auto lost = test::RunTask(io_, device_->Scan(Context::Background(), [](const Advertisement&) {}));
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().text(), "can't start scan: hci: no response to command");

  // Drops the commands sent so far, so that the list below starts with the recovery.
  script_.ClearSent();
  // Installs a handler that answers again, which lets the reset and the set-up go through.
  auto [result, seen] = ScanWith({});
  EXPECT_TRUE(result.error().IsCanceled());
  // The old link is ended before the reset, then the set-up follows, and the scan comes last with
  // its enable and its disable.
  EXPECT_EQ(script_.Opcodes(),
            (std::vector<std::uint16_t>{op::kDisconnect, op::kReset, op::kSetEventMask, op::kLeSetEventMask,
                                        op::kWriteLeHostSupport, op::kLeReadBufferSize, op::kLeSetScanParameters,
                                        op::kLeSetScanEnable, op::kLeSetScanEnable}));
  EXPECT_EQ(DisconnectedHandles(script_), std::vector<std::uint16_t>{0x0042});
  // A finished set-up clears the mark, so later requests don't reset the controller again.
  EXPECT_FALSE(device_->core()->NeedsReset());
}

TEST_F(HciDeviceTest, AControllerThatDoesNotComeBackFromItsResetIsGivenUpAsLost) {
  std::vector<std::string> losses;
  device_->core()->SetLostHandler([&](const std::string& reason) { losses.push_back(reason); });
  script_.on_command = [](const CommandPacket&) {};
  // The first scan just loses its answer and marks the core. The second one tries the reset, and
  // when that goes unanswered too, the controller is given up.
  ASSERT_FALSE(test::RunTask(io_, device_->Scan(Context::Background(), [](const Advertisement&) {})));
  auto result = test::RunTask(io_, device_->Scan(Context::Background(), [](const Advertisement&) {}));
  ASSERT_FALSE(result.has_value());
  const std::string reason = "controller reset failed: reset failed: hci: no response to command";
  EXPECT_EQ(result.error().text(), "can't start scan: " + reason);
  // The handler must be called exactly once, with the same reason that the failed request carries.
  EXPECT_EQ(losses, std::vector<std::string>{reason});
  EXPECT_TRUE(device_->core()->Closed());
  // Later requests must fail with the stored reason of the loss, not with an error of their own.
  auto after = test::RunTask(io_, device_->Connect(Context::Background(), Address{kPrinter, false}));
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().text(), "can't dial: " + reason);
}

TEST_F(HciDeviceTest, ConnectWithAnEndedContextSendsNothing) {
  auto context = Context::WithCancel(Context::Background());
  // Ended before Connect starts. The error is the one an accepted cancel gives, but no command may
  // reach the controller, not even a cancel.
  context->Cancel();
  auto result = test::RunTask(io_, device_->Connect(context, Address{kPrinter, false}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "can't dial: connection canceled");
  EXPECT_TRUE(script_.Commands().empty());
}

// The whole path from bytes on a stream socket: the H4 reader, the core and the scan,
// with malformed events among good ones and everything cut into random chunks.
TEST(HciDeviceOverH4, MalformedEventsInRandomChunksAreDroppedAndGoodOnesDelivered) {
  asio::io_context io;
  asio::local::stream_protocol::socket ours(io), theirs(io);
  asio::local::connect_pair(ours, theirs);
  auto core = hci::ControllerCore::Start(io.get_executor(),
                                         hci::MakeH4StreamTransport(io.get_executor(), ours.release()));
  // The factory is left empty, because this test scans and never connects.
  HciDevice device(io.get_executor(), core, {});

  Bytes stream;
  auto add = [&](const Bytes& packet) { stream.insert(stream.end(), packet.begin(), packet.end()); };
  // Nobody at the far end reads commands, so the answer to the scan's enable is put at the head of
  // the stream. The reports follow it, as they would from a scanning controller.
  add(hci::BuildEvent(hci::ev::kCommandComplete,
                      hci::CommandCompleteParameters({1, op::kLeSetScanEnable, {0x00}})));
  // A fixed seed gives the same stream in every run, so a failure can be repeated.
  std::mt19937 random(99);
  std::uniform_int_distribution<int> byte(0, 255);
  int good = 0;
  for (int i = 0; i < 200; ++i) {
    // The damaged events start from a valid report named "MXW01". If one were delivered, that name
    // would add to the count and fail the test.
    Bytes junk = ReportEvent({{hci::kAdvInd, 0x00, kOther, Name("MXW01"), -40}});
    switch (i % 4) {
      case 0:  // a well-formed report from a device of its own
        // `i` goes into both the address and the name, so the 50 good reports (0, 4, ... 196) come
        // from different devices.
        junk = ReportEvent({{hci::kAdvInd, 0x00, {static_cast<std::uint8_t>(i), 0, 0, 0, 0, 0},
                             Name("n" + std::to_string(i)), -40}});
        ++good;
        break;
      case 1:  // random bytes in place of the report
        for (std::size_t k = 4; k < junk.size(); ++k) junk[k] = static_cast<std::uint8_t>(byte(random));
        junk[4] = 0x05;  // never an advertising report, so nothing to deliver
        break;
      case 2:  // the event cut short, its length field trimmed to match
        // 8 bytes are the 3 of the header and 5 of content. With the length field set to 5 the
        // reader still finds the next packet; just the report inside is incomplete.
        junk.resize(8);
        junk[2] = 5;
        break;
      case 3:  // a report count larger than what follows
        // One report follows where nine are announced. The event's length stays right, so the
        // reader keeps its place in the stream.
        junk[4] = 9;
        break;
    }
    add(junk);
  }

  std::vector<std::string> names;
  auto context = Context::WithCancel(Context::Background());
  std::optional<Result<void>> result;
  // Spawned before the writer, because the stream opens with the answer to the command that this
  // scan has to send first.
  test::Spawn(io, device.Scan(context, [&](const Advertisement& a) { names.push_back(a.LocalName()); }),
              result);
  // The socket and the bytes are passed as parameters, not captured: the lambda object is gone
  // after this statement, while parameters live on in the coroutine's frame. The socket is passed
  // by reference, so `theirs` must stay alive.
  asio::co_spawn(
      io,
      [](asio::local::stream_protocol::socket& peer, Bytes stream) -> asio::awaitable<void> {
        std::mt19937 sizes(5);
        // Pieces of 1 to 9 bytes split headers as well as contents, and a piece can hold the end
        // of one packet and the start of the next.
        std::uniform_int_distribution<std::size_t> size(1, 9);
        for (std::size_t pos = 0; pos < stream.size();) {
          std::size_t n = std::min(size(sizes), stream.size() - pos);
          co_await asio::async_write(peer, asio::buffer(stream.data() + pos, n), asio::use_awaitable);
          pos += n;
        }
      }(theirs, stream),
      asio::detached);
  test::RunUntil(io, [&] { return names.size() == static_cast<std::size_t>(good); });
  // Runs on after the 50th name, so that a damaged event delivered late would still raise the
  // count.
  vorn::testing::SettleLoop(io);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(good));
  // With the count right, the first and the last name show that the reports came from both ends of
  // the stream: 196 is the last multiple of 4 below 200.
  EXPECT_EQ(names.front(), "n0");
  EXPECT_EQ(names.back(), "n196");
  context->Cancel();
  core->Close();
}

}  // namespace
}  // namespace vorn::host
