#include "common/base64.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorn {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<std::uint8_t, 256> kDecode = MakeDecodeTable();

std::unexpected<Error> IllegalAt(std::size_t position) {
  return Fail("illegal base64 data at input byte " + std::to_string(position));
}

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

class Decoder {
 public:
  explicit Decoder(std::string_view text) : text_(text) {
    out_.resize(text.size() / 4 * 3);
  }

  Result<Bytes> Run() {
    while (true) {
      DecodeCleanGroups();
      if (pos_ == text_.size()) break;
      auto step = DecodeOneGroup();
      if (!step) return std::unexpected(step.error());
      if (*step == Step::kFinished) break;
    }
    out_.resize(written_);
    return std::move(out_);
  }

 private:
  enum class Step { kMore, kFinished };

  // The common case: whole groups of four alphabet characters, no breaks, no padding.
  void DecodeCleanGroups() {
    const auto* in = reinterpret_cast<const unsigned char*>(text_.data());
    std::uint8_t* out = out_.data();
    std::size_t pos = pos_, written = written_;
    const std::size_t size = text_.size();
    while (pos + 4 <= size) {
      std::uint32_t a = kDecode[in[pos]], b = kDecode[in[pos + 1]];
      std::uint32_t c = kDecode[in[pos + 2]], d = kDecode[in[pos + 3]];
      if ((a | b | c | d) & 0x80) break;
      std::uint32_t group = a << 18 | b << 12 | c << 6 | d;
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
  Result<Step> DecodeOneGroup() {
    std::uint32_t values[4] = {0, 0, 0, 0};
    std::size_t count = 0;
    std::size_t group_start = pos_;
    while (count < 4) {
      if (pos_ == text_.size()) {
        if (count == 0) return Step::kFinished;
        return IllegalAt(group_start);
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
      if (c != '=' || count < 2) return IllegalAt(pos_);
      ++pos_;
      if (count == 2) {
        SkipLineBreaks();
        if (pos_ == text_.size()) return IllegalAt(pos_);
        if (text_[pos_] != '=') return IllegalAt(pos_);
        ++pos_;
      }
      SkipLineBreaks();
      if (pos_ != text_.size()) return IllegalAt(pos_);
      Emit(values, count - 1);
      return Step::kFinished;
    }
    Emit(values, 3);
    return Step::kMore;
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
