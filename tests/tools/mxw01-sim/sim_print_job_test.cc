// SPDX-License-Identifier: Apache-2.0
// Print jobs in the emulated printer: assembly from the writes, the raster's dot and
// grey order, the PNG that comes out, and the JSON record beside it.

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/mxw01-sim/sim_test_util.h"
#include "tools/mxw01-sim/job_output.h"
#include "tools/mxw01-sim/print_job.h"

namespace vorn::sim {
namespace {

using testing::H;

// Follows a print job from the writes that carry it to the files it leaves. JobAssembler takes the
// intensity, start, raster and flush writes in that order, each with a WriteRecord made by At, and
// Flush hands over a PrintJob. RasterToGrey and LineDarkness read the job's dots, EncodeJobPng and
// EncodeJobRecord turn it into a picture and a JSON record, and WriteJobFiles puts both in a
// directory. Apart from the assembler's tests, the jobs are filled in by hand, so each stage is
// checked without the ones before it.
WriteRecord At(const char* characteristic, std::size_t size, std::int64_t at_us) {
  return WriteRecord{characteristic, size, at_us};
}

TEST(JobAssemblerTest, CollectsAJobFromIntensityToFlush) {
  JobAssembler jobs;
  EXPECT_FALSE(jobs.Intensity(80, At("ae01", 9, 100)));
  EXPECT_FALSE(jobs.Start(2, kMode1bpp, 100, At("ae01", 12, 200)));
  EXPECT_FALSE(jobs.Raster(Bytes(48, 0x01), At("ae03", 48, 300)));
  EXPECT_FALSE(jobs.Raster(Bytes(48, 0x80), At("ae03", 48, 400)));
  std::string note;
  auto job = jobs.Flush(At("ae01", 9, 500), note);
  ASSERT_TRUE(job.has_value());
  EXPECT_TRUE(note.empty()) << note;
  EXPECT_EQ(job->intensity, 80);
  EXPECT_EQ(job->height, 2);
  EXPECT_EQ(job->mode, kMode1bpp);
  EXPECT_EQ(job->mtu, 100);
  // Two lines of 384 dots at one bit a dot take 48 bytes each.
  EXPECT_EQ(job->raster.size(), 96u);
  ASSERT_EQ(job->writes.size(), 5u);
  EXPECT_EQ(job->writes[0].at_us, 100);
  EXPECT_EQ(job->writes[2].characteristic, "ae03");
  EXPECT_EQ(job->writes[4].at_us, 500);
  EXPECT_FALSE(jobs.open());
}

TEST(JobAssemblerTest, NotesWritesOutOfOrder) {
  JobAssembler jobs;
  // Raster without a print command gives a note and opens no job, which is why the flush below
  // still finds none.
  EXPECT_TRUE(jobs.Raster(Bytes(4), At("ae03", 4, 1)).has_value());  // no job yet
  std::string note;
  EXPECT_FALSE(jobs.Flush(At("ae01", 9, 2), note).has_value());
  EXPECT_EQ(note, "flush without a print command");

  jobs.Start(1, kMode4bpp, 23, At("ae01", 12, 3));
  jobs.Raster(Bytes(100), At("ae03", 100, 4));
  // A second start replaces the open job and reports two things in one note: the bytes lost and
  // the unknown mode. The job is opened all the same.
  auto restarted = jobs.Start(1, 7, 23, At("ae01", 12, 5));
  ASSERT_TRUE(restarted.has_value());
  EXPECT_NE(restarted->find("100 raster bytes is dropped"), std::string::npos) << *restarted;
  EXPECT_NE(restarted->find("unknown mode 7"), std::string::npos) << *restarted;

  jobs.Raster(Bytes(40), At("ae03", 40, 6));
  note.clear();
  auto job = jobs.Flush(At("ae01", 9, 7), note);
  ASSERT_TRUE(job.has_value());
  EXPECT_FALSE(job->intensity.has_value());
  // Mode 7 is counted at 48 bytes a line, as 1-bit raster is. The 100 bytes of the dropped job are
  // not carried over into the 40.
  EXPECT_EQ(note, "raster holds 40 bytes, the print command announced 48");
  EXPECT_EQ(jobs.Abandon(), std::nullopt);
}

TEST(JobAssemblerTest, KeepsNoMoreThanTheAnnouncedLines) {
  JobAssembler jobs;
  jobs.Start(1, kMode1bpp, 23, At("ae01", 12, 1));
  // Only 48 of these 20,000 bytes are kept, two whole writes and 8 bytes of the third, so a sender
  // that never stops can't make the job grow. raster_received goes on counting, which lets the
  // note give the true total.
  for (int i = 0; i < 1000; ++i) jobs.Raster(Bytes(20, 0xFF), At("ae03", 20, 2));
  std::string note;
  auto job = jobs.Flush(At("ae01", 9, 3), note);
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->raster.size(), 48u);
  EXPECT_EQ(job->raster_received, 20000u);
  EXPECT_EQ(note, "raster holds 20000 bytes, the print command announced 48");
}

TEST(JobAssemblerTest, AbandonsAnOpenJobWhenTheLinkGoes) {
  JobAssembler jobs;
  jobs.Start(10, kMode1bpp, 23, At("ae01", 12, 1));
  jobs.Raster(Bytes(20), At("ae03", 20, 2));
  // Abandon returns the count of raster bytes lost, and no value when no job is open.
  EXPECT_EQ(jobs.Abandon(), 20u);
  EXPECT_FALSE(jobs.open());
}

TEST(RasterToGreyTest, ReadsDotsInTheirOrder) {
  struct Case {
    const char* name;
    std::uint8_t mode;
    Bytes line_start;
    std::vector<std::uint8_t> first_dots;
  };
  // Grey runs from 0 for black to 255 for white. A 4-bit level takes off 17 a step, so level 8
  // gives 255 - 8 * 17 = 119.
  const Case cases[] = {
      {"1-bit: the least significant bit is the leftmost dot", kMode1bpp, H("01"),
       {0, 255, 255, 255, 255, 255, 255, 255}},
      {"1-bit: the most significant bit is the eighth dot", kMode1bpp, H("80 ff"),
       {255, 255, 255, 255, 255, 255, 255, 0, 0}},
      {"4-bit: the high nibble is the left dot, 15 is black", kMode4bpp, H("f0 08 0f"),
       {0, 255, 255, 119, 255, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrintJob job;
    job.height = 1;
    job.mode = c.mode;
    job.raster = Bytes(BytesPerLine(c.mode), 0x00);
    std::copy(c.line_start.begin(), c.line_start.end(), job.raster.begin());
    Bytes grey = RasterToGrey(job);
    ASSERT_EQ(grey.size(), kLineDots);
    EXPECT_EQ(Bytes(grey.begin(), grey.begin() + static_cast<std::ptrdiff_t>(c.first_dots.size())),
              c.first_dots);
  }
}

TEST(RasterToGreyTest, MissingRasterPrintsWhiteAndExtraIsIgnored) {
  PrintJob job;
  job.height = 2;
  job.mode = kMode1bpp;
  job.raster = Bytes(50, 0xFF);  // line 0 and two bytes of line 1
  Bytes grey = RasterToGrey(job);
  ASSERT_EQ(grey.size(), 2 * kLineDots);
  EXPECT_EQ(grey[kLineDots - 1], 0);
  EXPECT_EQ(grey[kLineDots + 15], 0);
  EXPECT_EQ(grey[kLineDots + 16], 255);

  job.height = 1;
  job.raster = Bytes(96, 0xFF);
  EXPECT_EQ(RasterToGrey(job).size(), kLineDots);
}

TEST(LineDarknessTest, CountsEachLinesDotsAndGreysOutOfAllBlack) {
  PrintJob one_bit;
  one_bit.height = 3;
  one_bit.mode = kMode1bpp;
  one_bit.raster = Bytes(48, 0xFF);       // line 0 black
  one_bit.raster.resize(96, 0x0F);        // line 1: half its dots
  one_bit.raster.resize(100, 0xFF);       // line 2: 32 dots, the rest missing
  EXPECT_EQ(LineDarkness(one_bit, 3), (std::vector<double>{1.0, 0.5, 32.0 / 384}));
  EXPECT_EQ(LineDarkness(one_bit, 1), (std::vector<double>{1.0}));
  EXPECT_EQ(LineDarkness(one_bit, 10).size(), 3u);  // no more than the job's lines

  PrintJob four_bit;
  four_bit.height = 2;
  four_bit.mode = kMode4bpp;
  four_bit.raster = Bytes(192, 0xFF);
  // Each byte holds level 5 and level 0 out of a possible 15 and 15, hence 5 / 30.
  four_bit.raster.resize(384, 0x50);  // level 5 on every other dot
  EXPECT_EQ(LineDarkness(four_bit, 2), (std::vector<double>{1.0, 5.0 / 30}));
}

// Reads a PNG back as one grey byte a dot through libpng's simplified interface. On failure it
// returns no pixels and leaves width and height as they were, so callers set them to 0 first.
Bytes DecodePng(const Bytes& png, png_uint_32& width, png_uint_32& height) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  image.format = PNG_FORMAT_GRAY;
  // The size follows from the width and height just read and the format just set, so it can't be
  // worked out earlier.
  Bytes pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  width = image.width;
  height = image.height;
  return pixels;
}

TEST(JobPngTest, OneBitAndFourBitJobsComeOutAsTheirDots) {
  for (std::uint8_t mode : {kMode1bpp, kMode4bpp}) {
    SCOPED_TRACE(static_cast<int>(mode));
    PrintJob job;
    job.height = 3;
    job.mode = mode;
    // ExpectedBytes depends on height and mode, so both are set first. Steps of 37 give bytes with
    // varied bits, which would show swapped or shifted dots.
    for (std::size_t i = 0; i < job.ExpectedBytes(); ++i) job.raster.push_back(static_cast<std::uint8_t>(i * 37));
    auto png = EncodeJobPng(job);
    ASSERT_TRUE(png.has_value()) << png.error().text();
    png_uint_32 width = 0, height = 0;
    EXPECT_EQ(DecodePng(*png, width, height), RasterToGrey(job));
    EXPECT_EQ(width, 384u);
    EXPECT_EQ(height, 3u);
  }
}

TEST(JobRecordTest, ListsEveryWriteToTheMicrosecond) {
  PrintJob job;
  job.intensity = 80;
  job.height = 1;
  job.mode = kMode4bpp;
  job.mtu = 100;
  job.raster = Bytes(192);
  job.raster_received = 192;
  job.writes = {At("ae01", 12, 1766361600123456), At("ae03", 97, 1766361600129500)};
  EXPECT_EQ(EncodeJobRecord(job),
            "{\"intensity\":80,\"height\":1,\"mode\":2,\"mtu\":100,\"raster_bytes\":192,"
            "\"printed_lines\":1,\"cut\":null,\"writes\":["
            "{\"char\":\"ae01\",\"size\":12,\"at_us\":1766361600123456},"
            "{\"char\":\"ae03\",\"size\":97,\"at_us\":1766361600129500}]}\n");
  job.intensity.reset();
  // rfind with position 0 tests for a prefix. An intensity never sent is written as null, and its
  // key stays.
  EXPECT_EQ(EncodeJobRecord(job).rfind("{\"intensity\":null,", 0), 0u);
}

// Gives each test an empty directory of its own. The process id and the test's name keep parallel
// runs apart, and SetUp clears what an earlier run with the same id may have left.
class JobFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("sim-job-files-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(JobFilesTest, NeverOverwritesAnEarlierJob) {
  PrintJob job;
  job.height = 1;
  job.raster = Bytes(48);
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // writer looks. The record alone takes the number: job-0001.png is free, yet the new job moves
  // on to 0002 so that its two files share one.
  std::ofstream(dir_ / "job-0001.json") << "someone's";
  auto first = WriteJobFiles(dir_.string(), job);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(first->png, (dir_ / "job-0002.png").string());
  EXPECT_EQ(first->record, (dir_ / "job-0002.json").string());
  auto second = WriteJobFiles(dir_.string(), job);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->png, (dir_ / "job-0003.png").string());
  std::stringstream kept;
  kept << std::ifstream(dir_ / "job-0001.json").rdbuf();
  EXPECT_EQ(kept.str(), "someone's");
}

TEST_F(JobFilesTest, LeavesOnlyTheFinishedFilesBehind) {
  PrintJob job;
  job.height = 2;
  job.raster = Bytes(96, 0xF0);
  ASSERT_TRUE(WriteJobFiles(dir_.string(), job).has_value());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    names.push_back(entry.path().filename().string());
  }
  // The directory gives its entries in no set order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"job-0001.json", "job-0001.png"}));
  std::stringstream record;
  record << std::ifstream(dir_ / "job-0001.json").rdbuf();
  EXPECT_EQ(record.str(), EncodeJobRecord(job));
}

TEST_F(JobFilesTest, ZeroLineJobGetsItsRecordAlone) {
  PrintJob job;
  // A default job has no lines, and a PNG can't have a height of zero, so the picture's path comes
  // back empty.
  auto files = WriteJobFiles(dir_.string(), job);
  ASSERT_TRUE(files.has_value()) << files.error().text();
  EXPECT_TRUE(files->png.empty());
  EXPECT_TRUE(std::filesystem::exists(files->record));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "job-0001.png"));
}

TEST_F(JobFilesTest, ReportsAnUnwritableDirectory) {
  PrintJob job;
  job.height = 1;
  // The writer doesn't create the directory it is given. A missing one fails for any user, while
  // one without write permission would still let root through.
  auto files = WriteJobFiles((dir_ / "missing").string(), job);
  ASSERT_FALSE(files.has_value());
  EXPECT_NE(files.error().text().find("can't create"), std::string::npos) << files.error().text();
}

}  // namespace
}  // namespace vorn::sim
