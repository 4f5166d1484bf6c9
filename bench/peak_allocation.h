// SPDX-License-Identifier: Apache-2.0
#pragma once
// The peak heap use of a stretch of a benchmark, counted by the global allocation
// functions that the object library vorn_bench_peak_allocation puts in place of the
// library's. Counted only between Start and Stop, so that the rest of the program pays
// nothing; the benchmark runs on one thread, and blocks allocated while counting are
// freed while counting.

#include <cstdint>

namespace vorn::bench {

// Starts counting from nothing.
void StartCountingAllocations();
// Stops counting; the most bytes (as malloc_usable_size gives them) held at once since
// StartCountingAllocations.
std::int64_t StopCountingAllocations();

}  // namespace vorn::bench
