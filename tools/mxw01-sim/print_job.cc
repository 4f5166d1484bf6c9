// SPDX-License-Identifier: Apache-2.0
#include "tools/mxw01-sim/print_job.h"

#include <algorithm>
#include <bit>

namespace vorn::sim {

std::size_t BytesPerLine(std::uint8_t mode) { return mode == kMode4bpp ? 192 : 48; }

std::optional<std::string> JobAssembler::Intensity(std::uint8_t intensity, WriteRecord write) {
  std::optional<std::string> note;
  if (job_) {
    note = "intensity set while a job is open; it applies from the next job";
  }
  // The open job took its copy of the intensity in Start, so this value only reaches the next one.
  intensity_ = intensity;
  intensity_write_ = std::move(write);
  return note;
}

std::optional<std::string> JobAssembler::Start(std::uint16_t height, std::uint8_t mode,
                                               std::uint16_t mtu, WriteRecord write) {
  std::optional<std::string> note;
  if (job_) {
    note = "print command while a job is open; the open job of " +
           std::to_string(job_->raster_received) + " raster bytes is dropped";
  }
  if (mode != kMode1bpp && mode != kMode4bpp) {
    std::string unknown = "unknown mode " + std::to_string(mode) + ", taken as 1-bit";
    note = note ? *note + "; " + unknown : unknown;
  }
  // An unknown mode is stored as sent. It works as 1-bit because the code below singles out
  // kMode4bpp and treats any other value alike.
  PrintJob job;
  job.intensity = intensity_;
  job.height = height;
  job.mode = mode;
  job.mtu = mtu;
  if (intensity_write_) job.writes.push_back(std::move(*intensity_write_));
  // The intensity value stays in force for later jobs, but its write record belongs to this job
  // alone and must not be listed again.
  intensity_write_.reset();
  job.writes.push_back(std::move(write));
  job_ = std::move(job);
  return note;
}

std::optional<std::string> JobAssembler::Raster(ByteView bytes, WriteRecord write) {
  if (!job_) return "raster data without a print command dropped";
  job_->raster_received += bytes.size();
  // The inner minimum keeps the unsigned subtraction from wrapping. Two 1-bit lines expect 96
  // bytes: with 90 held, a write of 20 adds 6 to the raster, while raster_received grows by all
  // 20.
  std::size_t room = job_->ExpectedBytes() - std::min(job_->ExpectedBytes(), job_->raster.size());
  job_->raster.insert(job_->raster.end(), bytes.begin(),
                      bytes.begin() + static_cast<std::ptrdiff_t>(std::min(room, bytes.size())));
  job_->writes.push_back(std::move(write));
  return std::nullopt;
}

std::optional<PrintJob> JobAssembler::Flush(WriteRecord write, std::string& note) {
  if (!job_) {
    note = "flush without a print command";
    return std::nullopt;
  }
  PrintJob job = std::move(*job_);
  // A moved-from optional still counts as holding a value; without the reset open() would stay
  // true.
  job_.reset();
  job.writes.push_back(std::move(write));
  // A short or overlong raster is only noted; the job is still handed over for printing.
  if (job.raster_received != job.ExpectedBytes()) {
    note = "raster holds " + std::to_string(job.raster_received) + " bytes, the print command " +
           "announced " + std::to_string(job.ExpectedBytes());
  }
  return job;
}

std::optional<std::size_t> JobAssembler::Abandon() {
  // No open job gives an empty result, which differs from 0, an open job that had received no
  // raster.
  if (!job_) return std::nullopt;
  std::size_t held = job_->raster_received;
  job_.reset();
  intensity_write_.reset();
  return held;
}

Bytes RasterToGrey(const PrintJob& job) {
  const std::size_t line_bytes = BytesPerLine(job.mode);
  // Starting from white lets the loop return at the first missing byte.
  Bytes grey(kLineDots * job.PrintedLines(), 0xFF);
  for (std::size_t y = 0; y < job.PrintedLines(); ++y) {
    for (std::size_t i = 0; i < line_bytes; ++i) {
      std::size_t at = y * line_bytes + i;
      if (at >= job.raster.size()) return grey;
      std::uint8_t byte = job.raster[at];
      std::uint8_t* row = grey.data() + y * kLineDots;
      if (job.mode == kMode4bpp) {
        // 17 is 255 / 15, so nibble 0 gives 255 and nibble 15 gives 0. Byte 0xF0 is a black dot,
        // then a white one.
        row[2 * i] = static_cast<std::uint8_t>(255 - 17 * (byte >> 4));
        row[2 * i + 1] = static_cast<std::uint8_t>(255 - 17 * (byte & 0x0F));
      } else {
        for (std::size_t bit = 0; bit < 8; ++bit) {
          row[8 * i + bit] = (byte >> bit) & 1 ? 0x00 : 0xFF;
        }
      }
    }
  }
  return grey;
}

std::vector<double> LineDarkness(const PrintJob& job, std::size_t lines) {
  const std::size_t line_bytes = BytesPerLine(job.mode);
  // Asking for more lines than the job has gives only its height.
  std::vector<double> darkness(std::min<std::size_t>(lines, job.height), 0.0);
  for (std::size_t y = 0; y < darkness.size(); ++y) {
    unsigned dark = 0;
    for (std::size_t at = y * line_bytes; at < (y + 1) * line_bytes && at < job.raster.size(); ++at) {
      const std::uint8_t byte = job.raster[at];
      dark += job.mode == kMode4bpp ? (byte >> 4) + (byte & 0x0F)
                                    : static_cast<unsigned>(std::popcount(byte));
    }
    // A 4-bit line of 192 bytes 0x88 sums to 3072 out of 5760, about 0.53.
    const unsigned full = job.mode == kMode4bpp ? 15 * kLineDots : kLineDots;
    darkness[y] = static_cast<double>(dark) / full;
  }
  return darkness;
}

}  // namespace vorn::sim
