// SPDX-License-Identifier: Apache-2.0
#pragma once
// Framing of request lines: a line is the bytes up to an LF, without the LF and
// without a CR directly before it. The bytes come through a reader's 4096-byte buffer,
// one chunk at a time (up to the next LF, or a full buffer that is only a prefix of the
// line); a line is gathered from its chunks and refused as soon as it passes
// MaxLineBytes. At end of stream a final line without LF is still delivered.
//
// These classes hold no I/O of their own: the asynchronous reader over a socket
// (stream_io.h) and the tests' in-memory source (tests/support/buffered_source.h) fill
// the same buffer.
//
// Threading: plain objects, used by the one coroutine that owns the connection.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace vorn::ipc {

inline constexpr std::size_t ReaderBufferBytes = 4096;

// The text of the error end of stream is reported with.
inline constexpr std::string_view EndOfStreamText = "EOF";
vorn::Error EndOfStreamError();
bool IsEndOfStream(const vorn::Error& error);

// A reader's 4096-byte buffer and the chunking rule over it.
class ReadBuffer {
 public:
  struct Chunk {
    std::string_view bytes;  // valid until the buffer is next changed
    bool prefix = false;     // more of the same line follows
  };

  // The next chunk if the buffered bytes hold one: up to an LF (the terminator removed)
  // or a full buffer. Empty when more bytes must be read first.
  std::optional<Chunk> TakeChunk();
  // At end of stream: whatever is left, as the final chunk of the last line. Empty
  // when nothing is left.
  std::optional<Chunk> TakeRest();

  // Room to read into, after moving the unread bytes to the front. Never empty when
  // TakeChunk has just returned nothing.
  std::span<char> FreeSpace();
  // Marks `count` bytes of the last FreeSpace() as read in.
  void Commit(std::size_t count) { end_ += count; }

  std::size_t Buffered() const { return end_ - begin_; }

 private:
  std::array<char, ReaderBufferBytes> bytes_{};
  std::size_t begin_ = 0;  // first unread byte
  std::size_t end_ = 0;    // one past the last byte read in
  std::size_t scanned_ = 0;  // bytes from begin_ already known to hold no LF
};

// Gathers one line from its chunks and applies the size limit after each.
class LineAssembler {
 public:
  // Adds a chunk. True when the line is complete; an error once the line passes
  // MaxLineBytes.
  vorn::Result<bool> Add(const ReadBuffer::Chunk& chunk);
  // The stream failed or ended: at end of stream a gathered line is delivered,
  // otherwise the error is returned and the gathered bytes are dropped.
  vorn::Result<std::string> Finish(const vorn::Error& stream_error);
  std::string Take() { return std::move(line_); }

 private:
  std::string line_;
};

// The error of a line over the limit: "jsonl line too large (> 1048576 bytes)".
vorn::Error LineTooLargeError();

}  // namespace vorn::ipc
