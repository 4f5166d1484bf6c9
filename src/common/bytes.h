// SPDX-License-Identifier: Apache-2.0
#pragma once
// Bounds-checked reading and building of little-endian packets. Every byte from the
// radio or a socket is read through ByteReader: a read past the end fails (and keeps
// failing), it never touches memory beyond the input.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vorn {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

class ByteReader {
 public:
  explicit ByteReader(ByteView data) : data_(data) {}

  std::size_t remaining() const { return data_.size() - pos_; }
  bool empty() const { return remaining() == 0; }
  // False once any read has run past the end.
  bool ok() const { return ok_; }

  std::optional<std::uint8_t> U8() {
    if (!Has(1)) return std::nullopt;
    return data_[pos_++];
  }
  std::optional<std::uint16_t> U16() {
    if (!Has(2)) return std::nullopt;
    std::uint16_t v = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  std::optional<std::uint32_t> U32() {
    if (!Has(4)) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | data_[pos_ + static_cast<std::size_t>(i)];
    pos_ += 4;
    return v;
  }
  std::optional<ByteView> Take(std::size_t n) {
    if (!Has(n)) return std::nullopt;
    ByteView v = data_.subspan(pos_, n);
    pos_ += n;
    return v;
  }
  ByteView Rest() {
    ByteView v = data_.subspan(pos_);
    pos_ = data_.size();
    return v;
  }

 private:
  bool Has(std::size_t n) {
    if (!ok_ || remaining() < n) {
      ok_ = false;
      return false;
    }
    return true;
  }
  ByteView data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

class ByteWriter {
 public:
  ByteWriter() = default;
  // Room for `capacity` bytes up front: a packet built on the write path then costs one
  // allocation instead of one for each time the buffer would grow.
  explicit ByteWriter(std::size_t capacity) { out_.reserve(capacity); }
  // Builds in `storage`, emptied first: a buffer handed back from the packet before
  // keeps its capacity, so a packet built once a raster line costs no allocation.
  ByteWriter(std::size_t capacity, Bytes storage) : out_(std::move(storage)) {
    out_.clear();
    out_.reserve(capacity);
  }

  ByteWriter& U8(std::uint8_t v) {
    out_.push_back(v);
    return *this;
  }
  ByteWriter& U16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
  }
  ByteWriter& U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  ByteWriter& Append(ByteView v) {
    out_.insert(out_.end(), v.begin(), v.end());
    return *this;
  }
  Bytes Take() { return std::move(out_); }
  const Bytes& bytes() const { return out_; }

 private:
  Bytes out_;
};

}  // namespace vorn
