// SPDX-License-Identifier: Apache-2.0
#include "common/base64.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorn {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::size_t kStoreSlack = 2;
// The eight-at-a-time path reads and writes words in little-endian order.
static_assert(std::endian::native == std::endian::little);

constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<std::uint8_t, 256> kDecode = MakeDecodeTable();

// The value of a character already shifted to its place in a group of four, with
// kBadGroup set for characters outside the alphabet, so that a group is decoded with
// four loads and three ORs, and checked with one test.
constexpr std::uint32_t kBadGroup = 1u << 24;
constexpr std::array<std::uint32_t, 256> MakeShiftedTable(int shift) {
  std::array<std::uint32_t, 256> table{};
  for (std::size_t i = 0; i < 256; ++i) {
    table[i] = kDecode[i] == kInvalid ? kBadGroup : std::uint32_t{kDecode[i]} << shift;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kShift18 = MakeShiftedTable(18);
constexpr std::array<std::uint32_t, 256> kShift12 = MakeShiftedTable(12);
constexpr std::array<std::uint32_t, 256> kShift6 = MakeShiftedTable(6);
constexpr std::array<std::uint32_t, 256> kShift0 = MakeShiftedTable(0);

std::unexpected<Error> IllegalAt(std::size_t position) {
  return Fail("illegal base64 data at input byte " + std::to_string(position));
}

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

class Decoder {
 public:
  explicit Decoder(std::string_view text) : text_(text) {
    out_.resize(text.size() / 4 * 3 + kStoreSlack);
  }

  Result<Bytes> Run() {
    while (true) {
      DecodeCleanGroups();
      if (pos_ == text_.size()) break;
      // A group starts here: line breaks between groups go straight back to the fast path.
      if (IsLineBreak(text_[pos_])) {
        SkipLineBreaks();
        continue;
      }
      Step step = DecodeOneGroup();
      if (step == Step::kIllegal) return IllegalAt(illegal_at_);
      if (step == Step::kFinished) break;
    }
    out_.resize(written_);
    return std::move(out_);
  }

 private:
  enum class Step { kMore, kFinished, kIllegal };

  // The common case: whole groups of four alphabet characters, no breaks, no padding.
  void DecodeCleanGroups() {
    const auto* in = reinterpret_cast<const unsigned char*>(text_.data());
    std::uint8_t* out = out_.data();
    std::size_t pos = pos_, written = written_;
    const std::size_t size = text_.size();
    // Eight characters at a time, read with one load; their six bytes are written with
    // one eight-byte store, whose two spare bytes the buffer's slack absorbs.
    while (pos + 8 <= size) {
      std::uint64_t chars;
      std::memcpy(&chars, in + pos, sizeof chars);
      std::uint32_t first = kShift18[chars & 0xFF] | kShift12[(chars >> 8) & 0xFF] |
                            kShift6[(chars >> 16) & 0xFF] | kShift0[(chars >> 24) & 0xFF];
      std::uint32_t second = kShift18[(chars >> 32) & 0xFF] | kShift12[(chars >> 40) & 0xFF] |
                             kShift6[(chars >> 48) & 0xFF] | kShift0[chars >> 56];
      if ((first | second) & kBadGroup) break;
      std::uint64_t bytes = std::uint64_t{first} << 24 | second;
      bytes = __builtin_bswap64(bytes << 16);
      std::memcpy(out + written, &bytes, sizeof bytes);
      pos += 8;
      written += 6;
    }
    while (pos + 4 <= size) {
      std::uint32_t group = kShift18[in[pos]] | kShift12[in[pos + 1]] | kShift6[in[pos + 2]] |
                            kShift0[in[pos + 3]];
      if (group & kBadGroup) break;
      out[written] = static_cast<std::uint8_t>(group >> 16);
      out[written + 1] = static_cast<std::uint8_t>(group >> 8);
      out[written + 2] = static_cast<std::uint8_t>(group);
      pos += 4;
      written += 3;
    }
    pos_ = pos;
    written_ = written;
  }

  void SkipLineBreaks() {
    while (pos_ < text_.size() && IsLineBreak(text_[pos_])) ++pos_;
  }

  // One group with every rule: line breaks skipped, padding, the end of the text.
  Step DecodeOneGroup() {
    std::uint32_t values[4] = {0, 0, 0, 0};
    std::size_t count = 0;
    std::size_t group_start = pos_;
    while (count < 4) {
      if (pos_ == text_.size()) {
        if (count == 0) return Step::kFinished;
        return Illegal(group_start);
      }
      char c = text_[pos_];
      if (IsLineBreak(c)) {
        ++pos_;
        continue;
      }
      if (count == 0) group_start = pos_;
      std::uint8_t value = kDecode[static_cast<unsigned char>(c)];
      if (value != kInvalid) {
        values[count++] = value;
        ++pos_;
        continue;
      }
      if (c != '=' || count < 2) return Illegal(pos_);
      ++pos_;
      if (count == 2) {
        SkipLineBreaks();
        if (pos_ == text_.size() || text_[pos_] != '=') return Illegal(pos_);
        ++pos_;
      }
      SkipLineBreaks();
      if (pos_ != text_.size()) return Illegal(pos_);
      Emit(values, count - 1);
      return Step::kFinished;
    }
    Emit(values, 3);
    return Step::kMore;
  }

  Step Illegal(std::size_t position) {
    illegal_at_ = position;
    return Step::kIllegal;
  }

  void Emit(const std::uint32_t (&values)[4], std::size_t bytes) {
    std::uint32_t group = values[0] << 18 | values[1] << 12 | values[2] << 6 | values[3];
    for (std::size_t i = 0; i < bytes; ++i) {
      out_[written_++] = static_cast<std::uint8_t>(group >> (16 - 8 * i));
    }
  }

  std::string_view text_;
  Bytes out_;
  std::size_t pos_ = 0;
  std::size_t written_ = 0;
  std::size_t illegal_at_ = 0;
};

}  // namespace

std::string Base64Encode(ByteView data) {
  std::string text;
  text.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t group = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 0x3F];
    text += kAlphabet[(group >> 6) & 0x3F];
    text += kAlphabet[group & 0x3F];
  }
  std::size_t rest = data.size() - i;
  if (rest > 0) {
    std::uint32_t group = data[i] << 16;
    if (rest == 2) group |= data[i + 1] << 8;
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 0x3F];
    text += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    text += '=';
  }
  return text;
}

Result<Bytes> Base64Decode(std::string_view text) { return Decoder(text).Run(); }

}  // namespace vorn
