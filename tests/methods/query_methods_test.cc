// SPDX-License-Identifier: Apache-2.0
#include "methods/query_methods.h"

#include <gtest/gtest.h>

#include "mxw01/command.h"
#include "tests/methods/method_test_support.h"

namespace vorn::methods {
namespace {

using namespace std::chrono_literals;
using testing::kPrintHandle;
using testing::MakeAdvertisement;
using testing::MakeNotification;

// Runs the printer's query rows and paper rows against a fake device, checking both the answer
// text and the traffic behind it. A test prepares a harness with answers, errors or missing
// characteristics, runs a row, then reads the recorded connects, writes and disconnects. Query
// rows subscribe, write a command and wait for the notification carrying the same command byte;
// paper rows write a line count and finish without waiting for an answer. Timing tests use the
// stepped harness: Start launches the row, StepBy moves the clock, and the result stays empty
// until the row ends.
const Bytes kBattery80 = MakeNotification(0xAB, 1, {80, 0x00, 0xFF});

TEST(QueryRows, EachAnswersItsDecodedNotification) {
  struct Case {
    const char* name;
    Row row;
    std::uint8_t cmd;
    Bytes answer;
    std::string result;
  };
  // Status: state 1, battery 80, temperature 35, no error.
  Bytes status = MakeNotification(0xA1, 7, {0x01, 0, 0, 80, 35, 0, 0x00, 0x00});
  // The version text stops at its zero padding, so eight bytes read as "V1.02". Here the payload
  // has the character '2' at index 8, while the 0xB0 answer below has the byte 0x01; both rows
  // must report "High pressure".
  Bytes version = MakeNotification(0xB1, 5, {'V', '1', '.', '0', '2', 0, 0, 0, '2', 0, 0, 0, 0});
  // The query count is passed on as spaced hex bytes, not turned into a number, and the two bytes
  // after 80 in the battery payload leave no trace in the result.
  const Case cases[] = {
      {"status", printerStatusGet, 0xA1, status,
       R"({"ok":true,"state":"Printing","battery":80,"temp":35})"},
      {"battery", printerBatteryGet, 0xAB, kBattery80, R"({"battery":80})"},
      {"version", printerVersionGet, 0xB1, version,
       R"({"version":"V1.02","printType":"High pressure"})"},
      {"printtype", printerPrintTypeGet, 0xB0, MakeNotification(0xB0, 1, {0x01}),
       R"({"printType":"High pressure"})"},
      {"querycount", printerQueryCountGet, 0xA7,
       MakeNotification(0xA7, 6, {0x00, 0x01, 0x2C, 0x00, 0x00, 0x0A}),
       R"({"queryCount":"00 01 2C 00 00 0A"})"},
  };
  for (const Case& c : cases) {
    MethodHarness harness;
    harness.Answer(c.cmd, {c.answer});
    EXPECT_TRUE(SameJson(harness.Call(c.row), c.result)) << c.name;
    ASSERT_FALSE(harness.device.link->writes.empty()) << c.name;
    // A query has no arguments, yet its frame still carries one zero byte as payload. An empty
    // payload would give a different length field and fail here.
    EXPECT_EQ(harness.device.link->writes.back().value,
              mxw01::BuildCommand(c.cmd, Bytes{0x00})) << c.name;
  }
}

TEST(QueryRows, RunTheWholeExchangeAndEndDisconnected) {
  MethodHarness harness;
  harness.Answer(0xAB, {kBattery80});
  ASSERT_EQ(Text(harness.Call(printerBatteryGet)), R"({"battery":80})");
  // The order matters: the answer arrives as a notification, so the subscription has to stand
  // before the command is written, or a quick answer could be lost. The disconnect comes last,
  // after the answer has been received.
  EXPECT_EQ(harness.Calls(),
            (std::vector<std::string>{"mtu 100", "services", "characteristics",
                                      "descriptors 0x0005", "subscribe 0x0005", "write 0x0003",
                                      "disconnect"}));
  EXPECT_EQ(harness.device.link->disconnects, 1);
  ASSERT_EQ(harness.device.connects.size(), 1u);
  EXPECT_EQ(harness.device.connects[0].Text(), "c0:12:34:ab:cd:ef");
}

TEST(QueryRows, IgnoreTheMtuExchangesOutcome) {
  MethodHarness harness;
  // The MTU request is still made, but its failure must not end the query, since the short frames
  // used here get through without it.
  harness.device.link->mtu_error = Error("request not supported");
  harness.Answer(0xAB, {kBattery80});
  EXPECT_EQ(Text(harness.Call(printerBatteryGet)), R"({"battery":80})");
}

// An address given as text selects the device by address; a number or boolean is treated like no
// address at all, so the search falls back to the name instead of failing.
TEST(QueryRows, FindThePrinterByAddressOrByNameWhenTheAddressIsNoText) {
  struct Case {
    const char* name;
    ipc::Value address;
    const char* connected;
  };
  const Case cases[] = {
      {"upper-case address", "11:22:33:44:55:66", "11:22:33:44:55:66"},
      {"number", 1122.0, "c0:12:34:ab:cd:ef"},
      {"boolean", true, "c0:12:34:ab:cd:ef"},
  };
  for (const Case& c : cases) {
    MethodHarness harness;
    // The device with the printer's name is heard first, at 5 ms. The address case must pass over
    // it and wait for the other device at 10 ms; the two fallback cases must take it.
    harness.device.deliveries = {
        {testing::MakeAdvertisement("c0:12:34:ab:cd:ef", "MXW01"), 5ms},
        {testing::MakeAdvertisement("11:22:33:44:55:66", "Other"), 10ms}};
    harness.Answer(0xAB, {kBattery80});
    EXPECT_EQ(Text(harness.Call(printerBatteryGet, {{"address", c.address}})),
              R"({"battery":80})") << c.name;
    ASSERT_EQ(harness.device.connects.size(), 1u) << c.name;
    EXPECT_EQ(harness.device.connects[0].Text(), c.connected) << c.name;
  }
}

TEST(QueryRows, SkipMalformedAndForeignNotificationsBeforeTheAnswer) {
  MethodHarness harness;
  // In turn: a frame cut off after its command byte, one with its two leading bytes swapped, a
  // well-formed one for another command, the answer, and a second 0xAB frame. The first three are
  // skipped without an error, and the last must not replace the 80 already found.
  harness.Answer(0xAB, {Bytes{0x22, 0x21, 0xAB}, Bytes{0x21, 0x22, 0xAB, 0, 1, 0, 9},
                        MakeNotification(0xA1, 1, {0x07}), kBattery80,
                        MakeNotification(0xAB, 1, {0x11})});
  EXPECT_EQ(Text(harness.Call(printerBatteryGet)), R"({"battery":80})");
}

TEST(QueryRows, ExamineTheFirstEightOfNineNotificationsInOrder) {
  // Seven foreign frames put the answer 42 in the eighth and last place of the queue. Reading out
  // of order, or keeping the newest frames instead of the oldest, could let 43 through.
  std::vector<Bytes> eight_then_answer(7, MakeNotification(0xA1, 1, {0}));
  eight_then_answer.push_back(MakeNotification(0xAB, 1, {42}));
  eight_then_answer.push_back(MakeNotification(0xAB, 1, {43}));
  MethodHarness harness;
  harness.Answer(0xAB, eight_then_answer);
  EXPECT_EQ(Text(harness.Call(printerBatteryGet)), R"({"battery":42})");
}

TEST(QueryRows, DropTheNinthNotificationWhenTheQueueIsFull) {
  // Eight foreign frames fill the queue before the waiting row can take one out, so the battery
  // frame in ninth place is lost. The query then runs into its timeout even though the printer did
  // answer.
  std::vector<Bytes> nine(8, MakeNotification(0xA1, 1, {0}));
  nine.push_back(kBattery80);
  SteppedMethodHarness harness;
  harness.Answer(0xAB, nine);
  harness.Start(printerBatteryGet);
  harness.StepBy(NotificationTimeout);
  ASSERT_TRUE(harness.result.has_value());
  EXPECT_EQ(Text(*harness.result), "error: timeout waiting for notification 0xAB");
  EXPECT_EQ(harness.device.link->disconnects, 1);
}

TEST(QueryRows, TimeOutTwoSecondsAfterTheWriteDespiteOtherNotifications) {
  // Foreign notifications keep coming; the answer comes 2.5 s after the write. A timer
  // restarted by each notification would let it through.
  SteppedMethodHarness harness;
  harness.device.link->on_write = [&harness](testing::FakeLink& link, const auto&) {
    // The eighth foreign frame falls at 8 * 250 ms = 2 s. A wait restarted by each frame would by
    // then reach to 4 s, well past the answer at 2.5 s.
    for (int i = 1; i <= 8; ++i) {
      link.NotifyAfter(harness.io.get_executor(), i * 250ms, MakeNotification(0xA1, 1, {0}));
    }
    link.NotifyAfter(harness.io.get_executor(), 2500ms, kBattery80);
  };
  harness.Start(printerBatteryGet);
  // Stepping to 3 s goes beyond the late answer, so a row that was still listening would have
  // returned 80 by now.
  harness.StepBy(3s);
  ASSERT_TRUE(harness.result.has_value());
  EXPECT_EQ(Text(*harness.result), "error: timeout waiting for notification 0xAB");
  EXPECT_EQ(harness.Calls().back(), "disconnect");
}

TEST(QueryRows, EndWithTheShutdownContextsText) {
  SteppedMethodHarness harness;
  harness.device.link->on_write = [&harness](testing::FakeLink&, const auto&) {
    // The context is handed over as a parameter, which the coroutine keeps in its own frame. A
    // capture would live in the temporary lambda object, which is gone before the sleep ends.
    asio::co_spawn(
        harness.io,
        [](Context::Ptr shutdown) -> asio::awaitable<void> {
          co_await Sleep(50ms);
          shutdown->Cancel();
        }(harness.shutdown),
        asio::detached);
  };
  harness.Start(printerStatusGet);
  // 50 ms is far below the 2 s notification wait, so just the cancellation can have ended the row.
  // The error carries the context's own text, and the link is still closed.
  harness.StepBy(50ms);
  ASSERT_TRUE(harness.result.has_value());
  EXPECT_EQ(Text(*harness.result), "error: context canceled");
  EXPECT_EQ(harness.device.link->disconnects, 1);
}

// Both characteristics are checked before the subscription, so a missing command characteristic is
// noticed without having switched on notifications first. The connection already exists at that
// point and must be closed.
TEST(QueryRows, FailBeforeAnyWriteWhenACharacteristicIsMissing) {
  struct Case {
    const char* name;
    std::uint16_t missing;
    const char* error;
  };
  const Case cases[] = {
      {"no AE02", 0xAE02, "error: missing notification characteristic"},
      {"no AE01", 0xAE01, "error: missing command characteristic"},
  };
  for (const Case& c : cases) {
    MethodHarness harness;
    auto& chars = harness.device.link->characteristics;
    std::erase_if(chars, [&](const ble::Characteristic& chr) {
      return chr.uuid == ble::Uuid::From16(c.missing);
    });
    EXPECT_EQ(Text(harness.Call(printerBatteryGet)), c.error) << c.name;
    EXPECT_TRUE(harness.device.link->writes.empty()) << c.name;
    EXPECT_EQ(harness.Calls().back(), "disconnect") << c.name;
    EXPECT_EQ(std::count(harness.Calls().begin(), harness.Calls().end(), "subscribe 0x0005"), 0)
        << c.name;
  }
}

// The row adds no prefix of its own: each text arrives as the failing layer worded it. Failures up
// to and including the connect leave nothing to close, so they expect 0 disconnects; later ones
// expect exactly 1.
TEST(QueryRows, PassStackAndDecoderErrorsThroughUnchanged) {
  struct Case {
    const char* name;
    std::function<void(MethodHarness&)> setup;
    const char* error;
    bool connected;
  };
  const Case cases[] = {
      {"scan", [](auto& h) { h.device.scan_error = Error("Command Disallowed"); },
       "error: scan error: Command Disallowed", false},
      {"connect", [](auto& h) { h.device.connect_error = Error("can't dial: Command Disallowed"); },
       "error: can't dial: Command Disallowed", false},
      {"discovery", [](auto& h) { h.device.link->services.clear(); },
       "error: service discovery failed", true},
      {"no CCCD", [](auto& h) { h.device.link->notify_descriptors.clear(); },
       "error: CCCD not found", true},
      {"subscription refused",
       [](auto& h) { h.device.link->subscribe_error = Error("write not permitted"); },
       "error: write not permitted", true},
      {"command write", [](auto& h) { h.device.link->fail_from_write = 0; },
       "error: link closed", true},
      {"decoder",
       [](auto& h) { h.Answer(0xA1, {MakeNotification(0xA1, 1, {0, 0, 0, 0, 0, 0, 0})}); },
       "error: malformed status notification", true},
  };
  for (const Case& c : cases) {
    MethodHarness harness;
    c.setup(harness);
    EXPECT_EQ(Text(harness.Call(printerStatusGet)), c.error) << c.name;
    EXPECT_EQ(harness.device.link->disconnects, c.connected ? 1 : 0) << c.name;
  }
}

TEST(QueryRows, NeverAnsweredQueryTimesOutNamingTheCommandAfterTwoSeconds) {
  SteppedMethodHarness harness;
  harness.Start(printerQueryCountGet);
  // Start alone gets as far as the write without any time passing, so the 2 s wait begins at zero.
  // That lets the next steps pin the timeout to the millisecond: pending at 1999 ms, over at 2000
  // ms.
  ASSERT_EQ(harness.device.link->writes.size(), 1u);
  harness.StepBy(NotificationTimeout - 1ms);
  EXPECT_FALSE(harness.result.has_value());
  harness.StepBy(1ms);
  ASSERT_TRUE(harness.result.has_value());
  EXPECT_EQ(Text(*harness.result), "error: timeout waiting for notification 0xA7");
  EXPECT_EQ(harness.device.link->disconnects, 1);
}

// Found at 9 s, a command write that takes 5 s: the query's own 2 s wait would end at
// 16 s, but its 15 s limit, counted from the request, ends it first.
TEST(QueryRows, AQueryEndsFifteenSecondsAfterItsRequest) {
  SteppedMethodHarness harness;
  harness.device.deliveries = {{MakeAdvertisement("c0:12:34:ab:cd:ef", "MXW01"), 9s}};
  harness.device.link->write_latency = 5s;
  harness.Start(printerBatteryGet);
  harness.StepBy(QueryTimeout - 1ms);
  EXPECT_FALSE(harness.result.has_value());
  // The command is already recorded at 14.999 s, which shows that the limit interrupts the wait
  // for the answer and not the scan or the connect.
  EXPECT_EQ(harness.device.link->writes.size(), 1u);
  harness.StepBy(1ms);
  ASSERT_TRUE(harness.result.has_value());
  EXPECT_EQ(Text(*harness.result), "error: context deadline exceeded");
  EXPECT_EQ(harness.device.link->disconnects, 1);
}

TEST(PaperRows, SendTheLowSixteenBitsAndAnswerTheCountAsRead) {
  struct Case {
    const char* name;
    std::optional<ipc::Value> lines;
    std::uint16_t sent;
    std::string answer;
  };
  // The count is cut towards zero, so -2.9 becomes -2. The frame takes its low 16 bits: -2 is sent
  // as 65536 - 2 = 65534, and 70000 as 70000 - 65536 = 4464. The answer keeps the whole number, so
  // 65536 is reported although 0 was sent. Absent, null and text values count as 0.
  const Case cases[] = {
      {"absent", std::nullopt, 0, "0"},
      {"null", ipc::Value(), 0, "0"},
      {"text", ipc::Value("5"), 0, "0"},
      {"2.9", ipc::Value(2.9), 2, "2"},
      {"-2.9", ipc::Value(-2.9), 65534, "-2"},
      {"70000", ipc::Value(70000.0), 4464, "70000"},
      {"65536", ipc::Value(65536.0), 0, "65536"},
      {"-1", ipc::Value(-1.0), 65535, "-1"},
  };
  for (Row row : {paperEject, paperRetract}) {
    const bool eject = row == paperEject;
    for (const Case& c : cases) {
      MethodHarness harness;
      ipc::Object params;
      // Leaving the key out differs from storing a null value; both forms are covered.
      if (c.lines) params.emplace("lines", *c.lines);
      EXPECT_EQ(Text(harness.Call(row, params)),
                std::string(eject ? R"({"eject":)" : R"({"retract":)") + c.answer + "}")
          << c.name;
      ASSERT_EQ(harness.device.link->writes.size(), 1u) << c.name;
      // The count travels low byte first: 4464 is 0x1170 and goes out as 0x70, 0x11.
      const std::uint8_t count[] = {static_cast<std::uint8_t>(c.sent),
                                    static_cast<std::uint8_t>(c.sent >> 8)};
      EXPECT_EQ(harness.device.link->writes[0].value,
                mxw01::BuildCommand(eject ? mxw01::CmdEjectPaper : mxw01::CmdRetractPaper, count))
          << c.name;
    }
  }
}

TEST(PaperRows, UseOnlyTheCommandCharacteristicWithoutMtuExchange) {
  MethodHarness harness;
  // Just the first characteristic, the command one, is left. Paper rows listen for nothing, so
  // they must neither need the notification characteristic nor subscribe.
  harness.device.link->characteristics.erase(harness.device.link->characteristics.begin() + 1,
                                             harness.device.link->characteristics.end());
  EXPECT_EQ(Text(harness.Call(paperEject, {{"lines", 100.0}})), R"({"eject":100})");
  EXPECT_EQ(harness.Calls(), (std::vector<std::string>{"services", "characteristics",
                                                       "write 0x0003", "disconnect"}));
}

TEST(PaperRows, FailDisconnectedWithoutACommandCharacteristicOrOnAFailedWrite) {
  {
    MethodHarness harness;
    harness.device.link->characteristics.erase(harness.device.link->characteristics.begin());
    EXPECT_EQ(Text(harness.Call(paperRetract, {{"lines", 3.0}})),
              "error: missing command characteristic");
    EXPECT_TRUE(harness.device.link->writes.empty());
    EXPECT_EQ(harness.device.link->disconnects, 1);
  }
  {
    MethodHarness harness;
    // Failure begins with write 0, the first one, so the error reaches the caller in the link's
    // words and the connection is still closed.
    harness.device.link->fail_from_write = 0;
    harness.device.link->write_error = Error("invalid argument");
    EXPECT_EQ(Text(harness.Call(paperEject, {{"lines", 3.0}})), "error: invalid argument");
    EXPECT_EQ(harness.device.link->disconnects, 1);
  }
}

}  // namespace
}  // namespace vorn::methods
