// SPDX-License-Identifier: Apache-2.0
#pragma once
// Assembles print jobs from what the central writes: the intensity command, the print
// command with height and mode, raster bytes on AE03, then the flush that ends the job.
// It also keeps the size and arrival time of every write that belongs to the job.
//
// Threading: one per link, used from the event-loop thread only.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace vorn::sim {

inline constexpr std::size_t kLineDots = 384;
inline constexpr std::uint8_t kMode1bpp = 0;
inline constexpr std::uint8_t kMode4bpp = 2;

// 192 bytes for the 4-bit mode, 48 for any other, as the daemon sends them.
std::size_t BytesPerLine(std::uint8_t mode);

struct WriteRecord {
  std::string characteristic;  // "ae01" or "ae03"
  std::size_t size = 0;
  std::int64_t at_us = 0;      // arrival, microseconds since the Unix epoch
};

struct PrintJob {
  std::optional<std::uint8_t> intensity;
  std::uint16_t height = 0;
  std::uint8_t mode = kMode1bpp;
  std::uint16_t mtu = 0;
  // The raster as far as the announced lines reach; bytes beyond are counted in
  // `raster_received` but not kept, so that a central streaming without end cannot
  // fill the memory.
  Bytes raster;
  std::size_t raster_received = 0;
  std::vector<WriteRecord> writes;
  // What came out on paper: every line, unless the job was cut (then `cut` says why:
  // "disconnect", "no paper", "overheated", "printer error").
  std::optional<std::size_t> printed_lines;
  std::string cut;

  std::size_t ExpectedBytes() const { return height * BytesPerLine(mode); }
  std::size_t PrintedLines() const {
    return printed_lines ? std::min<std::size_t>(*printed_lines, height) : height;
  }
};

class JobAssembler {
 public:
  // Each returns a note for the log when the write did not fit the job's order.
  std::optional<std::string> Intensity(std::uint8_t intensity, WriteRecord write);
  std::optional<std::string> Start(std::uint16_t height, std::uint8_t mode, std::uint16_t mtu,
                                   WriteRecord write);
  std::optional<std::string> Raster(ByteView bytes, WriteRecord write);
  // Ends the open job; empty (with a note) when none is open.
  std::optional<PrintJob> Flush(WriteRecord write, std::string& note);
  // The link went: an open job is dropped. Returns how many raster bytes it held.
  std::optional<std::size_t> Abandon();

  bool open() const { return job_.has_value(); }

 private:
  std::optional<std::uint8_t> intensity_;
  std::optional<WriteRecord> intensity_write_;
  std::optional<PrintJob> job_;
};

// One 8-bit grey level per dot, 0 black, 255 white: 384 × the printed lines' bytes. 1-bit lines:
// the least significant bit of each byte is the leftmost dot, 1 is black. 4-bit lines:
// the high nibble is the left dot, 15 is black. Missing raster bytes print white.
Bytes RasterToGrey(const PrintJob& job);

// How dark each of the job's first `lines` lines is, from 0 (white) to 1 (every dot
// black); a 4-bit dot counts its level out of 15. Missing raster bytes are white.
std::vector<double> LineDarkness(const PrintJob& job, std::size_t lines);

}  // namespace vorn::sim
