// SPDX-License-Identifier: Apache-2.0
#include "ipc/line_reader.h"

#include <algorithm>
#include <cstring>

#include "ipc/protocol.h"

namespace vorn::ipc {

vorn::Error EndOfStreamError() { return vorn::Error(std::string(EndOfStreamText)); }

bool IsEndOfStream(const vorn::Error& error) { return error.text() == EndOfStreamText; }

vorn::Error LineTooLargeError() {
  return vorn::Error("jsonl line too large (> " + std::to_string(MaxLineBytes) + " bytes)");
}

std::optional<ReadBuffer::Chunk> ReadBuffer::TakeChunk() {
  const char* base = bytes_.data() + begin_;
  const std::size_t buffered = end_ - begin_;
  if (const void* lf = std::memchr(base + scanned_, '\n', buffered - scanned_)) {
    const std::size_t length = static_cast<const char*>(lf) - base;
    begin_ += length + 1;
    scanned_ = 0;
    const bool has_cr = length > 0 && base[length - 1] == '\r';
    return Chunk{std::string_view(base, has_cr ? length - 1 : length), false};
  }
  scanned_ = buffered;
  if (buffered < bytes_.size()) return std::nullopt;
  // A full buffer is a prefix of the line. A CR at its very end may be the first half
  // of a CR LF, so it stays in the buffer until the next byte shows.
  const std::size_t length = base[buffered - 1] == '\r' ? buffered - 1 : buffered;
  begin_ += length;
  scanned_ = buffered - length;
  return Chunk{std::string_view(base, length), true};
}

std::optional<ReadBuffer::Chunk> ReadBuffer::TakeRest() {
  if (begin_ == end_) return std::nullopt;
  Chunk rest{std::string_view(bytes_.data() + begin_, end_ - begin_), false};
  begin_ = end_ = scanned_ = 0;
  return rest;
}

std::span<char> ReadBuffer::FreeSpace() {
  if (begin_ > 0) {
    std::memmove(bytes_.data(), bytes_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  return std::span<char>(bytes_.data() + end_, bytes_.size() - end_);
}

vorn::Result<bool> LineAssembler::Add(const ReadBuffer::Chunk& chunk) {
  if (line_.empty() && !chunk.prefix) {
    // The common case, a whole line in one chunk: one exact allocation.
    line_ = std::string(chunk.bytes);
    return true;
  }
  const std::size_t needed = line_.size() + chunk.bytes.size();
  if (needed > line_.capacity()) {
    // Grow by doubling, but never past the most a refused line can gather, so one
    // connection holds at most the limit plus one chunk.
    constexpr std::size_t most = MaxLineBytes + ReaderBufferBytes;
    line_.reserve(std::min(std::max(needed, 2 * line_.capacity()), std::max(most, needed)));
  }
  line_.append(chunk.bytes);
  if (line_.size() > MaxLineBytes) {
    std::string().swap(line_);
    return vorn::Fail(LineTooLargeError());
  }
  return !chunk.prefix;
}

vorn::Result<std::string> LineAssembler::Finish(const vorn::Error& stream_error) {
  if (IsEndOfStream(stream_error) && !line_.empty()) return Take();
  std::string().swap(line_);
  return vorn::Fail(stream_error);
}

}  // namespace vorn::ipc
