// SPDX-License-Identifier: Apache-2.0
// The writing rules of response lines: compact JSON, record members in field order,
// object members in ascending byte order of their keys, and an escaping that keeps
// the output safe inside HTML and JavaScript and valid UTF-8 whatever the input.

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "ipc/protocol.h"
#include "ipc/utf8.h"

namespace vorn::ipc {
namespace {

// Writes a Value or a Response as JSON text by appending to one string. EncodeResponseLine writes
// the outer members itself and leaves the result to AppendValue, which walks nested containers and
// passes keys and strings to AppendQuoted. The public functions differ in the `strict` flag: the
// Try forms fail on a number that is not finite, the others write null for it. After a failure the
// partial text is dropped and the caller gets only the error.
constexpr char kHexDigits[] = "0123456789abcdef";

// True for the bytes that can be copied as they are.
constexpr bool IsPlain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// Copies in runs: the bytes from `run` up to `i` need no change but are not yet written. Each
// escape first writes that run, then its replacement, and moves `run` past the bytes replaced.
void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t run = 0;  // first byte not yet written
  std::size_t i = 0;
  while (i < size) {
    const unsigned char c = bytes[i];
    if (IsPlain(c)) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const Utf8Sequence sequence = DecodeUtf8(bytes + i, size - i);
      // U+2028 and U+2029 are valid in JSON but are line terminators to JavaScript, so they leave
      // the run and are escaped below.
      if (sequence.length > 0 && sequence.code_point != 0x2028 && sequence.code_point != 0x2029) {
        i += sequence.length;
        continue;
      }
      out.append(text.data() + run, i - run);
      if (sequence.length == 0) {
        out.append("\\ufffd");
        // Only one byte is given up, and decoding starts again at the next, so a valid sequence
        // right after a bad byte survives. Several bad bytes in a row give one replacement each.
        i += 1;
      } else {
        out.append(sequence.code_point == 0x2028 ? "\\u2028" : "\\u2029");
        i += sequence.length;
      }
      run = i;
      continue;
    }
    out.append(text.data() + run, i - run);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        out.append("\\u00");
        out.push_back(kHexDigits[c >> 4]);
        out.push_back(kHexDigits[c & 0xF]);
    }
    ++i;
    run = i;
  }
  // Writes what follows the last escape, or the whole text when there was none.
  out.append(text.data() + run, size - run);
  out.push_back('"');
}

// The shortest text that reads back as the same double: plain decimals between 1e-6
// and 1e21, exponent form outside, with the exponent's leading zero dropped ("1e-7").
void AppendDouble(std::string& out, double number) {
  // Room enough for both forms: fixed is used only below 1e21, so it has at most 21 digits before
  // the point, and small values stop at 1e-6.
  char text[64];
  const double magnitude = std::fabs(number);
  // Zero is kept out of the exponent form, which would write it as 0e+00.
  const bool exponent_form = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  auto [end, error] = std::to_chars(
      text, text + sizeof text, number,
      exponent_form ? std::chars_format::scientific : std::chars_format::fixed);
  std::size_t length = end - text;
  // to_chars gives an exponent at least two digits, so 1e-07 becomes 1e-7 here, while 1e-10 has no
  // zero to drop. Positive exponents start at 21 and need no such step.
  if (exponent_form && length >= 4 && text[length - 4] == 'e' && text[length - 3] == '-' &&
      text[length - 2] == '0') {
    text[length - 2] = text[length - 1];
    --length;
  }
  out.append(text, length);
}

void AppendInteger(std::string& out, std::int64_t integer) {
  // The longest value, the lowest 64-bit integer, takes 20 characters with its sign.
  char text[24];
  auto [end, error] = std::to_chars(text, text + sizeof text, integer);
  out.append(text, end);
}

// Expects a number that is not finite; a finite one would be named as an infinity.
std::string NonFiniteText(double number) {
  if (std::isnan(number)) return "NaN";
  return number > 0 ? "+Inf" : "-Inf";
}

// Appends `value` without recursing, so any depth is safe. With `strict`, a number
// that is not finite fails the encoding; otherwise it is written as null.
vorn::Result<void> AppendValue(std::string& out, const Value& value, bool strict) {
  // A container whose closing bracket is still to come. Exactly one of the three pointers is set
  // and tells its kind; `index` serves arrays and records, `member` serves objects. The frames
  // point into the value being written, which must not change meanwhile.
  struct Frame {
    const Array* array = nullptr;
    std::size_t index = 0;
    const Object* object = nullptr;
    Object::const_iterator member;
    const Record* record = nullptr;
  };
  std::vector<Frame> open;

  // Writes a scalar whole, but of a container only the opening bracket, and pushes a frame from
  // which the loop below writes the rest.
  auto append_one = [&](const Value& item) -> vorn::Result<void> {
    switch (item.kind()) {
      case Value::Kind::kNull:
        out.append("null");
        break;
      case Value::Kind::kBool:
        out.append(*item.AsBool() ? "true" : "false");
        break;
      case Value::Kind::kInteger:
        AppendInteger(out, *item.AsInteger());
        break;
      case Value::Kind::kNumber: {
        const double number = *item.AsNumber();
        if (std::isfinite(number)) {
          AppendDouble(out, number);
        } else if (strict) {
          return vorn::Fail("unsupported value: " + NonFiniteText(number));
        } else {
          out.append("null");
        }
        break;
      }
      case Value::Kind::kString:
        AppendQuoted(out, *item.AsString());
        break;
      case Value::Kind::kArray:
        out.push_back('[');
        open.emplace_back();
        open.back().array = item.AsArray();
        break;
      case Value::Kind::kObject:
        out.push_back('{');
        open.emplace_back();
        open.back().object = item.AsObject();
        open.back().member = item.AsObject()->begin();
        break;
      case Value::Kind::kRecord:
        out.push_back('{');
        open.emplace_back();
        open.back().record = item.AsRecord();
        break;
    }
    return {};
  };

  if (auto appended = append_one(value); !appended) return appended;
  while (!open.empty()) {
    // Pushing a frame can move the vector's storage and leave this reference dangling. So each
    // branch advances its position before append_one is called, and `frame` is not used after that
    // call.
    Frame& frame = open.back();
    const Value* next = nullptr;
    if (frame.array != nullptr) {
      // The end is tested before the comma is written, so an empty array gives [] and no comma
      // trails. For [1,[]] the loop writes 1, then a comma and the inner bracket, then closes the
      // inner frame and the outer one.
      if (frame.index == frame.array->size()) {
        out.push_back(']');
        open.pop_back();
        continue;
      }
      if (frame.index > 0) out.push_back(',');
      next = &(*frame.array)[frame.index++];
    } else if (frame.record != nullptr) {
      if (frame.index == frame.record->members.size()) {
        out.push_back('}');
        open.pop_back();
        continue;
      }
      if (frame.index > 0) out.push_back(',');
      const auto& [key, member] = frame.record->members[frame.index++];
      AppendQuoted(out, key);
      out.push_back(':');
      next = &member;
    } else {
      if (frame.member == frame.object->end()) {
        out.push_back('}');
        open.pop_back();
        continue;
      }
      if (frame.member != frame.object->begin()) out.push_back(',');
      AppendQuoted(out, frame.member->first);
      out.push_back(':');
      next = &frame.member->second;
      ++frame.member;
    }
    if (auto appended = append_one(*next); !appended) return appended;
  }
  return {};
}

// "ok" is written every time, so the id can end with a comma and each later member can begin with
// one. Result, error and event depend only on whether they are set, not on `OK`.
vorn::Result<std::string> EncodeResponseLine(const Response& response, bool strict) {
  std::string line;
  line.push_back('{');
  if (!response.ID.empty()) {
    line.append("\"id\":");
    AppendQuoted(line, response.ID);
    line.push_back(',');
  }
  line.append(response.OK ? "\"ok\":true" : "\"ok\":false");
  if (response.Result) {
    line.append(",\"result\":");
    if (auto appended = AppendValue(line, *response.Result, strict); !appended) {
      return vorn::Fail(appended.error());
    }
  }
  if (response.Error) {
    line.append(",\"error\":{\"code\":");
    AppendQuoted(line, response.Error->Code);
    line.append(",\"message\":");
    AppendQuoted(line, response.Error->Message);
    line.push_back('}');
  }
  if (!response.Event.empty()) {
    line.append(",\"event\":");
    AppendQuoted(line, response.Event);
  }
  // This is the only raw newline in the text, since AppendQuoted escapes those inside strings and
  // keys; a reader can split on it.
  line.append("}\n");
  return line;
}

}  // namespace

// The outcome can be ignored because AppendValue fails only when `strict` is set.
std::string EncodeValue(const Value& value) {
  std::string out;
  (void)AppendValue(out, value, false);
  return out;
}

vorn::Result<std::string> TryEncodeValue(const Value& value) {
  std::string out;
  if (auto appended = AppendValue(out, value, true); !appended) {
    return vorn::Fail(appended.error());
  }
  return out;
}

std::string EncodeResponse(const Response& response) {
  // Dereferenced unchecked: without `strict` no path in EncodeResponseLine fails.
  return *EncodeResponseLine(response, false);
}

vorn::Result<std::string> TryEncodeResponse(const Response& response) {
  return EncodeResponseLine(response, true);
}

}  // namespace vorn::ipc
