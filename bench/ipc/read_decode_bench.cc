// SPDX-License-Identifier: Apache-2.0
// ReadLine plus DecodeRequestLine on a small request and on a print request of 1 MiB,
// with the peak memory the pair takes on top of what was held before, as counted by
// bench/peak_allocation.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

#include "bench/peak_allocation.h"
#include "ipc/line_reader.h"
#include "ipc/protocol.h"
#include "tests/support/buffered_source.h"

namespace {

using vorn::ipc::BufferedSource;
using vorn::ipc::DecodeRequestLine;
using vorn::ipc::ReadLine;

const std::string kSmallLine =
    R"({"id":"42","method":"printer.status.get","params":{"address":"AA:BB:CC:DD:EE:FF"}})"
    "\n";

void BM_ReadAndDecodeSmallLine(benchmark::State& state) {
  std::string stream;
  constexpr int kLines = 10000;
  for (int i = 0; i < kLines; ++i) stream += kSmallLine;
  auto source = std::make_unique<BufferedSource>(stream);
  for (auto _ : state) {
    auto line = ReadLine(*source);
    if (!line) {
      source = std::make_unique<BufferedSource>(stream);
      line = ReadLine(*source);
    }
    auto request = DecodeRequestLine(*line);
    if (!request) state.SkipWithError(request.error().text().c_str());
    benchmark::DoNotOptimize(request);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSmallLine.size() - 1));
}
BENCHMARK(BM_ReadAndDecodeSmallLine);

// A print request of exactly MaxLineBytes: 786432 characters of base64 (an image of
// 12288 lines at 1 bit a dot) and an ignored member that fills the line to the limit.
std::string PrintStartLine() {
  constexpr std::size_t kBase64Chars = 786432;
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string pixels(kBase64Chars, 'A');
  std::uint32_t seed = 1;
  for (char& c : pixels) {
    seed = seed * 1664525 + 1013904223;
    c = kAlphabet[seed >> 26];
  }
  std::string head = R"({"id":"print-1","method":"print.start","params":{"mode":0,"intensity":80,)"
                     R"("height":12288,"pixels_b64":")" + pixels + R"("},"comment":")";
  const std::string tail = "\"}";
  head.append(vorn::ipc::MaxLineBytes - head.size() - tail.size(), 'c');
  return head + tail;
}

void BM_ReadAndDecodePrintLine(benchmark::State& state) {
  const std::string line_bytes = PrintStartLine();
  const std::string stream = line_bytes + "\n";
  std::int64_t peak_extra = 0;
  for (auto _ : state) {
    vorn::bench::StartCountingAllocations();
    {
      BufferedSource source(stream);
      auto line = ReadLine(source);
      auto request = DecodeRequestLine(*line);
      if (!request) state.SkipWithError(request.error().text().c_str());
      benchmark::DoNotOptimize(request);
    }
    peak_extra = std::max(peak_extra, vorn::bench::StopCountingAllocations());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line_bytes.size()));
  state.counters["line_bytes"] = static_cast<double>(line_bytes.size());
  state.counters["peak_extra_bytes"] = static_cast<double>(peak_extra);
  state.counters["peak_per_line_byte"] =
      static_cast<double>(peak_extra) / static_cast<double>(line_bytes.size());
}
BENCHMARK(BM_ReadAndDecodePrintLine)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
