// SPDX-License-Identifier: Apache-2.0
#pragma once
// A raster as the daemon takes it: cut into jobs that each fit one request line, the
// request of each job, how long the printer's pacing makes a job's transfer take, and
// how long the printer then takes to print it.
//
// Threading: pure functions; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ipc/value.h"
#include "raster/raster.h"

namespace vorn::raster {

// The printer prints about this many lines a second.
inline constexpr double kPrinterLinesPerSecond = 15;

// The parameters of "print.start" for one job; with `wait` the daemon answers once the
// printer reports the job printed.
ipc::Object PrintParams(const Raster& job, int intensity, const std::optional<std::string>& address,
                        bool wait = false);

// One request line, without its LF.
std::string RequestLine(const std::string& id, const std::string& method,
                        const ipc::Object& params);

// The most raster lines whose request fits in `max_line_bytes` along with the rest of
// the request (id, method, address, intensity, height, wait), never above 65535.
int MaxJobLines(RasterMode mode, int intensity, const std::optional<std::string>& address,
                std::size_t max_line_bytes);

// Cuts the raster into as few jobs of at most `max_lines` as it takes, of near-equal
// height, so that no job is left too short to print.
std::vector<Raster> SplitIntoJobs(const Raster& raster, int max_lines);

// The printer takes a raster line in ceil(bytes per line / (mtu - 3)) writes, 6 ms
// apart: the least time the transfer of `job` takes.
double ExpectedTransferSeconds(const Raster& job, int mtu = 100);

// How long the printer takes to print `job` at kPrinterLinesPerSecond.
double ExpectedPrintingSeconds(const Raster& job);

}  // namespace vorn::raster
