// SPDX-License-Identifier: Apache-2.0
#include "methods/list_method.h"

#include <gtest/gtest.h>

#include "tests/methods/method_test_support.h"

namespace vorn::methods {
namespace {

using namespace std::chrono_literals;
using testing::MakeAdvertisement;

// Runs the printer listing against a fake device that reports scripted advertisements, and
// compares the answer as JSON text. Heard builds one report with its signal strength, a delivery
// pairs it with a delay, and List runs the method to its end on the harness's loop. The scan time
// must outlast the latest delivery, 5 ms here, or that report would be missed.
ble::Advertisement Heard(std::string_view address, std::string_view name, std::int8_t rssi,
                         bool in_scan_response = false) {
  ble::Advertisement adv = MakeAdvertisement(address, name, in_scan_response);
  adv.rssi = rssi;
  return adv;
}

Result<ipc::Value> List(MethodHarness& harness, std::chrono::milliseconds scan_time = 30ms) {
  return test::RunTask(harness.io, listPrinters(harness.device, harness.shutdown, scan_time));
}

TEST(PrinterList, ListsEachPrinterOnceInOrderFirstSeenWithItsLatestSignalOrNone) {
  MethodHarness harness;
  // The first printer is heard twice: it keeps its first place but takes the later -55. Reports
  // with another name or none are left out, a name in a scan response counts, and an rssi of 127,
  // which means no reading, becomes null.
  harness.device.deliveries = {
      {Heard("c0:12:34:ab:cd:ef", "MXW01", -60), {}},
      {Heard("11:22:33:44:55:66", "Other", -30), {}},
      {Heard("aa:bb:cc:dd:ee:01", "MXW01", -41, /*in_scan_response=*/true), {}},
      {Heard("aa:bb:cc:dd:ee:02", "", -20), {}},
      {Heard("aa:bb:cc:dd:ee:04", "MXW01", 127), {}},
      {Heard("c0:12:34:ab:cd:ef", "MXW01", -55), 5ms},
  };
  Result<ipc::Value> listed = List(harness);
  EXPECT_EQ(Text(listed),
            R"({"printers":[{"address":"c0:12:34:ab:cd:ef","name":"MXW01","rssi":-55},)"
            R"({"address":"aa:bb:cc:dd:ee:01","name":"MXW01","rssi":-41},)"
            R"({"address":"aa:bb:cc:dd:ee:04","name":"MXW01","rssi":null}]})");
  EXPECT_EQ(harness.device.scans, 1);
  EXPECT_TRUE(harness.device.connects.empty());
}

TEST(PrinterList, AnswersAnEmptyListWhenNoPrinterIsInRange) {
  MethodHarness harness;
  // Differs from a listed name only in the last character, so sharing a prefix is not enough.
  harness.device.deliveries = {{Heard("11:22:33:44:55:66", "MXW02", -30), {}}};
  EXPECT_EQ(Text(List(harness)), R"({"printers":[]})");
}

TEST(PrinterList, IgnoresReportsTheStackDeliversAfterTheScanEnded) {
  MethodHarness harness;
  Result<ipc::Value> listed = List(harness);
  ASSERT_TRUE(harness.device.last_handler);
  // The listing has already returned, so the handler the device still holds must not touch
  // anything that ended with it.
  harness.device.last_handler(Heard("aa:bb:cc:dd:ee:03", "MXW01", -10));
  EXPECT_EQ(Text(listed),
            R"({"printers":[{"address":"c0:12:34:ab:cd:ef","name":"MXW01","rssi":0}]})");
}

TEST(PrinterList, FailsWithTheScansReasonOrTheShutdownsText) {
  MethodHarness failing;
  failing.device.scan_error = Error("can't set scan parameters: command disallowed");
  EXPECT_EQ(Text(List(failing)), "error: scan error: can't set scan parameters: command disallowed");

  MethodHarness shutting;
  // Cancelled before the listing starts. The answer is the context's own text, without the "scan
  // error" prefix.
  shutting.shutdown->Cancel();
  EXPECT_EQ(Text(List(shutting)), "error: context canceled");
}

}  // namespace
}  // namespace vorn::methods
