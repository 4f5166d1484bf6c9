// SPDX-License-Identifier: Apache-2.0
#include "mxw01/discovery.h"

#include <asio/this_coro.hpp>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "common/failure_phrases.h"
#include "mxw01/profile.h"

namespace vorn::mxw01 {
namespace {

// What the scan handler shares with FindPrinter. The handler may be kept and called by
// the stack after FindPrinter has returned, so it holds this state, not FindPrinter's.
struct ScanMatch {
  // Each match overwrites the one before it until `closed` is set.
  std::optional<ble::Advertisement> adv;
  // Set once the scan has returned: later deliveries change nothing.
  bool closed = false;
};

}  // namespace

asio::awaitable<Result<ble::Advertisement>> FindPrinter(ble::Device& device, Context::Ptr ctx,
                                                        std::string_view address) {
  // Text that is no address matches no printer.
  const std::optional<ble::Address> wanted = ble::Address::Parse(address);
  const bool by_address = !address.empty();
  auto executor = co_await asio::this_coro::executor;
  Context::Ptr scan_ctx = Context::WithTimeout(ctx, executor, ScanTimeout);
  auto match = std::make_shared<ScanMatch>();
  std::weak_ptr<Context> scan_weak = scan_ctx;

  ble::ScanHandler handler = [match, scan_weak, wanted, by_address](const ble::Advertisement& adv) {
    if (match->closed) return;
    const bool matches = by_address ? wanted && adv.address.bytes == wanted->bytes
                                    : adv.LocalName() == TargetPrinterName;
    if (!matches) return;
    match->adv = adv;
    if (auto scan = scan_weak.lock()) scan->Cancel();
  };

  Result<void> scanned = co_await device.Scan(scan_ctx, std::move(handler));
  match->closed = true;
  if (!scanned && !scanned.error().IsCanceled()) {
    // A scan that ran out its time found no printer; one that failed says why.
    const Error failed = scanned.error().Wrap(phrases::kScanError);
    co_return Fail(scanned.error().IsDeadlineExceeded() ? failed.WithCause(Cause::kPrinterAbsent)
                                                        : failed);
  }
  if (match->adv) co_return *std::move(match->adv);
  co_return Fail(std::string(phrases::kPrinterNotFound), Cause::kPrinterAbsent);
}

asio::awaitable<Result<PrinterChars>> DiscoverChars(ble::GattClient& client) {
  std::vector<ble::Uuid> wanted{MainServiceUUID};
  auto services = co_await client.DiscoverServices(std::move(wanted));
  if (!services) co_return Fail(services.error().Wrap("service discovery failed"));
  // Discovery can succeed with an empty list, and front() below needs at least one element.
  if (services->empty()) co_return Fail("service discovery failed");

  auto chars = co_await client.DiscoverCharacteristics(services->front());
  if (!chars) co_return Fail(chars.error().Wrap("characteristic discovery failed"));

  const std::string print_text = PrintCharacteristic.Text();
  const std::string notify_text = NotifyCharacteristic.Text();
  const std::string data_text = DatCharacteristic.Text();
  // Members without a matching characteristic stay empty and the call still succeeds, so callers
  // must check each one before use.
  PrinterChars found;
  for (const ble::Characteristic& chr : *chars) {
    const std::string text = chr.uuid.Text();
    if (text == print_text) {
      found.printChr = chr;
    } else if (text == notify_text) {
      found.notifyChr = chr;
    } else if (text == data_text) {
      found.dataChr = chr;
    }
  }
  co_return found;
}

}  // namespace vorn::mxw01
