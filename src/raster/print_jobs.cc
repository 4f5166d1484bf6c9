// SPDX-License-Identifier: Apache-2.0
#include "raster/print_jobs.h"

#include <algorithm>
#include <cmath>

#include "common/base64.h"
#include "ipc/protocol.h"

namespace vorn::raster {
namespace {

// The printer's job header carries the height in 16 bits.
constexpr int kMaxHeaderLines = 65535;
constexpr double kPauseSeconds = 0.006;

// Base64 turns every 3 bytes into 4 characters; both line lengths are multiples of 3.
std::size_t Base64CharsPerLine(RasterMode mode) { return BytesPerLine(mode) / 3 * 4; }

}  // namespace

// Optional keys are left out rather than sent empty: `wait` appears only when true, `address` only
// when given. The height counts padding lines too, since their bytes are part of the raster.
ipc::Object PrintParams(const Raster& job, int intensity,
                        const std::optional<std::string>& address, bool wait) {
  ipc::Object params;
  if (wait) params["wait"] = true;
  if (address) params["address"] = *address;
  params["height"] = job.height;
  params["intensity"] = intensity;
  params["mode"] = std::string(ModeName(job.mode));
  params["pixels_b64"] = Base64Encode(job.bytes);
  return params;
}

std::string RequestLine(const std::string& id, const std::string& method,
                        const ipc::Object& params) {
  ipc::Object request;
  request["id"] = id;
  request["method"] = method;
  if (!params.empty()) request["params"] = params;
  return ipc::EncodeValue(ipc::Value(std::move(request)));
}

int MaxJobLines(RasterMode mode, int intensity, const std::optional<std::string>& address,
                std::size_t max_line_bytes) {
  // The request of a job of no lines, with an id and a height as long as any that is
  // sent, is what surrounds the raster text.
  Raster empty;
  empty.mode = mode;
  empty.height = kMaxHeaderLines;
  const std::string frame =
      RequestLine("4294967295", "print.start", PrintParams(empty, intensity, address, true));
  // Also keeps the unsigned subtraction below from wrapping round.
  if (frame.size() >= max_line_bytes) return 0;
  // Lines are multiples of 3 bytes, so no Base64 padding arises. With 10000 bytes left, 10000 /
  // 256 = 39 lines fit in 4-bit mode and 10000 / 64 = 156 in 1-bit mode.
  const std::size_t lines = (max_line_bytes - frame.size()) / Base64CharsPerLine(mode);
  return static_cast<int>(std::min<std::size_t>(lines, kMaxHeaderLines));
}

// A limit of 0, which MaxJobLines returns when nothing fits, gives the whole raster back as one
// job, so callers must check for it first.
std::vector<Raster> SplitIntoJobs(const Raster& raster, int max_lines) {
  std::vector<Raster> jobs;
  if (raster.height <= max_lines || max_lines <= 0) {
    jobs.push_back(raster);
    return jobs;
  }
  // Rounded up: 1001 lines at most 300 a job give 4 jobs, with base 250 and longer 1, so heights
  // of 251, 250, 250 and 250.
  const int count = (raster.height + max_lines - 1) / max_lines;
  const int base = raster.height / count;
  const int longer = raster.height % count;  // the first jobs take one line more
  const std::size_t bpl = BytesPerLine(raster.mode);
  int first_line = 0;
  for (int i = 0; i < count; ++i) {
    Raster job;
    job.mode = raster.mode;
    job.height = base + (i < longer ? 1 : 0);
    const auto begin = raster.bytes.begin() + static_cast<std::ptrdiff_t>(
                                                  static_cast<std::size_t>(first_line) * bpl);
    job.bytes.assign(begin, begin + static_cast<std::ptrdiff_t>(
                                        static_cast<std::size_t>(job.height) * bpl));
    first_line += job.height;
    jobs.push_back(std::move(job));
  }
  return jobs;
}

double ExpectedTransferSeconds(const Raster& job, int mtu) {
  // At least 1, so that an MTU of 3 or less cannot divide by zero.
  const std::size_t chunk = static_cast<std::size_t>(std::max(mtu - 3, 1));
  // At an MTU of 100 a write carries 97 bytes: a 4-bit line of 192 bytes takes 2 writes (12 ms), a
  // 1-bit line of 48 takes 1.
  const std::size_t writes_per_line = (BytesPerLine(job.mode) + chunk - 1) / chunk;
  return static_cast<double>(job.height) * static_cast<double>(writes_per_line) * kPauseSeconds;
}

double ExpectedPrintingSeconds(const Raster& job) {
  return static_cast<double>(job.height) / kPrinterLinesPerSecond;
}

}  // namespace vorn::raster
