// SPDX-License-Identifier: Apache-2.0
#include "ipc/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/hex_digit.h"
#include "ipc/protocol.h"
#include "ipc/utf8.h"

namespace vorn::ipc {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }


// A byte as an error text shows it, in single quotes, always printable and on one line.
std::string QuoteChar(unsigned char c) {
  switch (c) {
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    case '\a': return "'\\a'";
    case '\b': return "'\\b'";
    case '\f': return "'\\f'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\v': return "'\\v'";
    default: break;
  }
  if (c >= 0x20 && c < 0x7F) return std::string{'\'', static_cast<char>(c), '\''};
  constexpr char hex[] = "0123456789abcdef";
  return std::string{'\'', '\\', 'x', hex[c >> 4], hex[c & 0xF], '\''};
}

// The first byte at or after `p` that ends a run of plain string bytes: a quote, a
// backslash, a control character, or a byte of a multi-byte UTF-8 sequence.
const char* SkipPlain(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed comparison: bytes of 0x80 and above count as negative, so one test
    // finds both control characters and non-ASCII bytes.
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_cmplt_epi8(bytes, space));
    if (const int mask = _mm_movemask_epi8(special)) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
  }
  return end;
}

// The most bytes a string literal starting at `p` (after its quote) decodes to, counted
// fast so that the decoded text is allocated once: escapes only shrink, and a byte of
// 0x80 or above at most triples (an invalid one becomes U+FFFD). Counts up to the first
// quote without a backslash before it, or to `end`.
std::size_t DecodedSizeBound(const char* p, const char* end) {
  const char* const start = p;
  std::size_t high_bytes = 0;
  for (;;) {
    const char* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
    if (quote == nullptr) quote = end;
    for (; p < quote; ++p) high_bytes += static_cast<unsigned char>(*p) >> 7;
    if (quote == end) break;
    std::size_t backslashes = 0;
    while (quote - backslashes > start && quote[-1 - static_cast<std::ptrdiff_t>(backslashes)] == '\\') {
      ++backslashes;
    }
    if (backslashes % 2 == 0) break;
    p = quote + 1;
  }
  return static_cast<std::size_t>(p - start) + 2 * high_bytes;
}

// Whether a well-formed numeric literal that does not fit a double is too large
// (rather than too close to zero, which reads as zero).
bool IsTooLarge(std::string_view literal) {
  std::size_t i = literal[0] == '-' ? 1 : 0;
  const std::size_t integer_start = i;
  while (i < literal.size() && IsDigit(literal[i])) ++i;
  // Decimal exponent of the first significant digit, before the exponent part.
  std::int64_t magnitude;
  if (i - integer_start > 1 || literal[integer_start] != '0') {
    magnitude = static_cast<std::int64_t>(i - integer_start) - 1;
  } else {
    magnitude = 0;
    if (i < literal.size() && literal[i] == '.') {
      ++i;
      std::int64_t zeros = 0;
      while (i < literal.size() && literal[i] == '0') ++i, ++zeros;
      if (i == literal.size() || !IsDigit(literal[i])) return false;  // the value is zero
      magnitude = -zeros - 1;
    }
  }
  while (i < literal.size() && literal[i] != 'e' && literal[i] != 'E') ++i;
  std::int64_t exponent = 0;
  if (i < literal.size()) {
    ++i;
    const bool negative = literal[i] == '-';
    if (literal[i] == '-' || literal[i] == '+') ++i;
    constexpr std::int64_t saturation = std::int64_t{1} << 40;
    for (; i < literal.size(); ++i) {
      exponent = std::min(saturation, exponent * 10 + (literal[i] - '0'));
    }
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent >= 0;
}

std::string ShortLiteral(std::string_view literal) {
  constexpr std::size_t shown = 32;
  if (literal.size() <= shown) return std::string(literal);
  return std::string(literal.substr(0, shown)) + "...";
}

}  // namespace

std::string_view JsonTypeName(char first) {
  switch (first) {
    case '{': return "object";
    case '[': return "array";
    case '"': return "string";
    case 't':
    case 'f': return "boolean";
    case 'n': return "null";
    default: return "number";
  }
}

struct JsonReader::Scratch {
  struct OpenContainer {
    bool object;
    std::size_t first_value;  // its members' values and keys on the stacks below
    std::size_t first_key;
  };
  std::vector<OpenContainer> open;
  std::vector<Value> values;
  std::vector<std::string> keys;
};

JsonReader::Scratch& JsonReader::ThreadScratch() {
  thread_local Scratch scratch;
  return scratch;
}

JsonReader::JsonReader(std::string_view text) : text_(text), scratch_(ThreadScratch()) {}

JsonReader::~JsonReader() {
  // Nothing of this line stays behind, and the room a deep line took is given back.
  constexpr std::size_t kKeptRoom = 256;
  scratch_.values.clear();
  scratch_.keys.clear();
  scratch_.open.clear();
  if (scratch_.values.capacity() > kKeptRoom) std::vector<Value>().swap(scratch_.values);
  if (scratch_.keys.capacity() > kKeptRoom) std::vector<std::string>().swap(scratch_.keys);
  if (scratch_.open.capacity() > kKeptRoom) scratch_.open.shrink_to_fit();
}

vorn::Error JsonReader::EndOfInput() { return vorn::Error("unexpected end of JSON input"); }

vorn::Error JsonReader::InvalidCharacter(std::string_view where) const {
  if (AtEnd()) return EndOfInput();
  std::string text = "invalid character ";
  text += QuoteChar(static_cast<unsigned char>(text_[position_]));
  text += ' ';
  text += where;
  return vorn::Error(std::move(text));
}

void JsonReader::RecordFault(vorn::Error fault) {
  if (!fault_) fault_ = std::move(fault);
}

vorn::Result<void> JsonReader::ReadString(std::string* out) {
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  const char* p = begin + position_ + 1;
  const char* run = p;  // first byte not yet copied to `out`
  if (out != nullptr) {
    out->clear();
    out->reserve(DecodedSizeBound(p, end));
  }
  for (;;) {
    p = SkipPlain(p, end);
    if (p == end) {
      position_ = text_.size();
      return vorn::Fail(EndOfInput());
    }
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      if (out != nullptr) out->append(run, static_cast<std::size_t>(p - run));
      position_ = p - begin + 1;
      return {};
    }
    if (c == '\\') {
      if (out != nullptr && p != run) out->append(run, static_cast<std::size_t>(p - run));
      // The common \uXXXX outside the surrogates, here; every other escape, and every
      // fault, through ReadEscape.
      if (end - p >= 6 && p[1] == 'u') {
        const int digits[] = {HexDigitValue(p[2]), HexDigitValue(p[3]), HexDigitValue(p[4]), HexDigitValue(p[5])};
        if ((digits[0] | digits[1] | digits[2] | digits[3]) >= 0) {
          const auto code_point = static_cast<char32_t>(digits[0] << 12 | digits[1] << 8 |
                                                        digits[2] << 4 | digits[3]);
          if (code_point < 0xD800 || code_point >= 0xE000) {
            if (out != nullptr) AppendUtf8(*out, code_point);
            p = run = p + 6;
            continue;
          }
        }
      }
      position_ = p - begin;
      if (auto escape = ReadEscape(out); !escape) return escape;
      p = run = begin + position_;
      continue;
    }
    if (c < 0x20) {
      position_ = p - begin;
      return vorn::Fail(InvalidCharacter("in string literal"));
    }
    if (out == nullptr) {
      ++p;
      continue;
    }
    // The whole run of bytes of 0x80 and above at once: each valid sequence stays as it
    // is, each byte that starts none becomes U+FFFD.
    constexpr char kReplacement[] = "\xef\xbf\xbd";
    while (p < end && static_cast<unsigned char>(*p) >= 0x80) {
      const Utf8Sequence sequence = DecodeUtf8(reinterpret_cast<const unsigned char*>(p),
                                               static_cast<std::size_t>(end - p));
      if (sequence.length > 0) {
        p += sequence.length;
        continue;
      }
      if (p != run) out->append(run, static_cast<std::size_t>(p - run));
      out->append(kReplacement, sizeof kReplacement - 1);
      run = ++p;
    }
  }
}

vorn::Result<std::string_view> JsonReader::ReadStringView(std::string& scratch) {
  const char* const begin = text_.data();
  const char* const first = begin + position_ + 1;
  const char* const stop = SkipPlain(first, begin + text_.size());
  if (stop != begin + text_.size() && *stop == '"') {
    position_ = stop - begin + 1;
    return std::string_view(first, static_cast<std::size_t>(stop - first));
  }
  if (auto read = ReadString(&scratch); !read) return vorn::Fail(read.error());
  return std::string_view(scratch);
}

vorn::Result<void> JsonReader::ReadEscape(std::string* out) {
  ++position_;  // the backslash
  if (AtEnd()) return vorn::Fail(EndOfInput());
  char plain;
  switch (Peek()) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': {
      ++position_;
      auto unit = ReadHex4();
      if (!unit) return vorn::Fail(unit.error());
      char32_t code_point = *unit;
      if (code_point >= 0xD800 && code_point < 0xE000) {
        // A high surrogate pairs with a low one escaped right after it; anything else
        // is an unpaired surrogate and reads as U+FFFD, and what follows is read anew.
        char32_t low = 0;
        bool paired = code_point < 0xDC00 && position_ + 6 <= text_.size() &&
                      text_[position_] == '\\' && text_[position_ + 1] == 'u';
        for (std::size_t i = 0; paired && i < 4; ++i) {
          const int digit = HexDigitValue(text_[position_ + 2 + i]);
          paired = digit >= 0;
          low = (low << 4) | static_cast<char32_t>(digit);
        }
        if (paired && low >= 0xDC00 && low < 0xE000) {
          position_ += 6;
          code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
        } else {
          code_point = ReplacementCharacter;
        }
      }
      if (out != nullptr) AppendUtf8(*out, code_point);
      return {};
    }
    default:
      return vorn::Fail(InvalidCharacter("in string escape code"));
  }
  ++position_;
  if (out != nullptr) out->push_back(plain);
  return {};
}

vorn::Result<char32_t> JsonReader::ReadHex4() {
  char32_t unit = 0;
  for (int i = 0; i < 4; ++i) {
    if (AtEnd()) return vorn::Fail(EndOfInput());
    const int digit = HexDigitValue(Peek());
    if (digit < 0) return vorn::Fail(InvalidCharacter("in \\u hexadecimal character escape"));
    unit = (unit << 4) | static_cast<char32_t>(digit);
    ++position_;
  }
  return unit;
}

vorn::Result<void> JsonReader::ReadNumber(double* out) {
  const std::size_t start = position_;
  auto skip_digits = [this] {
    while (!AtEnd() && IsDigit(Peek())) ++position_;
  };
  if (Peek() == '-') {
    ++position_;
    if (AtEnd()) return vorn::Fail(EndOfInput());
    if (!IsDigit(Peek())) return vorn::Fail(InvalidCharacter("in numeric literal"));
  }
  if (Peek() == '0') {
    ++position_;
  } else {
    skip_digits();
  }
  if (!AtEnd() && Peek() == '.') {
    ++position_;
    if (AtEnd()) return vorn::Fail(EndOfInput());
    if (!IsDigit(Peek())) {
      return vorn::Fail(InvalidCharacter("after decimal point in numeric literal"));
    }
    skip_digits();
  }
  const bool has_exponent = !AtEnd() && (Peek() == 'e' || Peek() == 'E');
  if (has_exponent) {
    ++position_;
    if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++position_;
    if (AtEnd()) return vorn::Fail(EndOfInput());
    if (!IsDigit(Peek())) return vorn::Fail(InvalidCharacter("in exponent of numeric literal"));
    skip_digits();
  }
  if (out == nullptr && !check_ranges_) return {};
  const std::string_view literal = text_.substr(start, position_ - start);
  // Without an exponent, fewer digits than the largest double has (309) always fit.
  constexpr std::size_t kDigitsThatAlwaysFit = 308;
  if (out == nullptr && !has_exponent && literal.size() <= kDigitsThatAlwaysFit) return {};
  double number = 0;
  const auto [end, error] =
      std::from_chars(literal.data(), literal.data() + literal.size(), number);
  if (error == std::errc::result_out_of_range) {
    if (IsTooLarge(literal)) {
      RecordFault(vorn::Error("number " + ShortLiteral(literal) + " is out of range of a double"));
    }
    number = literal[0] == '-' ? -0.0 : 0.0;
  }
  if (out != nullptr) *out = number;
  return {};
}

vorn::Result<void> JsonReader::ReadLiteral(std::string_view word) {
  for (std::size_t i = 1; i < word.size(); ++i) {
    ++position_;
    if (AtEnd()) return vorn::Fail(EndOfInput());
    if (Peek() != word[i]) {
      std::string where = "in literal ";
      where += word;
      where += " (expecting ";
      where += QuoteChar(static_cast<unsigned char>(word[i]));
      where += ')';
      return vorn::Fail(InvalidCharacter(where));
    }
  }
  ++position_;
  return {};
}

vorn::Result<void> JsonReader::ReadMemberKey(std::string* key) {
  if (Peek() != '"') return vorn::Fail(InvalidCharacter("looking for beginning of object key string"));
  if (auto read = ReadString(key); !read) return read;
  return ExpectColon();
}

vorn::Result<void> JsonReader::ExpectColon() {
  SkipSpace();
  if (AtEnd()) return vorn::Fail(EndOfInput());
  if (Peek() != ':') return vorn::Fail(InvalidCharacter("after object key"));
  ++position_;
  return {};
}

vorn::Result<void> JsonReader::ReadObjectInto(Object& into, std::size_t depth) {
  return ReadMembers(depth, [&](std::string_view key) {
    // Read straight into the member's place; a later member of the same name
    // replaces the earlier one.
    Value& member = into.try_emplace(std::string(key)).first->second;
    return ReadValue(&member, depth + 1);
  });
}

vorn::Result<void> JsonReader::CheckValue(std::size_t depth) {
  check_ranges_ = true;
  vorn::Result<void> read = ReadValue(nullptr, depth);
  check_ranges_ = false;
  return read;
}

vorn::Result<void> JsonReader::ReadObjectInto(Object& into, std::size_t depth,
                                              std::span<const std::string_view> kept) {
  return ReadMembers(depth, [&](std::string_view key) {
    if (std::find(kept.begin(), kept.end(), key) == kept.end()) return CheckValue(depth + 1);
    Value& member = into.try_emplace(std::string(key)).first->second;
    const char first = Peek();
    if (first != '[' && first != '{') return ReadValue(&member, depth + 1);
    vorn::Result<void> read = CheckValue(depth + 1);
    member = first == '[' ? Value(Array()) : Value(Object());
    return read;
  });
}

vorn::Result<void> JsonReader::ReadValue(Value* out, std::size_t depth) {
  const bool build = out != nullptr;
  // A scalar needs no stack.
  SkipSpace();
  if (build && !AtEnd()) {
    switch (Peek()) {
      case '"': {
        std::string scratch;
        auto text = ReadStringView(scratch);
        if (!text) return vorn::Fail(text.error());
        *out = text->data() == scratch.data() ? Value(std::move(scratch)) : Value(*text);
        return {};
      }
      case '-': case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        double number = 0;
        if (auto read = ReadNumber(&number); !read) return read;
        *out = Value(number);
        return {};
      }
      default:
        break;
    }
  }
  std::vector<Scratch::OpenContainer>& open = scratch_.open;
  std::vector<Value>& values = scratch_.values;
  std::vector<std::string>& keys = scratch_.keys;
  const std::size_t base_open = open.size();
  const std::size_t base_values = values.size();
  for (;;) {
    // A value starts here.
    SkipSpace();
    if (AtEnd()) return vorn::Fail(EndOfInput());
    const char first = Peek();
    vorn::Result<void> read;
    bool opened = false;
    switch (first) {
      case '{':
      case '[': {
        if (depth + (open.size() - base_open) + 1 > MaxNestingDepth) {
          return vorn::Fail(InvalidCharacter("exceeded max depth"));
        }
        const bool object = first == '{';
        ++position_;
        SkipSpace();
        if (AtEnd()) return vorn::Fail(EndOfInput());
        if (Peek() == (object ? '}' : ']')) {
          ++position_;
          if (build) values.push_back(object ? Value(Object()) : Value(Array()));
          break;
        }
        open.push_back({object, values.size(), keys.size()});
        opened = true;
        if (object) read = ReadMemberKey(build ? &keys.emplace_back() : nullptr);
        break;
      }
      case '"':
        if (build) {
          std::string text;
          read = ReadString(&text);
          values.emplace_back(std::move(text));
        } else {
          read = ReadString(nullptr);
        }
        break;
      case 't':
        read = ReadLiteral("true");
        if (build) values.emplace_back(true);
        break;
      case 'f':
        read = ReadLiteral("false");
        if (build) values.emplace_back(false);
        break;
      case 'n':
        read = ReadLiteral("null");
        if (build) values.emplace_back();
        break;
      default:
        if (first != '-' && !IsDigit(first)) {
          return vorn::Fail(InvalidCharacter("looking for beginning of value"));
        }
        if (build) {
          double number = 0;
          read = ReadNumber(&number);
          values.emplace_back(number);
        } else {
          read = ReadNumber(nullptr);
        }
    }
    if (!read) return read;
    if (opened) continue;

    // A value ended: close every container that ends after it, up to the start of
    // the next value.
    for (;;) {
      if (open.size() == base_open) {
        if (build) {
          *out = std::move(values.back());
          values.resize(base_values);
        }
        return {};
      }
      SkipSpace();
      if (AtEnd()) return vorn::Fail(EndOfInput());
      const Scratch::OpenContainer container = open.back();
      const char next = Peek();
      if (next == ',') {
        ++position_;
        if (container.object) {
          SkipSpace();
          if (AtEnd()) return vorn::Fail(EndOfInput());
          if (auto key = ReadMemberKey(build ? &keys.emplace_back() : nullptr); !key) return key;
        } else if (!build) {
          // A number that is only checked ends at once: stay in this loop for the next
          // element rather than go round the whole one, which halves the time of a
          // long array of numbers.
          SkipSpace();
          if (!AtEnd() && (IsDigit(Peek()) || Peek() == '-')) {
            if (auto number = ReadNumber(nullptr); !number) return number;
            continue;
          }
        }
        break;
      }
      if (next != (container.object ? '}' : ']')) {
        return vorn::Fail(InvalidCharacter(container.object ? "after object key:value pair"
                                                            : "after array element"));
      }
      ++position_;
      open.pop_back();
      if (!build) continue;
      const std::size_t count = values.size() - container.first_value;
      Value closed;
      if (container.object) {
        Object members;
        for (std::size_t i = 0; i < count; ++i) {
          // A later member of the same name replaces the earlier one.
          members.insert_or_assign(std::move(keys[container.first_key + i]),
                                   std::move(values[container.first_value + i]));
        }
        keys.resize(container.first_key);
        closed = Value(std::move(members));
      } else {
        Array elements;
        elements.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
          elements.push_back(std::move(values[container.first_value + i]));
        }
        closed = Value(std::move(elements));
      }
      values.resize(container.first_value);
      values.push_back(std::move(closed));
    }
  }
}

}  // namespace vorn::ipc
