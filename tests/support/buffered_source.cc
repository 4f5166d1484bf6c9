// SPDX-License-Identifier: Apache-2.0
#include "tests/support/buffered_source.h"

#include <algorithm>
#include <cstring>

namespace vorn::ipc {

vorn::Result<ReadBuffer::Chunk> BufferedSource::NextChunk() {
  for (;;) {
    // Chunks already buffered go out before more data is read, since one read can bring several.
    if (auto chunk = buffer_.TakeChunk()) return *chunk;
    if (ended_) {
      if (auto rest = buffer_.TakeRest()) return *rest;
      return vorn::Fail(EndOfStreamError());
    }
    std::span<char> space = buffer_.FreeSpace();
    std::size_t wanted = space.size();
    if (!read_sizes_.empty()) {
      // A size of 0 counts as 1, because a read of nothing would look like the end of the data:
      // sizes {3, 0} read 3, 1, 3, 1 bytes.
      wanted = std::min(wanted, std::max<std::size_t>(1, read_sizes_[next_read_]));
      next_read_ = (next_read_ + 1) % read_sizes_.size();
    }
    const std::size_t count = std::min(wanted, data_.size() - position_);
    if (count == 0) {
      // Goes round again so that bytes still buffered are delivered before the EOF error.
      ended_ = true;
      continue;
    }
    std::memcpy(space.data(), data_.data() + position_, count);
    position_ += count;
    buffer_.Commit(count);
  }
}

vorn::Result<std::string> ReadLine(BufferedSource& source) {
  LineAssembler line;
  for (;;) {
    auto chunk = source.NextChunk();
    if (!chunk) return line.Finish(chunk.error());
    auto complete = line.Add(*chunk);
    if (!complete) return vorn::Fail(complete.error());
    if (*complete) return line.Take();
  }
}

}  // namespace vorn::ipc
