// SPDX-License-Identifier: Apache-2.0
#include "methods/print_method.h"

#include <asio/post.hpp>
#include <functional>
#include <gtest/gtest.h>

#include "common/base64.h"
#include "mxw01/command.h"
#include "tests/methods/method_test_support.h"

namespace vorn::methods {
namespace {

using namespace std::chrono_literals;
using testing::kDataHandle;
using testing::kPrintHandle;

// Runs whole print requests against the scripted printer and compares the answer, the order of
// calls and the bytes written. Raster and PrintParams build a request, and ChunkSizes reads back
// how the image was cut. For prints that wait, WaitedParams sets the flag and OnFlush decides what
// the printer does after the last command, which settles how the print ends. Time limits are
// tested on a stepped clock, so a minute passes without real waiting. Raster's pattern gives
// neighbouring lines different bytes, so a repeated or misplaced line shows.
Bytes Raster(std::size_t size) {
  Bytes pixels(size);
  for (std::size_t i = 0; i < size; ++i) pixels[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return pixels;
}

// Passing nullopt as the intensity leaves the key out of the request altogether, which is how the
// absent case is made.
ipc::Object PrintParams(const char* mode, double height, const Bytes& pixels,
                        std::optional<ipc::Value> intensity = 50.0) {
  ipc::Object params = {{"mode", mode}, {"height", height},
                        {"pixels_b64", Base64Encode(pixels)}};
  if (intensity) params.emplace("intensity", *intensity);
  return params;
}

// Sizes in the order written, from the data characteristic only, so command frames don't mix with
// the image.
std::vector<std::size_t> ChunkSizes(const MethodHarness& harness) {
  std::vector<std::size_t> sizes;
  for (const auto& write : harness.device.link->WritesTo(kDataHandle)) {
    sizes.push_back(write.value.size());
  }
  return sizes;
}

TEST(PrintStart, RefusesBadRequestsInOrderBeforeAnyRadioActivity) {
  struct Case {
    const char* name;
    ipc::Object params;
    const char* error;
  };
  // One 1-bit line: 48 bytes hold 384 dots. At 4 bits a dot the same line takes 192 bytes.
  const std::string one_line = Base64Encode(Raster(48));
  // Rows with several faults pin the order of the checks: height, base64, mode, raster length,
  // wait. The length check needs the mode, which sets the bytes per line. A height of 65536 comes
  // with a raster far too short and is still reported as a bad height. In "QUJD\nQU=D" the newline
  // is skipped but counted, so the D after the padding is byte 8.
  const Case cases[] = {
      {"height 0 beats everything", {{"height", 0.0}, {"pixels_b64", "!!!!"}, {"mode", "x"}},
       "error: invalid height"},
      {"negative height", {{"height", -3.0}, {"mode", "1bpp"}, {"pixels_b64", one_line}},
       "error: invalid height"},
      {"height as text", {{"height", "1"}, {"mode", "1bpp"}, {"pixels_b64", one_line}},
       "error: invalid height"},
      {"0.9 truncates to 0", {{"height", 0.9}, {"mode", "1bpp"}, {"pixels_b64", one_line}},
       "error: invalid height"},
      {"base64 before mode", {{"height", 1.0}, {"pixels_b64", "!!!!"}, {"mode", "x"}},
       "error: decode pixels: illegal base64 data at input byte 0"},
      {"base64 position", {{"height", 1.0}, {"pixels_b64", "QUJD\nQU=D"}, {"mode", "1bpp"}},
       "error: decode pixels: illegal base64 data at input byte 8"},
      {"upper-case mode", {{"height", 1.0}, {"pixels_b64", one_line}, {"mode", "1BPP"}},
       "error: invalid mode"},
      {"2bpp", {{"height", 1.0}, {"pixels_b64", one_line}, {"mode", "2bpp"}},
       "error: invalid mode"},
      {"no mode", {{"height", 1.0}, {"pixels_b64", one_line}}, "error: invalid mode"},
      {"height over 16 bits", {{"height", 65536.0}, {"pixels_b64", one_line}, {"mode", "1bpp"}},
       "error: invalid height"},
      {"short raster", {{"height", 2.0}, {"pixels_b64", one_line}, {"mode", "1bpp"}},
       "error: pixels too short: 2 lines need 96 bytes, got 48"},
      {"1bpp line is short for 4bpp", {{"height", 1.0}, {"pixels_b64", one_line}, {"mode", "4bpp"}},
       "error: pixels too short: 1 lines need 192 bytes, got 48"},
      {"no pixels", {{"height", 1.0}, {"mode", "1bpp"}},
       "error: pixels too short: 1 lines need 48 bytes, got 0"},
      {"short raster before wait",
       {{"height", 2.0}, {"pixels_b64", one_line}, {"mode", "1bpp"}, {"wait", 1.0}},
       "error: pixels too short: 2 lines need 96 bytes, got 48"},
      {"wait as a number", {{"height", 1.0}, {"pixels_b64", one_line}, {"mode", "1bpp"}, {"wait", 1.0}},
       "error: invalid wait"},
      {"wait as text", {{"height", 1.0}, {"pixels_b64", one_line}, {"mode", "1bpp"}, {"wait", "true"}},
       "error: invalid wait"},
      {"wait null", {{"height", 1.0}, {"pixels_b64", one_line}, {"mode", "1bpp"}, {"wait", nullptr}},
       "error: invalid wait"},
  };
  for (const Case& c : cases) {
    // A new harness for each row, so the counts start at zero and show that the refusal came
    // before the scan.
    MethodHarness harness;
    EXPECT_EQ(Text(harness.Call(printStart, c.params)), c.error) << c.name;
    EXPECT_EQ(harness.device.scans, 0) << c.name;
    EXPECT_TRUE(harness.device.connects.empty()) << c.name;
  }
}

TEST(PrintStart, PrintsTheRasterThroughTheWholeExchange) {
  MethodHarness harness;
  Bytes pixels = Raster(48 * 2 + 30);  // longer than needed: only two lines go out
  EXPECT_EQ(Text(harness.Call(printStart, PrintParams("1bpp", 2, pixels))), R"({"printed":true})");
  // Intensity and print command, two image lines, then the flush. Without a wait there is no
  // subscription, and the link is closed right after the flush.
  EXPECT_EQ(harness.Calls(),
            (std::vector<std::string>{"mtu 100", "services", "characteristics", "write 0x0003",
                                      "write 0x0003", "write 0x0008", "write 0x0008",
                                      "write 0x0003", "disconnect"}));
  const auto data = harness.device.link->WritesTo(kDataHandle);
  // A 48-byte line fits the exchanged MTU, so here one write is one line.
  EXPECT_EQ(data[0].value, Bytes(pixels.begin(), pixels.begin() + 48));
  EXPECT_EQ(data[1].value, Bytes(pixels.begin() + 48, pixels.begin() + 96));
  // The height goes first as two little-endian bytes, so 2 lines are 2, 0.
  const std::uint8_t print_payload[] = {2, 0, 0x30, 0};
  // Index 1, because the intensity command is the first write.
  EXPECT_EQ(harness.device.link->writes[1].value, mxw01::BuildCommand(mxw01::CmdPrint, print_payload));
}

TEST(PrintStart, SizesChunksToTheExchangedMtu) {
  struct Case {
    const char* name;
    std::optional<std::uint16_t> printer_mtu;  // nullopt: the printer refuses the exchange
    const char* mode;
    std::vector<std::size_t> chunks;
  };
  // An ATT write spends 3 bytes on its opcode and handle, so a chunk holds MTU - 3 bytes. A
  // refused exchange leaves the default of 23, which gives 20: 48 bytes go as 20, 20 and 8, and
  // 192 as nine times 20 and a 12. At 100 a chunk holds 97, leaving 95. At 247 a whole 4-bit line
  // fits.
  const Case cases[] = {
      {"refused, 1bpp", std::nullopt, "1bpp", {20, 20, 8}},
      {"refused, 4bpp", std::nullopt, "4bpp", {20, 20, 20, 20, 20, 20, 20, 20, 20, 12}},
      {"23, 1bpp", 23, "1bpp", {20, 20, 8}},
      {"100, 1bpp", 100, "1bpp", {48}},
      {"100, 4bpp", 100, "4bpp", {97, 95}},
      {"247, 4bpp", 247, "4bpp", {192}},
  };
  for (const Case& c : cases) {
    MethodHarness harness;
    if (c.printer_mtu) {
      harness.device.link->mtu_reply = *c.printer_mtu;
    } else {
      harness.device.link->mtu_error = Error("request not supported");
    }
    // Compared through a string_view, since == on two C strings would compare their addresses.
    std::size_t line = std::string_view(c.mode) == "4bpp" ? 192 : 48;
    EXPECT_EQ(Text(harness.Call(printStart, PrintParams(c.mode, 1, Raster(line)))),
              R"({"printed":true})") << c.name;
    EXPECT_EQ(ChunkSizes(harness), c.chunks) << c.name;
  }
}

TEST(PrintStart, TruncatesThenClampsTheIntensity) {
  struct Case {
    const char* name;
    std::optional<ipc::Value> intensity;
    std::uint8_t sent;
  };
  // 99.9 becomes 99, so the fraction is cut off and not rounded. 250 and 1e300 must be clamped to
  // 100 before the value is narrowed to a byte, or they would wrap. Text and a missing key both
  // read as 0.
  const Case cases[] = {
      {"-5", ipc::Value(-5.0), 0},     {"250", ipc::Value(250.0), 100},
      {"absent", std::nullopt, 0},     {"99.9", ipc::Value(99.9), 99},
      {"text", ipc::Value("80"), 0},   {"1e300", ipc::Value(1e300), 100},
  };
  for (const Case& c : cases) {
    MethodHarness harness;
    ASSERT_EQ(Text(harness.Call(printStart, PrintParams("1bpp", 1, Raster(48), c.intensity))),
              R"({"printed":true})") << c.name;
    const std::uint8_t payload[] = {c.sent};
    EXPECT_EQ(harness.device.link->writes.front().value,
              mxw01::BuildCommand(mxw01::CmdSetIntensity, payload)) << c.name;
  }
}

TEST(PrintStart, NeedsTheCommandAndDataCharacteristicsButNotTheNotificationOne) {
  struct Case {
    std::uint16_t missing;
    const char* result;
  };
  // Without a wait the print listens for nothing, so a printer lacking 0xAE02 still prints. A
  // waited print does need it.
  for (Case c : {Case{0xAE01, "error: missing required characteristics"},
                 Case{0xAE03, "error: missing required characteristics"},
                 Case{0xAE02, R"({"printed":true})"}}) {
    MethodHarness harness;
    std::erase_if(harness.device.link->characteristics, [&](const ble::Characteristic& chr) {
      return chr.uuid == ble::Uuid::From16(c.missing);
    });
    EXPECT_EQ(Text(harness.Call(printStart, PrintParams("1bpp", 1, Raster(48)))), c.result)
        << std::hex << c.missing;
    // The characteristics are checked before the first write, so the printer gets no part of a job
    // that can't be finished.
    if (c.missing != 0xAE02) {
      EXPECT_TRUE(harness.device.link->writes.empty());
    }
    // The link was already up when the characteristics were looked for, so the failure path must
    // close it too.
    EXPECT_EQ(harness.device.link->disconnects, 1);
  }
}

TEST(PrintStart, LinkDroppedMidImageFailsDisconnectedAndTheNextPrintSucceeds) {
  MethodHarness harness;
  // Two commands, then three chunks a line at MTU 23: write 6 is line 1's second chunk.
  harness.device.link->mtu_error = Error("request not supported");
  harness.device.link->fail_from_write = 6;
  harness.device.link->write_error = Error("ATT link closed");
  auto params = PrintParams("1bpp", 4, Raster(48 * 4));
  EXPECT_EQ(Text(harness.Call(printStart, params)),
            "error: line 1 chunk write failed: ATT link closed");
  // The link is disconnected even though the write already reported it closed.
  EXPECT_EQ(harness.device.link->disconnects, 1);
  EXPECT_EQ(harness.Calls().back(), "disconnect");

  // Without a failing index the write error left in place has no effect. The MTU error stays too,
  // so the second print also sends 20-byte chunks.
  harness.device.link->fail_from_write.reset();
  harness.device.link->writes.clear();
  EXPECT_EQ(Text(harness.Call(printStart, params)), R"({"printed":true})");
  // The fake link is reused, so its count runs on: one disconnect for each print. The second scan
  // shows that the next print looks for the printer afresh.
  EXPECT_EQ(harness.device.link->disconnects, 2);
  EXPECT_EQ(harness.device.scans, 2);
}

// Found at 9 s, a printer that never takes the connection: the print's scan and
// connect end at the exchange's limit, 60 s and the one line's sending allowance after
// the request.
TEST(PrintStart, ScanAndConnectEndAtTheExchangesLimit) {
  SteppedMethodHarness harness;
  harness.device.deliveries = {{testing::MakeAdvertisement("c0:12:34:ab:cd:ef", "MXW01"), 9s}};
  harness.device.connect_pends = true;
  harness.params = PrintParams("4bpp", 1, Raster(192));
  harness.Start(printStart);
  // The limit counts from the request, so the 9 s spent scanning are part of it. One millisecond
  // before it the scan is over and the connect is what still hangs.
  harness.StepBy(PrintLimit(1, mxw01::Mode4bpp, false) - 1ms);
  EXPECT_FALSE(harness.result.has_value());
  EXPECT_EQ(harness.device.connects.size(), 1u);
  harness.StepBy(1ms);
  ASSERT_TRUE(harness.result.has_value());
  // The deadline ends the connect, and the answer is the connect's own error, not the context's.
  EXPECT_EQ(Text(*harness.result), "error: can't dial: connection canceled");
}

// Writes of 30 s each: the exchange's limit (60 s and 2 lines' sending allowance) ends
// while line 0 is written, and the transfer stops before line 1.
TEST(PrintStart, TransferEndsAtTheExchangesLimit) {
  using namespace std::chrono_literals;
  SteppedMethodHarness harness;
  harness.device.link->write_latency = 30s;
  harness.params = PrintParams("1bpp", 2, Raster(96));
  harness.Start(printStart);
  harness.StepBy(95s);
  ASSERT_TRUE(harness.result.has_value());
  EXPECT_EQ(Text(*harness.result), "error: line 1 not sent: context deadline exceeded");
  EXPECT_EQ(harness.device.link->WritesTo(kDataHandle).size(), 1u);
  EXPECT_EQ(harness.device.link->disconnects, 1);
}

TEST(PrintStart, PassesScanAndConnectErrorsThrough) {
  MethodHarness harness;
  // The error comes back without a prefix. No link was made, so there is nothing to disconnect.
  harness.device.connect_error = Error("can't dial: connection canceled");
  EXPECT_EQ(Text(harness.Call(printStart, PrintParams("4bpp", 1, Raster(192)))),
            "error: can't dial: connection canceled");
  EXPECT_EQ(harness.device.link->disconnects, 0);
}

// The raster is exactly as long as the height needs. The flag has to be a real boolean, as other
// kinds are refused.
ipc::Object WaitedParams(int height) {
  ipc::Object params = PrintParams("1bpp", height, Raster(48 * static_cast<std::size_t>(height)));
  params["wait"] = true;
  return params;
}

// The printer's answer to the flush, as `deliver` chooses it; the flush is the last write
// to the command characteristic of a print.
void OnFlush(MethodHarness& harness, std::function<void(testing::FakeLink&)> deliver) {
  // The link has one on_write slot, so this replaces a handler set earlier. The handler keeps its
  // own copy of deliver, but what deliver captured by reference must live until the print ends.
  harness.device.link->on_write = [deliver](testing::FakeLink& link,
                                            const testing::RecordedWrite& write) {
    // Byte 2 of a command frame is its code, so the size is checked before that byte is read.
    if (write.handle == kPrintHandle && write.value.size() > 2 &&
        write.value[2] == mxw01::CmdFlush) {
      deliver(link);
    }
  };
}

TEST(PrintStart, WaitedPrintSubscribesFirstAndAnswersOnlyAfterThePrintComplete) {
  MethodHarness harness;
  // Other notifications first at once, then the print-complete notification from the
  // event loop: an exchange that did not wait would have disconnected before it.
  OnFlush(harness, [&](testing::FakeLink& link) {
    // A well-formed notification with another code: the wait must pass over it.
    link.Notify(testing::MakeNotification(0xA1, 1, Bytes(8)));
    // This frame and the next carry 0xAA where the code belongs, but one stops after 3 bytes and
    // the other has its two leading bytes swapped. Neither may count as print-complete.
    link.Notify(Bytes{0x22, 0x21, 0xAA});
    link.Notify(Bytes{0x21, 0x22, 0xAA, 0x00, 0x01, 0x00, 0x00});
    // Posted, so it runs only after the flush's handler has returned and the loop gets to it.
    asio::post(harness.io, [&link] {
      // A marker among the recorded calls: its place before "disconnect" proves that the print
      // waited.
      link.calls.push_back("print-complete");
      link.Notify(testing::MakeNotification(0xAA, 1, {0x00}));
    });
  });
  EXPECT_EQ(Text(harness.Call(printStart, WaitedParams(1))), R"({"printed":true})");
  // The subscription comes before the first write, so a notification can't arrive while nobody
  // listens.
  EXPECT_EQ(harness.Calls(),
            (std::vector<std::string>{"mtu 100", "services", "characteristics", "descriptors 0x0005",
                                      "subscribe 0x0005", "write 0x0003", "write 0x0003",
                                      "write 0x0008", "write 0x0003", "print-complete",
                                      "disconnect"}));
}

TEST(PrintStart, WaitedPrintThatIsNotConfirmedSaysTheRasterWasSent) {
  struct Case {
    const char* name;
    std::function<void(MethodHarness&, testing::FakeLink&)> after_flush;
    const char* error;
  };
  // The first row loses the link during the flush's own write, the others act once the loop runs
  // on. By then the raster has been sent, so the error says "not confirmed" instead of reporting a
  // failed print: the paper may still come out.
  const Case cases[] = {
      {"link lost", [](MethodHarness&, testing::FakeLink& link) { link.LoseLink(); },
       "error: print not confirmed: link lost after the raster was sent"},
      {"link lost later",
       [](MethodHarness& harness, testing::FakeLink& link) {
         asio::post(harness.io, [&link] { link.LoseLink(); });
       },
       "error: print not confirmed: link lost after the raster was sent"},
      {"daemon shutting down",
       [](MethodHarness& harness, testing::FakeLink&) {
         asio::post(harness.io, [&harness] { harness.shutdown->Cancel(); });
       },
       "error: print not confirmed: context canceled"},
  };
  for (const Case& c : cases) {
    MethodHarness harness;
    OnFlush(harness, [&](testing::FakeLink& link) { c.after_flush(harness, link); });
    EXPECT_EQ(Text(harness.Call(printStart, WaitedParams(3))), c.error) << c.name;
    // One data write for each of the 3 lines: the whole image had gone out before the failure.
    EXPECT_EQ(harness.device.link->WritesTo(kDataHandle).size(), 3u) << c.name;
    EXPECT_EQ(harness.device.link->disconnects, 1) << c.name;
  }
}

// A printer that takes the job and never says it printed: the wait ends at the printing
// allowance, counted from the flush.
TEST(PrintStart, WaitedPrintEndsAtItsPrintingAllowanceWithoutTheNotification) {
  using namespace std::chrono_literals;
  SteppedMethodHarness harness;
  harness.params = WaitedParams(1);
  harness.Start(printStart);
  harness.StepBy(10ms);  // one line, one chunk and its 6 ms pause, then the flush
  // Intensity, print and flush: the third command write shows that the flush is out and the
  // printing allowance is running.
  ASSERT_EQ(harness.device.link->WritesTo(kPrintHandle).size(), 3u);
  // The allowance for one line is 15.1 s. These two steps end shortly before and shortly after it,
  // with room for the few milliseconds that passed before the flush. The message gives it in whole
  // seconds, 15 s.
  harness.StepBy(PrintingAllowance(1) - 50ms);
  EXPECT_FALSE(harness.result.has_value());
  harness.StepBy(100ms);
  ASSERT_TRUE(harness.result.has_value());
  EXPECT_EQ(Text(*harness.result),
            "error: print not confirmed: no print-complete notification within 15 s");
  EXPECT_EQ(harness.device.link->disconnects, 1);
}

TEST(PrintStart, WaitedPrintThatCannotSubscribeSendsNothing) {
  struct Case {
    const char* name;
    std::function<void(testing::FakeLink&)> script;
    const char* error;
  };
  // The rows break the subscription at three successive steps: finding the characteristic, finding
  // its descriptor, and writing to that descriptor.
  const Case cases[] = {
      {"no AE02",
       [](testing::FakeLink& link) {
         std::erase_if(link.characteristics, [](const ble::Characteristic& chr) {
           return chr.uuid == ble::Uuid::From16(0xAE02);
         });
       },
       "error: missing notification characteristic"},
      {"no CCCD", [](testing::FakeLink& link) { link.notify_descriptors.clear(); },
       "error: CCCD not found"},
      {"refused", [](testing::FakeLink& link) { link.subscribe_error = Error("write not permitted"); },
       "error: write not permitted"},
  };
  for (const Case& c : cases) {
    MethodHarness harness;
    c.script(*harness.device.link);
    EXPECT_EQ(Text(harness.Call(printStart, WaitedParams(1))), c.error) << c.name;
    // A print that could not be confirmed must not start at all, so even the intensity command is
    // held back.
    EXPECT_TRUE(harness.device.link->writes.empty()) << c.name;
    EXPECT_EQ(harness.device.link->disconnects, 1) << c.name;
  }
}

TEST(PrintStart, ExplicitNoWaitAnswersAsWithoutIt) {
  MethodHarness harness;
  auto params = PrintParams("1bpp", 1, Raster(48));
  // False is the same as leaving the key out, whereas null is refused as an invalid wait.
  params["wait"] = false;
  EXPECT_EQ(Text(harness.Call(printStart, params)), R"({"printed":true})");
  // No descriptor lookup and no subscription: both belong to the waited print alone.
  EXPECT_EQ(harness.Calls(),
            (std::vector<std::string>{"mtu 100", "services", "characteristics", "write 0x0003",
                                      "write 0x0003", "write 0x0008", "write 0x0003",
                                      "disconnect"}));
}

TEST(PrintStart, LimitGrowsWithTheHeightAndTheWait) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // 1000 lines: 3 writes a 1-bit line and 10 a 4-bit one, 20 ms each; printing at 10
  // lines a second and 15 s.
  EXPECT_EQ(PrintLimit(1000, mxw01::Mode1bpp, false), seconds(60 + 60));
  EXPECT_EQ(PrintLimit(1000, mxw01::Mode4bpp, false), seconds(60 + 200));
  // Waiting adds the printing allowance to the limit: 1000 lines at 10 a second are 100 s, plus 15
  // s.
  EXPECT_EQ(PrintLimit(1000, mxw01::Mode1bpp, true), seconds(60 + 60 + 100 + 15));
  // One line takes a tenth of a second, so the allowance must keep milliseconds: 100 + 15000.
  EXPECT_EQ(PrintingAllowance(1), milliseconds(15100));
}

}  // namespace
}  // namespace vorn::methods
