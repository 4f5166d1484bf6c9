// SPDX-License-Identifier: Apache-2.0
#include "bench/peak_allocation.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

// Routes the global operator new and delete through malloc and free, keeping a running total of
// live heap bytes and its high-water mark while counting is on.
bool counting = false;
std::int64_t live_bytes = 0;
std::int64_t peak_bytes = 0;

[[gnu::noinline]] void* Acquire(std::size_t size) {
  // malloc(0) may return null, which the next line would take for exhausted memory.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  if (counting) {
    // Adds the usable size rather than the requested one, so that Release, which is given only the
    // pointer, subtracts the same amount.
    live_bytes += static_cast<std::int64_t>(malloc_usable_size(block));
    peak_bytes = std::max(peak_bytes, live_bytes);
  }
  return block;
}

[[gnu::noinline]] void Release(void* block) {
  if (block == nullptr) return;
  // The size has to be read before free, while the block is still valid.
  if (counting) live_bytes -= static_cast<std::int64_t>(malloc_usable_size(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Acquire(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }

namespace vorn::bench {

void StartCountingAllocations() {
  live_bytes = peak_bytes = 0;
  counting = true;
}

std::int64_t StopCountingAllocations() {
  counting = false;
  return peak_bytes;
}

}  // namespace vorn::bench
