// SPDX-License-Identifier: Apache-2.0
#pragma once
// The calling process's time on a processor, as the end-to-end benchmark counts the
// daemon's: nanoseconds from schedstat rather than clock ticks.

#include <fstream>

namespace vorn::bench {

inline double OnCpuSeconds() {
  std::ifstream stat("/proc/self/schedstat");
  unsigned long long nanoseconds = 0;
  stat >> nanoseconds;
  return static_cast<double>(nanoseconds) / 1e9;
}

}  // namespace vorn::bench
