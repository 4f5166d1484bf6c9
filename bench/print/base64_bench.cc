// SPDX-License-Identifier: Apache-2.0
// Throughput of the raster text decoder on a request-sized input (1 MiB of base64),
// clean and with a line break every 76 characters.
#include <benchmark/benchmark.h>

#include "common/base64.h"

namespace {

vorn::Bytes Raster(std::size_t size) {
  vorn::Bytes pixels(size);
  for (std::size_t i = 0; i < size; ++i) pixels[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return pixels;
}

void DecodeOneMiB(benchmark::State& state) {
  const std::string text = vorn::Base64Encode(Raster(1 << 20)).substr(0, 1 << 20);
  for (auto _ : state) {
    auto pixels = vorn::Base64Decode(text);
    benchmark::DoNotOptimize(pixels);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(DecodeOneMiB);

void DecodeOneMiBWithLineBreaks(benchmark::State& state) {
  const std::string plain = vorn::Base64Encode(Raster(786432));
  std::string text;
  for (std::size_t i = 0; i < plain.size(); i += 76) text += plain.substr(i, 76) + "\r\n";
  for (auto _ : state) {
    auto pixels = vorn::Base64Decode(text);
    benchmark::DoNotOptimize(pixels);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(DecodeOneMiBWithLineBreaks);

}  // namespace

BENCHMARK_MAIN();
