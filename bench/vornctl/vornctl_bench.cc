// Conversion of a 4000 x 3000 JPEG photograph to a 1-bit 384-dot raster with
// Floyd-Steinberg, on one core: load (shrinking on load), grey, tone, dither, pack.
// The photograph is generated here: smooth colour gradients and waves under heavy
// noise (more than a camera's, so the file is large and slow to decode: about 5 MB),
// saved at quality 90. "CPU" counts every thread of the process; "Time" is wall time.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vips/vips8>

#include "tools/vornctl/convert.h"
#include "tools/vornctl/image_source.h"

namespace {

using namespace vorn::vornctl;

const std::string& PhotoPath() {
  static const std::string path = [] {
    const std::string p = "/tmp/vornctl_bench_photo_" + std::to_string(::getpid()) + ".jpg";
    vips::VImage xy = vips::VImage::xyz(4000, 3000);
    vips::VImage x = xy[0];
    vips::VImage y = xy[1];
    vips::VImage noise = vips::VImage::gaussnoise(4000, 3000, vips::VImage::option()->set("sigma", 18.0));
    vips::VImage r = x / 16 + noise;
    vips::VImage g = y / 12 + (x * 0.01).sin() * 40 + noise;
    vips::VImage b = (x + y) / 28 + noise;
    r.bandjoin(g).bandjoin(b).cast(VIPS_FORMAT_UCHAR)
        .jpegsave(p.c_str(), vips::VImage::option()->set("Q", 90));
    return p;
  }();
  return path;
}

void BM_PhotoToFloydSteinberg1bpp(benchmark::State& state) {
  const std::string& photo = PhotoPath();
  RasterOptions options;
  options.mode = RasterMode::k1bpp;
  options.dither = Dither::kFloydSteinberg;
  int height = 0;
  for (auto _ : state) {
    auto rasters = ConvertFile(photo, {}, options);
    if (!rasters) {
      state.SkipWithError(rasters.error().text().c_str());
      return;
    }
    height = rasters->front().height;
    benchmark::DoNotOptimize(rasters->front().bytes.data());
  }
  state.counters["raster_lines"] = height;
  struct stat info {};
  ::stat(photo.c_str(), &info);
  state.counters["jpeg_bytes"] = static_cast<double>(info.st_size);
}
BENCHMARK(BM_PhotoToFloydSteinberg1bpp)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_DitherOnly384x288(benchmark::State& state) {
  GreyImage grey(kLineDots, 288);
  for (std::size_t i = 0; i < grey.pixels.size(); ++i) {
    grey.pixels[i] = static_cast<std::uint8_t>((i * 37) % 256);
  }
  for (auto _ : state) {
    InkImage ink = DitherToDots(grey, Dither::kFloydSteinberg);
    benchmark::DoNotOptimize(ink.levels.data());
  }
}
BENCHMARK(BM_DitherOnly384x288)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!InitImaging(argv[0])) return 1;
  // One core, and no reuse of earlier results between iterations.
  vips_concurrency_set(1);
  vips_cache_set_max(0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(PhotoPath().c_str());
  return 0;
}
