// SPDX-License-Identifier: Apache-2.0
// Conversion to the printer's raster on one core, of inputs generated here:
// - a 4000 x 3000 JPEG photograph to 1 bit with Floyd-Steinberg: load (shrinking on
//   load), grey, tone, dither, pack. Smooth colour gradients and waves under heavy
//   noise (more than a camera's, so the file is large and slow to decode: about 5 MB),
//   saved at quality 90. The goal is 150 ms.
// - a PDF of 20 A4 pages of text and rules: each page drawn, its margins trimmed, and
//   thresholded, as vornctl prints a document by default.
// - a text of 10,000 lines at the default size, laid out and drawn line by line.
// "CPU" counts every thread of the process; "Time" is wall time.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>
#include <vips/vips8>

#include "raster/convert.h"
#include "raster/image_source.h"
#include "tests/support/pdf_file.h"

namespace {

using namespace vorn::raster;

const std::string& PhotoPath() {
  static const std::string path = [] {
    const std::string p = "/tmp/raster_convert_bench_photo_" + std::to_string(::getpid()) + ".jpg";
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

// 20 A4 pages, each with 50 lines of text in Helvetica and a rule under the heading.
const std::string& PdfPath() {
  static const std::string path = [] {
    const std::string p = "/tmp/raster_convert_bench_doc_" + std::to_string(::getpid()) + ".pdf";
    constexpr int kPages = 20;
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (int page = 0; page < kPages; ++page) {
      std::string ops = "0 0 0 rg 72 740 451 2 re f BT /F1 18 Tf 72 752 Td (Chapter " +
                        std::to_string(page + 1) + ") Tj ET BT /F1 10 Tf 72 720 Td 12 TL";
      for (int line = 0; line < 50; ++line) {
        ops += " (Line " + std::to_string(line + 1) +
               ": a document printed on a thermal printer keeps its text sharp.) '";
      }
      ops += " ET";
      const int page_object = static_cast<int>(objects.size()) + 1;
      objects.push_back(
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R "
          ">> >> /Contents " +
          std::to_string(page_object + 1) + " 0 R >>");
      objects.push_back("<< /Length " + std::to_string(ops.size()) + " >>\nstream\n" + ops +
                        "\nendstream");
      kids += std::to_string(page_object) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>";
    const std::string pdf = vorn::test::PdfFile(objects);
    std::FILE* out = std::fopen(p.c_str(), "wb");
    std::fwrite(pdf.data(), 1, pdf.size(), out);
    std::fclose(out);
    return p;
  }();
  return path;
}

void BM_Pdf20PagesToThreshold1bpp(benchmark::State& state) {
  const std::string& pdf = PdfPath();
  int lines = 0;
  for (auto _ : state) {
    auto rasters = ConvertFile(pdf, {}, {});
    if (!rasters) {
      state.SkipWithError(rasters.error().text().c_str());
      return;
    }
    lines = 0;
    for (const Raster& r : *rasters) lines += r.height;
    benchmark::DoNotOptimize(rasters->front().bytes.data());
  }
  state.counters["raster_lines"] = lines;
}
BENCHMARK(BM_Pdf20PagesToThreshold1bpp)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_Text10000LinesTo1bpp(benchmark::State& state) {
  std::string text;
  for (int line = 1; line <= 10000; ++line) {
    text += "Line " + std::to_string(line) + ": milk, eggs, bread\n";
  }
  int lines = 0;
  for (auto _ : state) {
    auto converted = ConvertText(text, {}, {});
    if (!converted) {
      state.SkipWithError(converted.error().text().c_str());
      return;
    }
    lines = converted->raster.height;
    benchmark::DoNotOptimize(converted->raster.bytes.data());
  }
  state.counters["raster_lines"] = lines;
}
BENCHMARK(BM_Text10000LinesTo1bpp)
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
  std::remove(PdfPath().c_str());
  return 0;
}
