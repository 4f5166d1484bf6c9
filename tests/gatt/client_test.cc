// SPDX-License-Identifier: Apache-2.0
#include "gatt/client.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "hci/packets.h"
#include "tests/support/script.h"
#include "tests/support/stepped_loop.h"

namespace vorn::gatt {
namespace {

using test::Hex;
using test::In;
using test::Out;
using test::Step;
using test::ToHex;

// Checks the GATT client byte by byte against a fake controller in the same process. A test gives
// a script of frames the client must send (Out) and frames injected as the peer's (In); Run starts
// an operation, plays the script, waits for the result and fails on any frame left over. Tests
// that look at a moment in the middle of an operation spawn it and turn the loop themselves. The
// fake controller is shared by successive clients, so replacing `client` gives fresh protocol
// state on the same handle.
constexpr std::uint16_t kHandle = 0x0040;
const ble::Uuid kAe30 = ble::Uuid::From16(0xAE30);

class GattClientTest : public ::testing::Test {
 protected:
  asio::io_context io;
  // Declared before `client`, which uses it, and therefore destroyed after it.
  test::FakeController controller{io.get_executor(), kHandle};
  // A request timeout of 300 ms in place of the default 30 s keeps a test short when an answer
  // does not come.
  std::unique_ptr<ble::GattClient> client = MakeGattClient(
      io.get_executor(), controller, kHandle, ClientOptions{std::chrono::milliseconds(300)});

  // Runs `task` while playing `steps`, and checks that nothing more was sent.
  template <typename T>
  T Run(asio::awaitable<T> task, const std::vector<Step>& steps) {
    // Stays empty until the task has finished, which tells "still running" apart from a failed
    // Result.
    std::optional<T> result;
    test::Spawn(io, std::move(task), result);
    test::Play(io, controller, steps);
    // Throws, as ASSERT cannot be used in a function that returns a value and there is no T to
    // give back.
    if (!test::RunUntil(io, [&] { return result.has_value(); })) throw std::runtime_error("hung");
    // The result may be there before a stray frame has gone out; settling the loop brings it into
    // view for the check below.
    vorn::testing::SettleLoop(io);
    EXPECT_TRUE(controller.frames.empty()) << "sent more than the script expects: "
                                           << ToHex(controller.frames.front().payload);
    return std::move(*result);
  }

  // A write without response; a sent Write Command must carry exactly the value.
  Result<void> Write(std::uint16_t value_handle, const Bytes& value) {
    ble::Characteristic characteristic;
    // The value handle is all a write needs from the characteristic.
    characteristic.value_handle = value_handle;
    auto written = test::RunTask(io, client->WriteWithoutResponse(characteristic, value));
    vorn::testing::SettleLoop(io);
    if (written) {
      // The Write Command opcode, the handle with its low byte first, then the value: handle
      // 0x0022 with value 01 gives 52 22 00 01.
      Bytes expected = ByteWriter().U8(0x52).U16(value_handle).Append(value).Take();
      EXPECT_EQ(controller.frames.size(), 1u);
      if (!controller.frames.empty()) {
        EXPECT_EQ(ToHex(controller.frames.front().payload), ToHex(expected));
      }
    } else {
      EXPECT_TRUE(controller.frames.empty()) << "sent a write that failed";
    }
    // Emptied so that the next Run or Write does not take this frame for one of its own.
    controller.frames.clear();
    return written;
  }
};

// Turns a list into one line of text, so that a case can state services and error texts in the
// same field. An entry reads "ae30 0020-002f;". The buffer is large enough for a 128-bit UUID too:
// 32 digits and 11 other characters.
std::string Describe(const std::vector<ble::Service>& services) {
  std::string text;
  for (const auto& service : services) {
    char line[64];
    std::snprintf(line, sizeof line, "%s %04x-%04x;", service.uuid.Text().c_str(),
                  service.start_handle, service.end_handle);
    text += line;
  }
  return text;
}

// An entry reads "ae01 04 0021/0022-0022;": UUID, properties, declaration handle, value handle and
// end handle. With a 128-bit UUID it takes 51 of the 80 characters.
std::string Describe(const std::vector<ble::Characteristic>& characteristics) {
  std::string text;
  for (const auto& c : characteristics) {
    char line[80];
    std::snprintf(line, sizeof line, "%s %02x %04x/%04x-%04x;", c.uuid.Text().c_str(),
                  c.properties, c.declaration_handle, c.value_handle, c.end_handle);
    text += line;
  }
  return text;
}

// The 128-bit form of AE30 (Bluetooth Base UUID), least significant byte first.
constexpr const char* kAe30Long = "fb 34 9b 5f 80 00 00 80 00 10 00 00 30 ae 00 00";

TEST_F(GattClientTest, DiscoversServicesByUuid) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    std::string expected;  // the services, or the error text
  };
  // An answer with one entry of 0x14 = 20 bytes: start handle 000c, end handle 001f and the 16
  // bytes of the UUID.
  const std::string long_form = std::string("11 14 0c 00 1f 00 ") + kAe30Long;
  // A request is opcode 10, first handle, last handle and type 2800, with low bytes first. In the
  // first case the answers end at 000b, 001f and 002f, so the next requests start at 000c, 0020
  // and 0030, until error 0a ends the search as a success. An end of ffff must stop it without
  // another request, since the next start would not fit in 16 bits. An answer that starts below
  // the handle asked for is refused, or the search could go round for ever.
  const std::vector<Case> cases = {
      {"continues from end + 1 until attribute not found; 128-bit form not matched",
       {Out("10 01 00 ff ff 00 28"), In("11 06 01 00 07 00 00 18 08 00 0b 00 01 18"),
        Out("10 0c 00 ff ff 00 28"), In(long_form),
        Out("10 20 00 ff ff 00 28"), In("11 06 20 00 2f 00 30 ae"),
        Out("10 30 00 ff ff 00 28"), In("01 10 30 00 0a")},
       "ae30 0020-002f;"},
      {"stops at end group handle ffff",
       {Out("10 01 00 ff ff 00 28"), In("11 06 01 00 07 00 30 ae 08 00 ff ff 30 ae")},
       "ae30 0001-0007;ae30 0008-ffff;"},
      {"no ae30", {Out("10 01 00 ff ff 00 28"), In("11 06 01 00 ff ff 00 18")}, ""},
      {"only in 128-bit form", {Out("10 01 00 ff ff 00 28"), In(long_form),
                                Out("10 20 00 ff ff 00 28"), In("01 10 20 00 0a")}, ""},
      {"other error fails", {Out("10 01 00 ff ff 00 28"), In("01 10 01 00 0e")},
       "unlikely error"},
      {"malformed answer", {Out("10 01 00 ff ff 00 28"), In("11 06 01 00 07")},
       "invalid response"},
      {"answer going backwards",
       {Out("10 01 00 ff ff 00 28"), In("11 06 10 00 1f 00 00 18"),
        Out("10 20 00 ff ff 00 28"), In("11 06 05 00 30 00 30 ae")},
       "invalid response"},
      {"end before start", {Out("10 01 00 ff ff 00 28"), In("11 06 10 00 0f 00 30 ae")},
       "invalid response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One client serves all the cases, so a malformed answer has to fail its own operation and
    // leave the next one working.
    auto services = Run(client->DiscoverServices({kAe30}), c.script);
    EXPECT_EQ(services ? Describe(*services) : services.error().text(), c.expected);
  }
}

TEST_F(GattClientTest, DiscoversCharacteristicsWithEndHandles) {
  ble::Service service{kAe30, 0x0020, 0x002F, {}};
  struct Case {
    const char* name;
    ble::Service service;
    std::vector<Step> script;
    std::string expected;
  };
  // Answers list declaration handle, properties, value handle and UUID: 7 bytes an entry, or 0x15
  // = 21 with a 128-bit UUID. The end handle is not in them; it is the handle before the next
  // declaration, or the service's end for the last one. In the first case ae02 has value handle
  // 0024 and ends at 0025, because the next answer begins with a declaration at 0026. The last
  // ae01 runs to 002f. When the value handle is already the service's end, nothing more is asked.
  const std::vector<Case> cases = {
      {"continues from value handle + 1; two ae01 kept in handle order",
       service,
       {Out("08 20 00 2f 00 03 28"), In("09 07 21 00 04 22 00 01 ae 23 00 10 24 00 02 ae"),
        Out("08 25 00 2f 00 03 28"), In("09 07 26 00 0c 27 00 03 ae 28 00 04 29 00 01 ae"),
        Out("08 2a 00 2f 00 03 28"), In("01 08 2a 00 0a")},
       "ae01 04 0021/0022-0022;ae02 10 0023/0024-0025;ae03 0c 0026/0027-0027;"
       "ae01 04 0028/0029-002f;"},
      {"stops at the end handle",
       ble::Service{kAe30, 0x0020, 0x0022, {}},
       {Out("08 20 00 22 00 03 28"), In("09 07 21 00 04 22 00 01 ae")},
       "ae01 04 0021/0022-0022;"},
      {"128-bit characteristic",
       service,
       {Out("08 20 00 2f 00 03 28"), In(std::string("09 15 21 00 02 22 00 ") + kAe30Long),
        Out("08 23 00 2f 00 03 28"), In("01 08 23 00 0a")},
       "0000ae3000001000800000805f9b34fb 02 0021/0022-002f;"},
      {"none", service, {Out("08 20 00 2f 00 03 28"), In("01 08 20 00 0a")}, ""},
      {"error fails", service, {Out("08 20 00 2f 00 03 28"), In("01 08 20 00 02")},
       "read not permitted"},
      {"declaration outside the range", service,
       {Out("08 20 00 2f 00 03 28"), In("09 07 30 00 04 31 00 01 ae")}, "invalid response"},
      {"value handle not after its declaration", service,
       {Out("08 20 00 2f 00 03 28"), In("09 07 21 00 04 21 00 01 ae")}, "invalid response"},
      {"declaration of the wrong size", service,
       {Out("08 20 00 2f 00 03 28"), In("09 08 21 00 04 22 00 01 ae 00")}, "invalid response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto characteristics = Run(client->DiscoverCharacteristics(c.service), c.script);
    EXPECT_EQ(characteristics ? Describe(*characteristics) : characteristics.error().text(),
              c.expected);
  }
}

TEST_F(GattClientTest, DiscoversDescriptorsAndRecordsTheCccd) {
  struct Case {
    const char* name;
    std::uint16_t end_handle;
    std::vector<Step> script;
    std::optional<std::uint16_t> cccd;
    std::size_t descriptors;
    // Empty when the discovery should succeed; `cccd` and `descriptors` are compared in that case
    // alone.
    std::string error;
  };
  // The search runs from value handle + 1 = 0025 to the end handle. Format 01 in an answer means
  // 16-bit UUIDs, 02 means 128-bit ones. In the second case both 0026 and 0027 are 2902: the
  // descriptors number three, and the recorded handle stays at 0026. With an end handle of 0024
  // the range is empty, and no request may go out.
  const std::vector<Case> cases = {
      {"one cccd, stops at the end handle", 0x0025,
       {Out("04 25 00 25 00"), In("05 01 25 00 02 29")}, 0x0025, 1, ""},
      {"continues after the last handle; the first cccd counts", 0x0028,
       {Out("04 25 00 28 00"), In("05 01 25 00 01 29"), Out("04 26 00 28 00"),
        In("05 01 26 00 02 29 27 00 02 29"), Out("04 28 00 28 00"), In("01 04 28 00 0a")},
       0x0026, 3, ""},
      {"cccd in 128-bit form is not the cccd", 0x0025,
       {Out("04 25 00 25 00"),
        In("05 02 25 00 fb 34 9b 5f 80 00 00 80 00 10 00 00 02 29 00 00")},
       std::nullopt, 1, ""},
      {"no room for descriptors: nothing asked", 0x0024, {}, std::nullopt, 0, ""},
      {"none", 0x0025, {Out("04 25 00 25 00"), In("01 04 25 00 0a")}, std::nullopt, 0, ""},
      {"handle outside the range", 0x0025, {Out("04 25 00 25 00"), In("05 01 26 00 02 29")},
       std::nullopt, 0, "invalid response"},
      {"error fails", 0x0025, {Out("04 25 00 25 00"), In("01 04 25 00 08")}, std::nullopt, 0,
       "insufficient authorization"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, because the discovery writes its findings into it.
    ble::Characteristic characteristic;
    characteristic.uuid = ble::Uuid::From16(0xAE02);
    characteristic.declaration_handle = 0x0023;
    characteristic.value_handle = 0x0024;
    characteristic.end_handle = c.end_handle;
    auto descriptors = Run(client->DiscoverDescriptors(characteristic), c.script);
    if (!c.error.empty()) {
      ASSERT_FALSE(descriptors);
      EXPECT_EQ(descriptors.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(descriptors) << descriptors.error().text();
    EXPECT_EQ(descriptors->size(), c.descriptors);
    // The descriptors are both returned and stored in the characteristic, where Subscribe looks
    // for the CCCD handle.
    EXPECT_EQ(characteristic.descriptors.size(), c.descriptors);
    EXPECT_EQ(characteristic.cccd_handle, c.cccd);
  }
}

// Adds a characteristic as it looks after discovery, CCCD handle included, so the scripts can
// start with the subscription itself.
class SubscribeTest : public GattClientTest {
 protected:
  SubscribeTest() {
    notify.uuid = ble::Uuid::From16(0xAE02);
    notify.value_handle = 0x0024;
    notify.end_handle = 0x0025;
    notify.cccd_handle = 0x0025;
  }
  ble::NotificationHandler Record() {
    return [this](Bytes value) { values.push_back(std::move(value)); };
  }
  ble::Characteristic notify;
  std::vector<Bytes> values;
};

TEST_F(SubscribeTest, WritesTheCccdOnceAndHandsNotificationsOverInOrder) {
  // The Write Request sets the CCCD at 0025 to 1, which turns notifications on; a bare 13 confirms
  // it.
  ASSERT_TRUE(Run(client->Subscribe(notify, Record()), {Out("12 25 00 01 00"), In("13")}));
  controller.acl_length = 5;
  test::Play(io, controller,
             {In("1b 24 00 22 21 ab 00 01 02 03"), In("1b 22 00 ff"),  // not subscribed
              In("1b 24"),                                             // malformed
              In("1b 24 00 22 21 b1")});
  // Two of the four frames count. The handler gets the value without opcode and handle, and the
  // malformed frame does not stop the one after it.
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(ToHex(values[0]), "22 21 ab 00 01 02 03");
  EXPECT_EQ(ToHex(values[1]), "22 21 b1");

  // Already on: nothing is written.
  ASSERT_TRUE(Run(client->Subscribe(notify, Record()), {}));
}

TEST_F(SubscribeTest, Failures) {
  struct Case {
    const char* name;
    bool has_cccd;
    std::vector<Step> script;
    std::string error;
  };
  // A Write Response is the opcode alone, so "13 00" is refused for its extra byte. A reserved
  // error code is reported with its number. The last script has no answer, and the case ends with
  // the 100 ms timeout.
  const std::vector<Case> cases = {
      {"no cccd: nothing sent", false, {}, "CCCD not found"},
      {"error response", true, {Out("12 25 00 01 00"), In("01 12 25 00 03")},
       "write not permitted"},
      {"reserved error code", true, {Out("12 25 00 01 00"), In("01 12 25 00 12")},
       "reserved error code (0x12)"},
      {"answer of the wrong form", true, {Out("12 25 00 01 00"), In("13 00")},
       "invalid response"},
      {"no answer", true, {Out("12 25 00 01 00")}, "ATT request timeout: req timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh link each time: a timed-out bearer takes no more requests.
    client = MakeGattClient(io.get_executor(), controller, kHandle,
                            ClientOptions{std::chrono::milliseconds(100)});
    // A copy, so that taking the CCCD handle away does not reach the later cases.
    ble::Characteristic characteristic = notify;
    if (!c.has_cccd) characteristic.cccd_handle.reset();
    auto subscribed = Run(client->Subscribe(characteristic, Record()), c.script);
    ASSERT_FALSE(subscribed);
    EXPECT_EQ(subscribed.error().text(), c.error);
    // A failed subscription hands nothing over.
    controller.InjectFrame(l2cap::kAttCid, Hex("1b 24 00 01"));
    EXPECT_TRUE(values.empty());
  }
}

TEST_F(GattClientTest, MtuExchangeSetsTheWriteLimit) {
  // 0x64 is the 100 we offer and 0x00f7 the peer's 247; the peer's value becomes our write limit.
  auto mtu = Run(client->ExchangeMtu(100), {Out("02 64 00"), In("03 f7 00")});
  ASSERT_TRUE(mtu);
  EXPECT_EQ(*mtu, 247);
  EXPECT_EQ(client->Mtu(), 247);

  // Drops the fragments of the exchange, so that the count below is the write's own.
  controller.fragments.clear();
  ASSERT_TRUE(Write(0x0022, Bytes(244, 0x5A)));
  EXPECT_EQ(controller.fragments.size(), 10u);  // 251 bytes of frame in fragments of 27
  // 245 bytes and the 3 of header would make 248, one over the limit.
  auto write_limit = Write(0x0022, Bytes(245, 0x5A));
  ASSERT_FALSE(write_limit);
  EXPECT_EQ(write_limit.error().text(), "invalid argument");

  // The peer's own exchange now learns our receive MTU of 100; a smaller value in it
  // leaves the writes the size agreed, as a print in the middle of its lines needs.
  test::Play(io, controller, {In("02 17 00"), Out("03 64 00")});
  EXPECT_EQ(client->Mtu(), 247);
  EXPECT_TRUE(Write(0x0022, Bytes(244, 0x5A)));
}

TEST_F(GattClientTest, TheLinksLimitEndsThePendingRequestAndEveryLaterStepButDisconnect) {
  auto limit = Context::WithCancel(Context::Background());
  ClientOptions options;
  options.limit = limit;  // the request timeout stays at its 30 s
  client = MakeGattClient(io.get_executor(), controller, kHandle, options);

  std::optional<Result<std::vector<ble::Service>>> services;
  // Spawned and not passed to Run, because the request must still be waiting when the limit is
  // canceled.
  test::Spawn(io, client->DiscoverServices({kAe30}), services);
  test::Play(io, controller, {Out("10 01 00 ff ff 00 28")});
  vorn::testing::SettleLoop(io);
  EXPECT_FALSE(services) << "ended before its limit";
  limit->Cancel();
  ASSERT_TRUE(test::RunUntil(io, [&] { return services.has_value(); }));
  ASSERT_FALSE(*services);
  EXPECT_EQ(services->error().text(), "ATT request failed: context canceled");
  EXPECT_TRUE(services->error().IsCanceled());

  // The late answer is taken for nothing; no later step sends anything.
  controller.InjectFrame(l2cap::kAttCid, Hex("11 06 01 00 ff ff 30 ae"));
  ble::Characteristic notify;
  notify.value_handle = 0x0024;
  // The CCCD handle is set so that Subscribe fails because of the limit and not for want of a
  // CCCD.
  notify.cccd_handle = 0x0025;
  // With an empty script Run fails on any frame sent, which shows that the client gives up before
  // sending.
  auto subscribed = Run(client->Subscribe(notify, [](Bytes) {}), {});
  ASSERT_FALSE(subscribed);
  EXPECT_EQ(subscribed.error().text(), "ATT request failed: context canceled");
  auto mtu = Run(client->ExchangeMtu(100), {});
  ASSERT_FALSE(mtu);
  EXPECT_EQ(mtu.error().text(), "ATT request failed: context canceled");
  auto written = Write(0x0022, Hex("01"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "context canceled");

  std::optional<bool> disconnected;
  // Disconnect has to work after the limit too, or a canceled link could not be taken down. The
  // client is a parameter because parameters live in the coroutine's frame; a capture would be
  // gone with the lambda at the end of this statement.
  test::Spawn(io, [](ble::GattClient& client) -> asio::awaitable<bool> {
    co_await client.Disconnect();
    co_return true;
  }(*client), disconnected);
  ASSERT_TRUE(test::RunUntil(io, [&] { return disconnected.has_value(); }));
  ASSERT_EQ(controller.commands.size(), 1u);
  EXPECT_EQ(controller.commands[0].opcode, hci::op::kDisconnect);
}

TEST_F(GattClientTest, SentWriteCommandIsOnePduNeverSplit) {
  std::optional<Result<void>> written;
  ble::Characteristic characteristic;
  characteristic.value_handle = 0x0022;
  const Bytes value = Hex("22 21 ab 00 01 00 00 00 ff");
  test::Spawn(io, client->WriteWithoutResponse(characteristic, value), written);
  // The frame must hold all 12 bytes, 3 of header and 9 of value, in a single PDU.
  test::Play(io, controller, {Out("52 22 00 22 21 ab 00 01 00 00 00 ff")});
  ASSERT_TRUE(test::RunUntil(io, [&] { return written.has_value(); }));
  EXPECT_TRUE(*written);
}

TEST_F(GattClientTest, WriteLimitWithoutAnExchange) {
  struct Case {
    const char* name;
    std::vector<Step> exchange;  // empty: no exchange at all
  };
  const std::vector<Case> cases = {
      {"no exchange", {}},
      {"refused exchange", {Out("02 64 00"), In("01 02 00 00 06")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh client, so that no case inherits what an earlier exchange left behind.
    client = MakeGattClient(io.get_executor(), controller, kHandle,
                            ClientOptions{std::chrono::milliseconds(300)});
    if (!c.exchange.empty()) {
      auto mtu = Run(client->ExchangeMtu(100), c.exchange);
      ASSERT_FALSE(mtu);
      EXPECT_EQ(mtu.error().text(), "request not supported");
    }
    EXPECT_EQ(client->Mtu(), 23);
    auto too_long = Write(0x0022, Bytes(21));
    // The default of 23 leaves 20 bytes for the value, after a refused exchange as much as without
    // one.
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().text(), "invalid argument");
    EXPECT_TRUE(Write(0x0022, Bytes(20)));
  }
}

TEST_F(GattClientTest, MtuExchangeLimitsAndBadAnswers) {
  // The values just outside the accepted 23 to 515, and zero. They are refused before anything is
  // sent; both ends of the range are accepted further down.
  for (std::uint16_t asked : {22, 516, 0}) {
    auto refused = Run(client->ExchangeMtu(asked), {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "invalid argument");
  }
  // 515 is 0x0203, sent as 03 02. The answer lacks the second byte of its MTU, so it fails and the
  // limit stays at 23.
  auto bad = Run(client->ExchangeMtu(515), {Out("02 03 02"), In("03 f7")});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid response");
  EXPECT_EQ(client->Mtu(), 23);
  // An answer below the default (here 4) is taken as the default, in what the exchange
  // yields too, so a print cuts its chunks for 23.
  auto low = Run(client->ExchangeMtu(23), {Out("02 17 00"), In("03 04 00")});
  ASSERT_TRUE(low);
  EXPECT_EQ(*low, 23);
  EXPECT_EQ(client->Mtu(), 23);
}

TEST_F(GattClientTest, WriteReturnsOnceThePacketsAreWithTheController) {
  auto mtu = Run(client->ExchangeMtu(100), {Out("02 64 00"), In("03 f7 00")});
  ASSERT_TRUE(mtu);
  // With one buffer and completions given by hand, a further fragment can leave only after
  // CompletePackets.
  controller.buffer_count = 1;
  controller.complete_at_once = false;
  std::optional<Result<void>> written;
  ble::Characteristic characteristic;
  characteristic.value_handle = 0x0022;
  const Bytes value(100, 0x11);  // 107 bytes of frame: 4 fragments
  test::Spawn(io, client->WriteWithoutResponse(characteristic, value), written);
  for (std::size_t fragments = 1; fragments <= 4; ++fragments) {
    // One more than the write's own fragments, because the list still holds the MTU request, which
    // took one.
    ASSERT_TRUE(test::RunUntil(io, [&] { return controller.fragments.size() == fragments + 1; }));
    vorn::testing::SettleLoop(io);
    if (fragments < 4) {
      EXPECT_FALSE(written) << "returned before its packets were with the controller";
      controller.CompletePackets(1);
    }
  }
  // The last fragment is with the controller; its completion is not awaited.
  ASSERT_TRUE(test::RunUntil(io, [&] { return written.has_value(); }));
  EXPECT_TRUE(*written);
  // The one packet in flight is the write's last fragment.
  EXPECT_EQ(controller.in_flight(), 1u);
}

TEST_F(GattClientTest, WriteOnAGoneLinkFails) {
  controller.InjectDisconnect(hci::kRemoteUserTerminatedConnection);
  auto written = Write(0x0022, Hex("01"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "link lost: Remote User Terminated Connection");
}

TEST_F(GattClientTest, LinkLostDuringARequestFailsItAtOnce) {
  // The default timeout of 30 s is far beyond the one second allowed below, so the failure can
  // come from the lost link alone.
  client = MakeGattClient(io.get_executor(), controller, kHandle, ClientOptions{});
  std::optional<Result<std::vector<ble::Service>>> services;
  test::Spawn(io, client->DiscoverServices({kAe30}), services);
  test::Play(io, controller, {Out("10 01 00 ff ff 00 28")});
  controller.InjectDisconnect(0x08);
  ASSERT_TRUE(test::RunUntil(io, [&] { return services.has_value(); }, std::chrono::seconds(1)));
  ASSERT_FALSE(*services);
  EXPECT_EQ(services->error().text(), "ATT request failed: link lost: Connection Timeout");
}

TEST_F(GattClientTest, LinkLostHandlerHearsTheCauseOnceEvenWhenSetLate) {
  std::vector<std::string> heard;
  client->SetLinkLostHandler([&](const Error& cause) { heard.push_back(cause.text()); });
  controller.InjectDisconnect(0x08);
  // A second disconnect event must not reach the handler again.
  controller.InjectDisconnect(0x08);
  EXPECT_EQ(heard, std::vector<std::string>{"link lost: Connection Timeout"});

  // Set after the link went down: it hears it at once.
  std::vector<std::string> late;
  // The handler is called from within SetLinkLostHandler: the check follows without the loop
  // having run.
  client->SetLinkLostHandler([&](const Error& cause) { late.push_back(cause.text()); });
  EXPECT_EQ(late, std::vector<std::string>{"link lost: Connection Timeout"});
}

TEST_F(GattClientTest, LinkLostHandlerCanBeRemovedAndDiesWithItsClient) {
  int calls = 0;
  client->SetLinkLostHandler([&](const Error&) { ++calls; });
  // Passing null takes the handler away, so the disconnect below finds nothing to call.
  client->SetLinkLostHandler(nullptr);
  controller.InjectDisconnect(hci::kRemoteUserTerminatedConnection);
  EXPECT_EQ(calls, 0);

  // The new client starts with a live link, even though the controller has reported a disconnect
  // to the one before.
  client = MakeGattClient(io.get_executor(), controller, kHandle, ClientOptions{});
  client->SetLinkLostHandler([&](const Error&) { ++calls; });
  client.reset();
  controller.InjectDisconnect(hci::kRemoteUserTerminatedConnection);
  EXPECT_EQ(calls, 0) << "a released client's handler is never called";
}

TEST_F(GattClientTest, OperationsOnALinkRunOneAfterAnother) {
  std::optional<Result<std::vector<ble::Service>>> services;
  std::optional<Result<void>> written;
  ble::Characteristic characteristic;
  characteristic.value_handle = 0x0022;
  const Bytes value = Hex("01");
  test::Spawn(io, client->DiscoverServices({kAe30}), services);
  // Queued behind the discovery. The write has to wait for the whole operation, not just for a gap
  // between two requests.
  test::Spawn(io, client->WriteWithoutResponse(characteristic, value), written);
  test::Play(io, controller, {Out("10 01 00 ff ff 00 28")});
  vorn::testing::SettleLoop(io);
  EXPECT_TRUE(controller.frames.empty()) << "the write went out in the middle of discovery";
  // The answer ends at ffff, which completes the discovery without another request; the write
  // follows at once.
  test::Play(io, controller, {In("11 06 01 00 ff ff 30 ae"), Out("52 22 00 01")});
  ASSERT_TRUE(test::RunUntil(io, [&] { return services && written; }));
  EXPECT_TRUE(*services);
  EXPECT_TRUE(*written);
}

TEST_F(GattClientTest, DisconnectReturnsOnceTheControllerAcknowledged) {
  // Commands stay unanswered until ReleaseCommands, so the test can see that Disconnect waits.
  controller.HoldCommands();
  std::optional<bool> done;
  test::Spawn(io, [](ble::GattClient& client) -> asio::awaitable<bool> {
    co_await client.Disconnect();
    co_return true;
  }(*client), done);
  ASSERT_TRUE(test::RunUntil(io, [&] { return !controller.commands.empty(); }));
  EXPECT_EQ(controller.commands[0].opcode, hci::op::kDisconnect);
  // The connection handle 0x0040 with its low byte first, then reason 0x13, remote user terminated
  // connection.
  EXPECT_EQ(ToHex(controller.commands[0].parameters), "40 00 13");
  vorn::testing::SettleLoop(io);
  EXPECT_FALSE(done);
  // Even a refusal from the controller counts as its answer: Disconnect returns and reports no
  // error.
  controller.answer = [](std::uint16_t, ByteView) {
    return hci::CommandResult{true, hci::kCommandDisallowed, {}};
  };
  controller.ReleaseCommands();
  ASSERT_TRUE(test::RunUntil(io, [&] { return done.has_value(); }));

  // Once the link is down there is nothing to disconnect.
  controller.InjectDisconnect(hci::kRemoteUserTerminatedConnection);
  std::optional<bool> again;
  test::Spawn(io, [](ble::GattClient& client) -> asio::awaitable<bool> {
    co_await client.Disconnect();
    co_return true;
  }(*client), again);
  ASSERT_TRUE(test::RunUntil(io, [&] { return again.has_value(); }));
  // Still the one command from the first call; the second Disconnect sent none.
  EXPECT_EQ(controller.commands.size(), 1u);
}

// The link's last frame (an eject's, a print's flush) must have left before the link
// goes: a controller may drop what it still holds on disconnect. At the default bound,
// on a clock the test steps.
TEST(GattDisconnect, WaitsUntilTheControllerCompletedTheLinksPacketsOrTwoSecondsPassed) {
  for (bool completed : {true, false}) {
    // Time moves only by StepBy, so the two-second bound is tested to the millisecond without real
    // waiting.
    vorn::testing::SteppedLoop loop;
    test::FakeController controller{loop.io.get_executor(), kHandle};
    // The packet stays in flight until CompletePackets, as with a controller that is slow to send.
    controller.complete_at_once = false;
    auto client = MakeGattClient(loop.io.get_executor(), controller, kHandle);
    ble::Characteristic characteristic;
    characteristic.value_handle = 0x0022;
    const Bytes flush{0x22, 0x21, 0xAD};
    std::optional<Result<void>> written;
    test::Spawn(loop.io, client->WriteWithoutResponse(characteristic, flush), written);
    std::optional<bool> done;
    test::Spawn(loop.io, [](ble::GattClient& client) -> asio::awaitable<bool> {
      co_await client.Disconnect();
      co_return true;
    }(*client), done);
    loop.Settle();
    // The write is through as soon as the controller has its packet. Disconnect therefore has to
    // look at the packets in flight, not just wait its turn behind the write.
    ASSERT_TRUE(written.has_value() && written->has_value());
    if (completed) {
      loop.StepBy(std::chrono::milliseconds(500));
      EXPECT_TRUE(controller.commands.empty()) << "disconnected with a packet in flight";
      controller.CompletePackets(1);
      loop.Settle();
    } else {
      // At 1999 ms the packet still holds the command back; the next millisecond reaches the
      // bound, and it goes out with the packet uncompleted.
      loop.StepBy(std::chrono::seconds(2) - std::chrono::milliseconds(1));
      EXPECT_TRUE(controller.commands.empty()) << "gave up on the packet early";
      loop.StepBy(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(done.has_value()) << completed;
    ASSERT_EQ(controller.commands.size(), 1u) << completed;
    EXPECT_EQ(controller.commands[0].opcode, hci::op::kDisconnect);
  }
}

TEST_F(GattClientTest, AnswersThePeerOnEveryChannelWhileItLives) {
  // Three requests from the peer on three channels. The parameter update is accepted with the
  // request's identifier 01 and result 0, pairing fails with reason 05, and the ATT read of handle
  // 0003 gets error 06, request not supported.
  test::Play(io, controller,
             {In("12 01 08 00 06 00 06 00 00 00 48 00", l2cap::kLeSignalingCid),
              Out("13 01 02 00 00 00", l2cap::kLeSignalingCid),
              In("01 03 00 01 10 07 07", l2cap::kSmpCid), Out("05 05", l2cap::kSmpCid),
              In("0a 03 00"), Out("01 0a 00 00 06")});
  // Accepting the new parameters obliges our side to apply them, so a connection update command
  // has to follow the answer.
  ASSERT_TRUE(test::RunUntil(io, [&] { return !controller.commands.empty(); }));
  EXPECT_EQ(controller.commands[0].opcode, hci::op::kLeConnectionUpdate);

  // Once the client is released, the same read request stays unanswered.
  client.reset();
  controller.InjectFrame(l2cap::kAttCid, Hex("0a 03 00"));
  vorn::testing::SettleLoop(io);
  EXPECT_TRUE(controller.frames.empty());
}

}  // namespace
}  // namespace vorn::gatt
