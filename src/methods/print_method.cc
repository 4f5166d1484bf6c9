// SPDX-License-Identifier: Apache-2.0
#include "methods/print_method.h"

#include <algorithm>
#include <asio/this_coro.hpp>
#include <optional>
#include <string>

#include "common/base64.h"
#include "common/failure_phrases.h"
#include "methods/params.h"
#include "methods/printer_link.h"
#include "mxw01/discovery.h"
#include "mxw01/image_transfer.h"
#include "mxw01/print_completion.h"

namespace vorn::methods {
namespace {

// What validate hands on once every check has passed: height lies in 1 to 65535, intensity in 0 to
// 100, and pixels holds at least the bytes the height needs, possibly more.
struct PrintJob {
  Bytes pixels;
  int height = 0;
  mxw01::PrintMode mode = mxw01::Mode1bpp;
  std::uint8_t intensity = 0;
  bool wait = false;
};

// The smallest payload a write carries: that of the least ATT MTU, 23.
constexpr std::size_t kSmallestPayload = 20;

Result<PrintJob> validate(const ipc::Object& params) {
  const std::string modeStr = getString(params, "mode");
  const std::int64_t height = getInt(params, "height");
  const std::int64_t intensity = getInt(params, "intensity");

  // This comes before the size arithmetic below, where a negative height cast to size_t would turn
  // into a huge number. A missing height reads as 0 and ends here too.
  if (height <= 0) return Fail(Invalid("height"));
  auto pixels = Base64Decode(getString(params, "pixels_b64"));
  if (!pixels) {
    return Fail(pixels.error().Wrap(phrases::kDecodePixels).WithCause(Cause::kInvalidRequest));
  }
  mxw01::PrintMode mode;
  if (modeStr == "1bpp") {
    mode = mxw01::Mode1bpp;
  } else if (modeStr == "4bpp") {
    mode = mxw01::Mode4bpp;
  } else {
    return Fail(Invalid("mode"));
  }
  // Bounding the height here keeps the multiplication below small and makes the later narrowing to
  // int lossless.
  if (height > MaxPrintHeight) return Fail(Invalid("height"));
  const std::size_t needed = static_cast<std::size_t>(height) * mxw01::BytesPerLine(mode);
  // Only a shortfall is refused; surplus bytes stay in the job's buffer.
  if (pixels->size() < needed) {
    std::string text(phrases::kPixelsTooShort);
    text += ": " + std::to_string(height) + " lines need " + std::to_string(needed) +
            " bytes, got " + std::to_string(pixels->size());
    return Fail(std::move(text), Cause::kInvalidRequest);
  }
  auto wait = getFlag(params, "wait");
  if (!wait) return Fail(wait.error());
  // The clamp runs on the 64-bit value before the narrowing: 300 becomes 100, where a bare cast to
  // 8 bits would give 44. A missing intensity is 0.
  return PrintJob{*std::move(pixels), static_cast<int>(height), mode,
                  static_cast<std::uint8_t>(std::clamp<std::int64_t>(intensity, 0, 100)), *wait};
}

// Steps after connecting; the caller disconnects whatever this returns.
asio::awaitable<Result<void>> printOnLink(ble::GattClient& client, const Context::Ptr& limit,
                                          const PrintJob& job) {
  // A failed exchange does not end the print; the transfer then works with the default MTU of 23.
  auto exchanged = co_await client.ExchangeMtu(PrintMtu);
  const int mtu = exchanged ? int{*exchanged} : DefaultAttMtu;
  auto chars = co_await mxw01::DiscoverChars(client);
  if (!chars) co_return Fail(chars.error());
  if (!chars->printChr || !chars->dataChr) co_return Fail("missing required characteristics");
  // Stays empty unless the job waits, and so also serves below as the mark of whether to wait. The
  // watch is set up before the first byte is sent, so a completion reported right after the
  // transfer still finds a subscriber.
  std::optional<mxw01::PrintCompletion> completion;
  if (job.wait) {
    if (!chars->notifyChr) co_return Fail("missing notification characteristic");
    auto watch = co_await mxw01::PrintCompletion::Watch(client, *chars->notifyChr);
    if (!watch) co_return Fail(watch.error());
    completion.emplace(*std::move(watch));
  }
  auto sent = co_await mxw01::SendImageBufferToPrinter(client, *chars->dataChr, *chars->printChr,
                                                       job.pixels, job.height, job.mode,
                                                       job.intensity, mtu, limit);
  // A failed transfer ends here even for a waiting job, since no completion can be expected for
  // it; a job that does not wait ends here with the transfer's own result.
  if (!sent || !completion) co_return sent;
  co_return co_await completion->Wait(limit, PrintingAllowance(job.height));
}

}  // namespace

std::chrono::milliseconds SendAllowance(int height, mxw01::PrintMode mode) {
  // Division rounded up: a line of 48 bytes would take (48 + 19) / 20 = 3 writes.
  const std::size_t writes_per_line =
      (mxw01::BytesPerLine(mode) + kSmallestPayload - 1) / kSmallestPayload;
  // At 3 writes a line, 100 lines get 20 ms * 3 * 100 = 6 s. A negative height counts as 0.
  return SendAllowancePerWrite * static_cast<std::int64_t>(writes_per_line) * std::max(height, 0);
}

std::chrono::milliseconds PrintingAllowance(int height) {
  // 100 lines get 100 * 100 ms + 15 s = 25 s; a height of 0 or less still gets the margin.
  return PrintingAllowancePerLine * std::max(height, 0) + PrintingMargin;
}

// With 100 lines at 3 writes each, the limit is 60 s + 6 s = 66 s, or 91 s with the wait.
std::chrono::milliseconds PrintLimit(int height, mxw01::PrintMode mode, bool wait) {
  std::chrono::milliseconds limit = PrintSetUpTimeout + SendAllowance(height, mode);
  if (wait) limit += PrintingAllowance(height);
  return limit;
}

asio::awaitable<Result<void>> doPrint(ble::Device& device, Context::Ptr shutdown,
                                      const ipc::Object& params) {
  auto job = validate(params);
  if (!job) co_return Fail(job.error());
  // The clock starts after validation and before the scan, so a slow scan or connection uses up
  // time the later steps share.
  Context::Ptr limit = Context::WithTimeout(shutdown, co_await asio::this_coro::executor,
                                            PrintLimit(job->height, job->mode, job->wait));
  auto client = co_await connectPrinter(device, limit, params);
  if (!client) co_return Fail(client.error());
  // The result is kept rather than returned at once, so that the disconnect below runs after a
  // failure as well as a success. The job and limit are passed by reference and live in this frame
  // until then.
  Result<void> printed = co_await printOnLink(**client, limit, *job);
  co_await (*client)->Disconnect();
  co_return printed;
}

asio::awaitable<Result<ipc::Value>> printStart(ble::Device& device, Context::Ptr shutdown,
                                               const ipc::Object& params) {
  auto printed = co_await doPrint(device, std::move(shutdown), params);
  if (!printed) co_return Fail(printed.error());
  co_return ipc::Object{{"printed", true}};
}

}  // namespace vorn::methods
