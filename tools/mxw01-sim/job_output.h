// SPDX-License-Identifier: Apache-2.0
#pragma once
// Writes a finished print job out: the printed image as an 8-bit greyscale PNG, 384
// dots wide and as tall as the lines that came out, and a JSON record of the job
// (intensity, height, mode, MTU, raster size, the lines printed and why it was cut if
// it was, and the size and arrival time of every write).
//
// Threading: plain functions; the event-loop thread calls them.

#include <optional>
#include <string>

#include "common/bytes.h"
#include "common/error.h"
#include "tools/mxw01-sim/print_job.h"

namespace vorn::sim {

// The PNG file's bytes for the job.
Result<Bytes> EncodeJobPng(const PrintJob& job);
std::string EncodeJobRecord(const PrintJob& job);

struct JobFiles {
  std::string png;
  std::string record;
};

// Writes job-NNNN.png and job-NNNN.json into `dir`, NNNN the first number from 0001
// for which neither file exists yet, so that no earlier job is ever overwritten. A job
// of which no line printed gets its record alone (`png` is then empty).
Result<JobFiles> WriteJobFiles(const std::string& dir, const PrintJob& job);

}  // namespace vorn::sim
