// SPDX-License-Identifier: Apache-2.0
#pragma once
// The 4096-byte buffered reader and writer of a client connection, over any Asio
// asynchronous stream (a Unix stream socket), and the line operations on them.
//
// Threading: a reader and a writer belong to the one coroutine that owns the
// connection; at most one operation runs on each at a time.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "common/error.h"
#include "common/no_throw.h"
#include "ipc/line_reader.h"
#include "ipc/protocol.h"

namespace vorn::ipc {

inline constexpr std::size_t WriterBufferBytes = 4096;

template <class Stream>
class BufferedReader {
 public:
  explicit BufferedReader(Stream& stream) : stream_(stream) {}

  // The next chunk of the current line (see ReadBuffer), reading from the stream as
  // needed. End of stream is the error "EOF" once the buffered bytes are used up.
  asio::awaitable<vorn::Result<ReadBuffer::Chunk>> NextChunk() {
    for (;;) {
      if (auto chunk = buffer_.TakeChunk()) {
        in_line_ = chunk->prefix;
        co_return *chunk;
      }
      if (ended_) {
        in_line_ = false;
        if (auto rest = buffer_.TakeRest()) co_return *rest;
        co_return vorn::Fail(EndOfStreamError());
      }
      std::span<char> space = buffer_.FreeSpace();
      auto [error, count] = co_await stream_.async_read_some(
          asio::buffer(space.data(), space.size()),
          kNoThrow);
      buffer_.Commit(count);
      if (error == asio::error::eof) {
        ended_ = true;
      } else if (error) {
        in_line_ = false;
        co_return vorn::Fail(error.message());
      }
    }
  }

  // Whether part of a line has arrived and its end has not: the stream asked for more
  // bytes now is asked for the rest of a line.
  bool InLine() const { return in_line_ || buffer_.Buffered() > 0; }

 private:
  Stream& stream_;
  ReadBuffer buffer_;
  bool ended_ = false;
  bool in_line_ = false;  // the last chunk handed out was a prefix of its line
};

// Reads the next line: "EOF" at end of stream once any final unterminated line has
// been delivered, the stream's own error, or the line-too-large error.
template <class Stream>
asio::awaitable<vorn::Result<std::string>> ReadLine(BufferedReader<Stream>& reader) {
  LineAssembler line;
  for (;;) {
    auto chunk = co_await reader.NextChunk();
    if (!chunk) co_return line.Finish(chunk.error());
    auto complete = line.Add(*chunk);
    if (!complete) co_return vorn::Fail(complete.error());
    if (*complete) co_return line.Take();
  }
}

// Buffers small writes; data larger than the free buffer goes straight to the stream.
// After a failed write, every later write and flush fails at once with the same error.
template <class Stream>
class BufferedWriter {
 public:
  explicit BufferedWriter(Stream& stream) : stream_(stream) {}

  asio::awaitable<vorn::Result<void>> Write(std::string_view data) {
    while (data.size() > Available() && !error_) {
      if (used_ == 0) {
        co_await WriteOut(data);
        data = {};
      } else {
        const std::size_t count = Available();
        std::memcpy(buffer_.data() + used_, data.data(), count);
        used_ += count;
        data.remove_prefix(count);
        co_await Flush();
      }
    }
    if (error_) co_return vorn::Fail(*error_);
    if (!data.empty()) std::memcpy(buffer_.data() + used_, data.data(), data.size());
    used_ += data.size();
    co_return vorn::Result<void>();
  }

  asio::awaitable<vorn::Result<void>> Flush() {
    if (error_) co_return vorn::Fail(*error_);
    if (used_ > 0) {
      co_await WriteOut(std::string_view(buffer_.data(), used_));
      used_ = 0;
    }
    if (error_) co_return vorn::Fail(*error_);
    co_return vorn::Result<void>();
  }

  std::size_t Buffered() const { return used_; }
  std::size_t Available() const { return buffer_.size() - used_; }

 private:
  asio::awaitable<void> WriteOut(std::string_view data) {
    auto [error, count] = co_await asio::async_write(
        stream_, asio::buffer(data.data(), data.size()),
        kNoThrow);
    if (error) error_ = vorn::Error(error.message());
  }

  Stream& stream_;
  std::array<char, WriterBufferBytes> buffer_{};
  std::size_t used_ = 0;
  std::optional<vorn::Error> error_;
};

// Writes one response line, LF included, in a single Write call; does not flush. When
// the response cannot be encoded, nothing is written. Pass a named Response, not a
// braced one: g++ 12 destroys a brace-initialised aggregate holding a string twice
// inside a co_await expression (docs/reliability.md).
template <class Stream>
asio::awaitable<vorn::Result<void>> EncodeLine(BufferedWriter<Stream>& writer,
                                               const Response& response) {
  auto line = TryEncodeResponse(response);
  if (!line) co_return vorn::Fail(line.error());
  co_return co_await writer.Write(*line);
}

}  // namespace vorn::ipc
