// ReadLine plus DecodeRequestLine on a small request and on a print request of 1 MiB,
// with the peak memory the pair takes on top of what was held before, as counted by
// the global allocation functions below.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "ipc/line_reader.h"
#include "ipc/protocol.h"
#include "tests/support/buffered_source.h"

namespace {

// Counted only while a measurement runs, so that the other benchmark pays nothing.
// The benchmark runs on one thread; blocks allocated while counting are freed while
// counting.
bool counting = false;
std::int64_t live_bytes = 0;
std::int64_t peak_bytes = 0;

[[gnu::noinline]] void* Acquire(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  if (counting) {
    live_bytes += static_cast<std::int64_t>(malloc_usable_size(block));
    peak_bytes = std::max(peak_bytes, live_bytes);
  }
  return block;
}

[[gnu::noinline]] void Release(void* block) {
  if (block == nullptr) return;
  if (counting) live_bytes -= static_cast<std::int64_t>(malloc_usable_size(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Acquire(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }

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
    live_bytes = peak_bytes = 0;
    counting = true;
    {
      BufferedSource source(stream);
      auto line = ReadLine(source);
      auto request = DecodeRequestLine(*line);
      if (!request) state.SkipWithError(request.error().text().c_str());
      benchmark::DoNotOptimize(request);
    }
    counting = false;
    peak_extra = std::max(peak_extra, peak_bytes);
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
