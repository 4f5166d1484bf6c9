#include "ipc/json_reader.h"

#include <charconv>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ipc/protocol.h"
#include "ipc/utf8.h"

namespace vorn::ipc {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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
  if (out != nullptr) out->clear();
  for (;;) {
    p = SkipPlain(p, end);
    if (p == end) {
      position_ = text_.size();
      return vorn::Fail(EndOfInput());
    }
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      if (out != nullptr) out->append(run, p);
      position_ = p - begin + 1;
      return {};
    }
    if (c == '\\') {
      if (out != nullptr) out->append(run, p);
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
    const Utf8Sequence sequence =
        DecodeUtf8(reinterpret_cast<const unsigned char*>(p), static_cast<std::size_t>(end - p));
    if (sequence.length > 0) {
      p += sequence.length;
      continue;
    }
    out->append(run, p);
    AppendUtf8(*out, ReplacementCharacter);
    run = ++p;
  }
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
          const int digit = HexValue(text_[position_ + 2 + i]);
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
    const int digit = HexValue(Peek());
    if (digit < 0) return vorn::Fail(InvalidCharacter("in \\u hexadecimal character escape"));
    unit = (unit << 4) | static_cast<char32_t>(digit);
    ++position_;
  }
  return unit;
}

vorn::Result<void> JsonReader::ReadNumber(Value* out) {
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
  if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
    ++position_;
    if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++position_;
    if (AtEnd()) return vorn::Fail(EndOfInput());
    if (!IsDigit(Peek())) return vorn::Fail(InvalidCharacter("in exponent of numeric literal"));
    skip_digits();
  }
  if (out == nullptr) return {};
  const std::string_view literal = text_.substr(start, position_ - start);
  double number = 0;
  const auto [end, error] =
      std::from_chars(literal.data(), literal.data() + literal.size(), number);
  if (error == std::errc::result_out_of_range) {
    if (IsTooLarge(literal)) {
      RecordFault(vorn::Error("number " + ShortLiteral(literal) + " is out of range of a double"));
    }
    number = literal[0] == '-' ? -0.0 : 0.0;
  }
  *out = Value(number);
  return {};
}

vorn::Result<void> JsonReader::ReadLiteral(std::string_view word, Value* out, Value literal) {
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
  if (out != nullptr) *out = std::move(literal);
  return {};
}

vorn::Result<void> JsonReader::ReadMemberKey(std::string* key) {
  if (Peek() != '"') return vorn::Fail(InvalidCharacter("looking for beginning of object key string"));
  if (auto read = ReadString(key); !read) return read;
  SkipSpace();
  if (AtEnd()) return vorn::Fail(EndOfInput());
  if (Peek() != ':') return vorn::Fail(InvalidCharacter("after object key"));
  ++position_;
  return {};
}

vorn::Result<void> JsonReader::ReadValue(Value* out, std::size_t depth) {
  const bool build = out != nullptr;
  const std::size_t base_open = open_.size();
  const std::size_t base_values = values_.size();
  for (;;) {
    // A value starts here.
    SkipSpace();
    if (AtEnd()) return vorn::Fail(EndOfInput());
    const char first = Peek();
    Value* slot = build ? &values_.emplace_back() : nullptr;
    vorn::Result<void> read;
    bool opened = false;
    switch (first) {
      case '{':
      case '[': {
        if (depth + (open_.size() - base_open) + 1 > MaxNestingDepth) {
          return vorn::Fail(InvalidCharacter("exceeded max depth"));
        }
        const bool object = first == '{';
        ++position_;
        SkipSpace();
        if (AtEnd()) return vorn::Fail(EndOfInput());
        if (Peek() == (object ? '}' : ']')) {
          ++position_;
          if (build) *slot = object ? Value(Object()) : Value(Array());
          break;
        }
        if (build) values_.pop_back();
        open_.push_back({object, values_.size(), keys_.size()});
        opened = true;
        if (object) read = ReadMemberKey(build ? &keys_.emplace_back() : nullptr);
        break;
      }
      case '"':
        if (build) {
          std::string text;
          read = ReadString(&text);
          *slot = Value(std::move(text));
        } else {
          read = ReadString(nullptr);
        }
        break;
      case 't': read = ReadLiteral("true", slot, Value(true)); break;
      case 'f': read = ReadLiteral("false", slot, Value(false)); break;
      case 'n': read = ReadLiteral("null", slot, Value()); break;
      default:
        if (first == '-' || IsDigit(first)) {
          read = ReadNumber(slot);
        } else {
          return vorn::Fail(InvalidCharacter("looking for beginning of value"));
        }
    }
    if (!read) return read;
    if (opened) continue;

    // A value ended: close every container that ends after it, up to the start of
    // the next value.
    for (;;) {
      if (open_.size() == base_open) {
        if (build) {
          *out = std::move(values_.back());
          values_.resize(base_values);
        }
        return {};
      }
      SkipSpace();
      if (AtEnd()) return vorn::Fail(EndOfInput());
      const OpenContainer container = open_.back();
      const char next = Peek();
      if (next == ',') {
        ++position_;
        if (container.object) {
          SkipSpace();
          if (AtEnd()) return vorn::Fail(EndOfInput());
          if (auto key = ReadMemberKey(build ? &keys_.emplace_back() : nullptr); !key) return key;
        }
        break;
      }
      if (next != (container.object ? '}' : ']')) {
        return vorn::Fail(InvalidCharacter(container.object ? "after object key:value pair"
                                                            : "after array element"));
      }
      ++position_;
      open_.pop_back();
      if (!build) continue;
      const std::size_t count = values_.size() - container.first_value;
      Value closed;
      if (container.object) {
        Object members;
        for (std::size_t i = 0; i < count; ++i) {
          // A later member of the same name replaces the earlier one.
          members.insert_or_assign(std::move(keys_[container.first_key + i]),
                                   std::move(values_[container.first_value + i]));
        }
        keys_.resize(container.first_key);
        closed = Value(std::move(members));
      } else {
        Array elements;
        elements.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
          elements.push_back(std::move(values_[container.first_value + i]));
        }
        closed = Value(std::move(elements));
      }
      values_.resize(container.first_value);
      values_.push_back(std::move(closed));
    }
  }
}

}  // namespace vorn::ipc
