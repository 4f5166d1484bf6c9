// SPDX-License-Identifier: Apache-2.0
// What one request line costs the event loop as the daemon decodes it: the time to
// decode the line and free the request again, and the peak memory the request takes
// beyond the line itself, over line shapes chosen to cost the most (arrays of small
// numbers, many keys, deep nesting, long strings) at three sizes up to the line limit.
// Goals: under about 5 ms and about 3 bytes per line byte for a line of 1 MiB.
//
// Rows named Daemon/... decode as the daemon does (only the params it reads are
// built); rows named Full/... build every member, as a reader of any request would.
//
//   bench_request_shapes [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "bench/peak_allocation.h"
#include "methods/params.h"
#include "ipc/protocol.h"

namespace {

using vorn::ipc::MaxLineBytes;

// A print request whose params member `key` holds what `fill` writes, repeated until
// the line has about `size` bytes.
std::string RequestLine(std::size_t size, const std::string& key, const std::string& open,
                        const std::function<void(std::string&, std::size_t)>& fill,
                        const std::string& close) {
  std::string line = R"({"id":"1","method":"print.start","params":{")" + key + "\":" + open;
  const std::string tail = close + "}}";
  fill(line, size - tail.size());
  return line + tail;
}

std::string ZerosArray(std::size_t size, const std::string& key) {
  return RequestLine(
      size, key, "[0",
      [](std::string& line, std::size_t until) {
        while (line.size() + 2 <= until) line += ",0";
      },
      "]");
}

std::string ManyKeys(std::size_t size) {
  std::string line = R"({"id":"1","method":"print.start","params":{"k0":0)";
  for (std::size_t i = 1; line.size() + 16 < size; ++i) line += ",\"k" + std::to_string(i) + "\":0";
  return line + "}}";
}

std::string DeepNesting(std::size_t size) {
  constexpr std::size_t kDepth = vorn::ipc::MaxNestingDepth - 3;
  const std::string block = std::string(kDepth, '[') + std::string(kDepth, ']');
  return RequestLine(
      size, "address", "[" + block,
      [&block](std::string& line, std::size_t until) {
        while (line.size() + 1 + block.size() <= until) line += "," + block;
      },
      "]");
}

std::string LongString(std::size_t size, char byte) {
  return RequestLine(
      size, "pixels_b64", "\"",
      [byte](std::string& line, std::size_t until) { line.append(until - line.size(), byte); },
      "\"");
}

void Measure(benchmark::State& state, const std::string& line, bool as_daemon) {
  std::int64_t peak = 0;
  for (auto _ : state) {
    vorn::bench::StartCountingAllocations();
    {
      auto request = as_daemon ? vorn::ipc::DecodeRequestLine(line, vorn::methods::kParamKeys)
                               : vorn::ipc::DecodeRequestLine(line);
      if (!request) state.SkipWithError(request.error().text().c_str());
      benchmark::DoNotOptimize(request);
    }
    peak = std::max(peak, vorn::bench::StopCountingAllocations());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
  state.counters["line_bytes"] = static_cast<double>(line.size());
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["peak_per_line_byte"] =
      static_cast<double>(peak) / static_cast<double>(line.size());
}

void RegisterShapes() {
  struct Shape {
    const char* name;
    std::function<std::string(std::size_t)> make;
  };
  const Shape shapes[] = {
      {"ZerosUnderReadKey", [](std::size_t size) { return ZerosArray(size, "address"); }},
      {"ZerosUnderOtherKey", [](std::size_t size) { return ZerosArray(size, "other"); }},
      {"ManyKeys", ManyKeys},
      {"DeepNesting", DeepNesting},
      {"LongString", [](std::size_t size) { return LongString(size, 'A'); }},
      {"LongInvalidUtf8String", [](std::size_t size) { return LongString(size, '\xff'); }},
      {"LongEscapedString",
       [](std::size_t size) {
         return RequestLine(
             size, "pixels_b64", "\"",
             [](std::string& line, std::size_t until) {
               while (line.size() + 6 <= until) line += "\\u00e9";
             },
             "\"");
       }},
  };
  for (const std::size_t size : {MaxLineBytes / 16, MaxLineBytes / 4, MaxLineBytes}) {
    for (const Shape& shape : shapes) {
      for (const bool as_daemon : {true, false}) {
        const std::string name = std::string(as_daemon ? "Daemon/" : "Full/") + shape.name + "/" +
                                 std::to_string(size / 1024) + "KiB";
        auto line = std::make_shared<std::string>(shape.make(size));
        benchmark::RegisterBenchmark(name.c_str(), [line, as_daemon](benchmark::State& state) {
          Measure(state, *line, as_daemon);
        })->Unit(benchmark::kMillisecond);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterShapes();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
