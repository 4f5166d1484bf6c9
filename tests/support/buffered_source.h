// SPDX-License-Identifier: Apache-2.0
#pragma once
// A stream in memory for the tests, fuzz targets and benchmarks of line framing: it
// fills a ReadBuffer the way a socket does, in pieces, with no I/O.

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "ipc/line_reader.h"

namespace vorn::ipc {

// An in-memory stream read through a ReadBuffer, each read yielding at most the next
// of `read_sizes` bytes (cycled; empty means as much as fits), the way a socket
// delivers its bytes in pieces.
class BufferedSource {
 public:
  explicit BufferedSource(std::string_view data, std::vector<std::size_t> read_sizes = {})
      : data_(data), read_sizes_(std::move(read_sizes)) {}

  // The next chunk, or the error "EOF" once the stream has ended and nothing is left.
  vorn::Result<ReadBuffer::Chunk> NextChunk();

 private:
  std::string_view data_;
  std::vector<std::size_t> read_sizes_;
  std::size_t next_read_ = 0;
  std::size_t position_ = 0;
  bool ended_ = false;
  ReadBuffer buffer_;
};

// Reads the next line. Errors: the stream's own ("EOF" at end of stream, once any
// final unterminated line has been delivered) or the line-too-large error.
vorn::Result<std::string> ReadLine(BufferedSource& source);

}  // namespace vorn::ipc
