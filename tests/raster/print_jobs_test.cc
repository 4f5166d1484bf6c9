// SPDX-License-Identifier: Apache-2.0
// Cutting rasters into jobs that fit one request line, the request of a job, and the
// time the printer's pacing makes a job take.

#include <gtest/gtest.h>

#include "common/base64.h"
#include "ipc/protocol.h"
#include "raster/print_jobs.h"

namespace vorn::raster {
namespace {

Raster Numbered(RasterMode mode, int height) {
  Raster raster;
  raster.mode = mode;
  raster.height = height;
  raster.bytes.resize(static_cast<std::size_t>(height) * BytesPerLine(mode));
  for (std::size_t i = 0; i < raster.bytes.size(); ++i) {
    raster.bytes[i] = static_cast<std::uint8_t>(i / BytesPerLine(mode));  // line number
  }
  return raster;
}

std::size_t RequestSize(const Raster& job, const std::optional<std::string>& address) {
  // The id is the largest 32-bit unsigned number, so its ten digits take as much room as such an
  // id can. The intensity of 93 must match the one passed to MaxJobLines below.
  return RequestLine("4294967295", "print.start", PrintParams(job, 93, address)).size();
}

TEST(MaxJobLines, FillsTheRequestLineLimitAndNoMore) {
  for (RasterMode mode : {RasterMode::k1bpp, RasterMode::k4bpp}) {
    for (const std::optional<std::string>& address :
         {std::optional<std::string>{}, std::optional<std::string>{"AA:BB:CC:DD:EE:FF"}}) {
      SCOPED_TRACE(std::string(ModeName(mode)) + (address ? " with address" : ""));
      const int lines = MaxJobLines(mode, 93, address, ipc::MaxLineBytes);
      // This check and the next pin the answer exactly: the returned number of lines fits, and one
      // more does not. The address is part of the request, so both forms are tried.
      EXPECT_LE(RequestSize(Numbered(mode, lines), address), ipc::MaxLineBytes);
      EXPECT_GT(RequestSize(Numbered(mode, lines + 1), address), ipc::MaxLineBytes);
    }
  }
  // Just under the 16384 and 4096 lines that the raster text alone would allow.
  EXPECT_GT(MaxJobLines(RasterMode::k1bpp, 93, {}, ipc::MaxLineBytes), 16370);
  // Base64 makes 4 characters of 3 bytes: 16384 lines of 48 bytes are 786432 bytes, or 1048576
  // characters. The other fields of the request take the place of a few lines.
  EXPECT_LT(MaxJobLines(RasterMode::k1bpp, 93, {}, ipc::MaxLineBytes), 16384);
  // A 4bpp line has 192 bytes, or 256 characters, so 4096 lines reach the same size and the other
  // fields cost fewer lines than in 1bpp.
  EXPECT_GT(MaxJobLines(RasterMode::k4bpp, 93, {}, ipc::MaxLineBytes), 4090);
  EXPECT_LT(MaxJobLines(RasterMode::k4bpp, 93, {}, ipc::MaxLineBytes), 4096);
}

TEST(PrintParams, CarriesTheRasterAndItsSettings) {
  const Raster job = Numbered(RasterMode::k4bpp, 3);
  const ipc::Object params = PrintParams(job, 40, std::string("11:22:33:44:55:66"));
  EXPECT_EQ(params.at("address"), ipc::Value("11:22:33:44:55:66"));
  EXPECT_EQ(params.at("height"), ipc::Value(3));
  EXPECT_EQ(params.at("intensity"), ipc::Value(40));
  EXPECT_EQ(params.at("mode"), ipc::Value("4bpp"));
  auto pixels = Base64Decode(*params.at("pixels_b64").AsString());
  ASSERT_TRUE(pixels.has_value());
  EXPECT_EQ(*pixels, job.bytes);
  // Without an address the key is left out, not sent with an empty value.
  EXPECT_FALSE(PrintParams(job, 40, std::nullopt).contains("address"));
}

TEST(SplitIntoJobs, CutsEvenlyAndKeepsEveryLineInOrder) {
  struct Case {
    int height;
    int max_lines;
    std::vector<int> heights;
  };
  // The number of jobs is the height divided by the limit, rounded up, and the remainder goes one
  // line each to the first jobs. For 32765 lines that is 3 jobs of 10921 with 2 lines over, hence
  // 10922, 10922, 10921.
  const Case cases[] = {
      {100, 100, {100}},
      {101, 100, {51, 50}},
      {20000, 16382, {10000, 10000}},
      {32765, 16382, {10922, 10922, 10921}},  // never a short last job
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    const Raster raster = Numbered(RasterMode::k1bpp, c.height);
    const std::vector<Raster> jobs = SplitIntoJobs(raster, c.max_lines);
    std::vector<int> heights;
    Bytes joined;
    for (const Raster& job : jobs) {
      heights.push_back(job.height);
      EXPECT_EQ(job.bytes.size(), static_cast<std::size_t>(job.height) * 48);
      joined.insert(joined.end(), job.bytes.begin(), job.bytes.end());
    }
    EXPECT_EQ(heights, c.heights);
    // Joining the jobs in order must give back the original bytes, so no line is lost, repeated or
    // moved.
    EXPECT_EQ(joined, raster.bytes);
  }
}

TEST(ExpectedTransferSeconds, CountsSixMillisecondsPerWrite) {
  // 6.0 seconds for 1000 lines is 1000 writes, one a line; 4bpp takes two a line. With 23 as the
  // second argument, the same lines need three and ten writes each, giving 18 and 60 seconds.
  EXPECT_DOUBLE_EQ(ExpectedTransferSeconds(Numbered(RasterMode::k1bpp, 1000)), 6.0);
  EXPECT_DOUBLE_EQ(ExpectedTransferSeconds(Numbered(RasterMode::k4bpp, 1000)), 12.0);
  EXPECT_DOUBLE_EQ(ExpectedTransferSeconds(Numbered(RasterMode::k1bpp, 1000), 23), 18.0);
  EXPECT_DOUBLE_EQ(ExpectedTransferSeconds(Numbered(RasterMode::k4bpp, 1000), 23), 60.0);
}

}  // namespace
}  // namespace vorn::raster
