// SPDX-License-Identifier: Apache-2.0
#include "mxw01/discovery.h"

#include <gtest/gtest.h>

#include "mxw01/profile.h"
#include "tests/support/fake_printer.h"
#include "tests/support/run_task.h"
#include "tests/support/stepped_loop.h"

namespace vorn::mxw01 {
namespace {

using namespace std::chrono_literals;
using testing::FakeDevice;
using testing::FakeGattClient;
using testing::MakeAdvertisement;
using testing::MakeCharacteristic;
using test::RunTask;
using testing::ScanDelivery;

// Tests the search for the printer in a scan and the lookup of its characteristics once a link
// exists. Find and Discover wrap the two coroutines and flatten their results into plain structs,
// so that tables of cases can compare an address, an error text or a handle. The fake device plays
// back advertisements with set delays. Find steps a clock through the whole limit, which lets long
// scans be tested without real waiting.
struct FindOutcome {
  std::string address_or_error;
  std::string name;
};

// Runs FindPrinter under a limit of `limit` on a stepped clock, stepping through it.
FindOutcome Find(FakeDevice& device, std::string_view address, Context::Duration limit = 500ms) {
  testing::SteppedLoop loop;
  auto ctx = Context::WithTimeout(Context::Background(), loop.io.get_executor(), limit);
  // Two levels: the outer optional says whether the search ended at all, the inner result whether
  // it found a device.
  std::optional<Result<ble::Advertisement>> adv;
  asio::co_spawn(loop.io, FindPrinter(device, ctx, address),
                 [&](std::exception_ptr, Result<ble::Advertisement> found) { adv = found; });
  // Stepping exactly to the limit means the search has to end at its deadline, not some time
  // after; otherwise the line below reports it.
  loop.StepBy(limit);
  if (!adv) return {"the search outlived its limit", ""};
  if (!*adv) return {adv->error().text(), ""};
  return {(*adv)->address.Text(), (*adv)->LocalName()};
}

TEST(FindPrinter, FindsThePrinterByNameWithoutWaitingOutTheScan) {
  FakeDevice device;
  // The 60 s limit is longer than the scan's own ten seconds, so the context cannot be what ends
  // the search.
  auto outcome = Find(device, "", 60s);
  EXPECT_EQ(outcome.address_or_error, "c0:12:34:ab:cd:ef");
  EXPECT_EQ(device.scans, 1);
}

// The wanted address is put into lower case and then compared as whole text. Other separators,
// missing separators and surrounding blanks are not repaired; such an address matches nothing and
// the search runs to its limit.
TEST(FindPrinter, MatchesTheAddressTextInLowerCaseOnly) {
  struct Case {
    const char* address;
    const char* outcome;
  };
  const Case cases[] = {
      {"C0:12:34:AB:CD:EF", "c0:12:34:ab:cd:ef"},
      {"c0:12:34:ab:cd:ef", "c0:12:34:ab:cd:ef"},
      {"c0-12-34-ab-cd-ef", "scan error: context deadline exceeded"},
      {"c01234abcdef", "scan error: context deadline exceeded"},
      {" c0:12:34:ab:cd:ef", "scan error: context deadline exceeded"},
      {"c0:12:34:ab:cd:ef ", "scan error: context deadline exceeded"},
  };
  for (const Case& c : cases) {
    FakeDevice device;
    // The first device has the printer's name but the wrong address, the second the reverse. Once
    // an address is given, the name must not decide.
    device.deliveries = {{MakeAdvertisement("11:22:33:44:55:66", "MXW01"), {}},
                         {MakeAdvertisement("c0:12:34:ab:cd:ef", "Other"), 5ms}};
    EXPECT_EQ(Find(device, c.address).address_or_error, c.outcome) << "'" << c.address << "'";
  }
}

TEST(FindPrinter, MatchesTheAdvertisedNameExactly) {
  struct Case {
    const char* name;
    ble::Advertisement adv;
    const char* outcome;
  };
  ble::Advertisement shortened_first = MakeAdvertisement("c0:12:34:ab:cd:ef", "MXW01");
  // Each entry is a length, a type and the text, and the length counts the type byte: 4 for "MXW"
  // of type 0x08 (shortened name), 6 for "MXW01" of type 0x09 (complete name). The first name
  // found is used, so "MXW" is compared and fails.
  shortened_first.advertising_data = {0x04, 0x08, 'M', 'X', 'W', 0x06, 0x09, 'M', 'X', 'W', '0', '1'};
  const Case cases[] = {
      {"exact", MakeAdvertisement("c0:12:34:ab:cd:ef", "MXW01"), "c0:12:34:ab:cd:ef"},
      {"scan response", MakeAdvertisement("c0:12:34:ab:cd:ef", "MXW01", true), "c0:12:34:ab:cd:ef"},
      {"lower case", MakeAdvertisement("c0:12:34:ab:cd:ef", "mxw01"),
       "scan error: context deadline exceeded"},
      {"trailing blank", MakeAdvertisement("c0:12:34:ab:cd:ef", "MXW01 "),
       "scan error: context deadline exceeded"},
      {"shortened name wins", shortened_first, "scan error: context deadline exceeded"},
  };
  for (const Case& c : cases) {
    FakeDevice device;
    device.deliveries = {{c.adv, {}}};
    EXPECT_EQ(Find(device, "").address_or_error, c.outcome) << c.name;
  }
}

TEST(FindPrinter, WithAnAddressTakesAnyDeviceOfThatAddress) {
  FakeDevice device;
  device.deliveries = {{MakeAdvertisement("c0:12:34:ab:cd:ef", "Kettle"), {}}};
  auto outcome = Find(device, "C0:12:34:AB:CD:EF");
  EXPECT_EQ(outcome.address_or_error, "c0:12:34:ab:cd:ef");
  EXPECT_EQ(outcome.name, "Kettle");
}

// The first delivery has no name and is passed over. The same address must be looked at again when
// its name turns up 5 ms later, so devices already seen cannot be filtered out.
TEST(FindPrinter, FindsANameFirstSeenInTheScanResponseOnTheSecondDelivery) {
  FakeDevice device;
  ble::Advertisement bare = MakeAdvertisement("c0:12:34:ab:cd:ef", "");
  device.deliveries = {{bare, {}}, {MakeAdvertisement("c0:12:34:ab:cd:ef", "MXW01", true), 5ms}};
  EXPECT_EQ(Find(device, "").address_or_error, "c0:12:34:ab:cd:ef");
}

// Both matches come without delay, before the stop caused by the first takes effect. The second
// overwrites the first, so the result is the later one.
TEST(FindPrinter, TakesTheMatchRecordedLastBeforeTheScanStops) {
  FakeDevice device;
  device.deliveries = {{MakeAdvertisement("11:11:11:11:11:11", "MXW01"), {}},
                       {MakeAdvertisement("22:22:22:22:22:22", "MXW01"), {}}};
  EXPECT_EQ(Find(device, "").address_or_error, "22:22:22:22:22:22");
}

// The late delivery carries the matching name; one that did not match would leave the recording of
// a match untried.
TEST(FindPrinter, IgnoresDeliveriesAfterTheScanReturned) {
  FakeDevice device;
  asio::io_context io;
  auto adv = RunTask(io, FindPrinter(device, Context::Background(), ""));
  ASSERT_TRUE(adv.has_value());
  // The stack may still hold the handler; calling it late must be harmless.
  device.last_handler(MakeAdvertisement("33:33:33:33:33:33", "MXW01"));
  EXPECT_EQ(adv->address.Text(), "c0:12:34:ab:cd:ef");
}

TEST(FindPrinter, ScansForTenSecondsAtMost) {
  testing::SteppedLoop loop;
  FakeDevice device;
  device.deliveries = {{MakeAdvertisement("11:11:11:11:11:11", "other"), 1s}};
  std::optional<Result<ble::Advertisement>> found;
  // The background context has no deadline, so just the scan's own limit can end this search. The
  // unrelated device heard after 1 s must neither match nor stop it.
  asio::co_spawn(loop.io, FindPrinter(device, Context::Background(), ""),
                 [&](std::exception_ptr, Result<ble::Advertisement> adv) { found = adv; });
  loop.StepBy(ScanTimeout - 1ms);
  EXPECT_FALSE(found.has_value());
  EXPECT_EQ(device.scans, 1);
  loop.StepBy(1ms);
  ASSERT_TRUE(found.has_value());
  ASSERT_FALSE(found->has_value());
  EXPECT_EQ(found->error().text(), "scan error: context deadline exceeded");
  // The cause lets callers recognise an absent printer without comparing error texts.
  EXPECT_EQ(found->error().cause(), Cause::kPrinterAbsent);
}

// An error from the scan gets the "scan error: " prefix. A context cancelled before the search
// begins gives "printer not found" instead, but with the same cause as a scan that ran out of
// time.
TEST(FindPrinter, ReportsWhyTheScanEnded) {
  {
    FakeDevice device;
    device.scan_error = Error("Command Disallowed");
    EXPECT_EQ(Find(device, "").address_or_error, "scan error: Command Disallowed");
  }
  {
    FakeDevice device;
    // The printer would be heard after 50 ms, too late for a search whose context is already
    // cancelled.
    device.deliveries = {{MakeAdvertisement("c0:12:34:ab:cd:ef", "MXW01"), 50ms}};
    asio::io_context io;
    auto shutdown = Context::WithCancel(Context::Background());
    shutdown->Cancel();
    auto adv = RunTask(io, FindPrinter(device, shutdown, ""));
    ASSERT_FALSE(adv.has_value());
    EXPECT_EQ(adv.error().text(), "printer not found");
    EXPECT_EQ(adv.error().cause(), Cause::kPrinterAbsent);
  }
}

// An empty handle means the characteristic was not found, which is separate from a failed
// discovery, where the error text is set.
struct DiscoverOutcome {
  std::string error;
  std::optional<std::uint16_t> print, notify, data;
};

// Builds the client straight from the device's link, so neither a scan nor a connect takes part
// and failures come from discovery alone.
DiscoverOutcome Discover(FakeDevice& device) {
  FakeGattClient client(device.link);
  asio::io_context io;
  auto chars = RunTask(io, DiscoverChars(client));
  if (!chars) return {chars.error().text(), {}, {}, {}};
  // The return type has to be written out, because nullopt and a handle would otherwise be deduced
  // as two different types.
  auto handle = [](const std::optional<ble::Characteristic>& chr) -> std::optional<std::uint16_t> {
    if (!chr) return std::nullopt;
    return chr->value_handle;
  };
  return {"", handle(chars->printChr), handle(chars->notifyChr), handle(chars->dataChr)};
}

TEST(DiscoverChars, LocatesTheThreeCharacteristics) {
  FakeDevice device;
  auto found = Discover(device);
  EXPECT_EQ(found.error, "");
  EXPECT_EQ(found.print, testing::kPrintHandle);
  EXPECT_EQ(found.notify, testing::kNotifyHandle);
  EXPECT_EQ(found.data, testing::kDataHandle);
}

// A later entry replaces an earlier one of the same UUID, so 0x0007 wins over 0x0003. Missing
// characteristics are left for the caller to judge: the rows need different ones and report their
// own errors.
TEST(DiscoverChars, LastOfTheSameUuidWinsAndAbsentOnesAreNoError) {
  FakeDevice device;
  device.link->characteristics = {MakeCharacteristic(0xAE01, 0x0003),
                                  MakeCharacteristic(0x2A00, 0x0005),
                                  MakeCharacteristic(0xAE01, 0x0007)};
  auto found = Discover(device);
  EXPECT_EQ(found.error, "");
  EXPECT_EQ(found.print, 0x0007);
  EXPECT_FALSE(found.notify.has_value());
  EXPECT_FALSE(found.data.has_value());
}

// A stack error is appended after a colon, while an empty service list has no detail to add and
// gives the bare text.
TEST(DiscoverChars, ReportsDiscoveryFailures) {
  struct Case {
    const char* name;
    std::function<void(testing::FakeLink&)> setup;
    const char* error;
  };
  const Case cases[] = {
      {"service error", [](auto& link) { link.services_error = Error("ATT request timeout: req timeout"); },
       "service discovery failed: ATT request timeout: req timeout"},
      {"no service", [](auto& link) { link.services.clear(); }, "service discovery failed"},
      {"128-bit form",
       [](auto& link) {
         // This is 0xAE30 written out on the Bluetooth base UUID. It names the same service, but
         // the comparison also depends on the form, so the long one does not match.
         link.services[0].uuid = ble::Uuid::Parse("0000ae30-0000-1000-8000-00805f9b34fb").value();
       },
       "service discovery failed"},
      {"characteristic error",
       [](auto& link) { link.characteristics_error = Error("invalid response"); },
       "characteristic discovery failed: invalid response"},
  };
  for (const Case& c : cases) {
    FakeDevice device;
    c.setup(*device.link);
    EXPECT_EQ(Discover(device).error, c.error) << c.name;
  }
}

}  // namespace
}  // namespace vorn::mxw01
