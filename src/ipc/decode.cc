// SPDX-License-Identifier: Apache-2.0
// Reading request lines: the whole line is checked as JSON in one pass, members are
// matched to the fields of a Request, and the request reaches the caller only when the
// line held no fault at all.

#include <span>
#include <utility>

#include "ipc/json_reader.h"
#include "ipc/key_match.h"
#include "ipc/protocol.h"

namespace vorn::ipc {
namespace {

// Turns a line into a Request, or a text into a Value, with one JsonReader for each call.
// DecodeLine drives the request path: ReadRequestObject sends each member to the reader for its
// field, and ExpectEnd checks that nothing but space follows. Errors come in two kinds: a syntax
// error is returned at once, while a fault, such as a wrong type, is recorded in the reader and
// reading goes on. The recorded fault is looked at last, so a syntax error anywhere in the line
// wins over a fault found before it.
enum class Field { kNone, kID, kMethod, kParams };

// The exact spellings come first, so the usual keys never reach the folding comparison. Two
// spellings of one name give the same field, and the later member then acts on what the earlier
// one left.
Field MatchField(std::string_view key) {
  if (key == "id") return Field::kID;
  if (key == "method") return Field::kMethod;
  if (key == "params") return Field::kParams;
  if (EqualFoldToAsciiField(key, "id")) return Field::kID;
  if (EqualFoldToAsciiField(key, "method")) return Field::kMethod;
  if (EqualFoldToAsciiField(key, "params")) return Field::kParams;
  return Field::kNone;
}

// The value's first byte is enough to name its type: a method of 5 gives "cannot unmarshal number
// into field method of type string".
vorn::Error WrongType(char first, std::string_view field, std::string_view type) {
  std::string text = "cannot unmarshal ";
  text += JsonTypeName(first);
  text += " into field ";
  text += field;
  text += " of type ";
  text += type;
  return vorn::Error(std::move(text));
}

// A string member: a string replaces the field, null leaves it as it was.
vorn::Result<void> ReadStringField(JsonReader& reader, std::string_view name, std::string& field) {
  const char first = reader.Peek();
  if (first == '"') {
    std::string scratch;
    auto text = reader.ReadStringView(scratch);
    if (!text) return vorn::Fail(text.error());
    // The view points into the line or into `scratch`, so the text is copied before either goes
    // away.
    field.assign(*text);
    return {};
  }
  // The value is read to its end without being built, so that broken syntax inside it is reported
  // ahead of its wrong type. Depth 1 counts the request object around it.
  if (auto checked = reader.ReadValue(nullptr, 1); !checked) return checked;
  if (first != 'n') reader.RecordFault(WrongType(first, name, "string"));
  return {};
}

// The params member: an object is merged into the one held, null makes it absent.
// `kept` null: every member is built.
vorn::Result<void> ReadParams(JsonReader& reader, std::optional<Object>& params,
                              const std::span<const std::string_view>* kept) {
  const char first = reader.Peek();
  if (first != '{') {
    if (auto checked = reader.ReadValue(nullptr, 1); !checked) return checked;
    if (first == 'n') {
      params.reset();
    } else {
      reader.RecordFault(WrongType(first, "params", "object"));
    }
    return {};
  }
  // A repeated params member adds to the object already held, while one that follows a null starts
  // afresh.
  if (!params) params.emplace();
  // The reader keeps only its first fault. One recorded before params was reached must not be
  // labelled as coming from it.
  const bool had_fault = reader.fault().has_value();
  auto read = kept == nullptr ? reader.ReadObjectInto(*params, 1)
                              : reader.ReadObjectInto(*params, 1, *kept);
  if (!read) return read;
  if (!had_fault) reader.WrapFault("field params");
  return {};
}

vorn::Result<void> ReadRequestObject(JsonReader& reader, Request& request,
                                     const std::span<const std::string_view>* kept) {
  return reader.ReadMembers(0, [&](std::string_view key) -> vorn::Result<void> {
    switch (MatchField(key)) {
      case Field::kID: return ReadStringField(reader, "id", request.ID);
      case Field::kMethod: return ReadStringField(reader, "method", request.Method);
      case Field::kParams: return ReadParams(reader, request.Params, kept);
      case Field::kNone: break;
    }
    // An unknown member is checked for syntax and dropped.
    return reader.ReadValue(nullptr, 1);
  });
}

vorn::Result<void> ExpectEnd(JsonReader& reader) {
  reader.SkipSpace();
  if (!reader.AtEnd()) return vorn::Fail(reader.InvalidCharacter("after top-level value"));
  return {};
}

vorn::Result<Request> DecodeLine(std::string_view line,
                                 const std::span<const std::string_view>* kept) {
  JsonReader reader(line);
  reader.SkipSpace();
  if (reader.AtEnd()) return vorn::Fail(JsonReader::EndOfInput());
  Request request;
  const char first = reader.Peek();
  if (first == '{') {
    if (auto read = ReadRequestObject(reader, request, kept); !read) {
      return vorn::Fail(read.error());
    }
  } else {
    // Read before its type is judged: "[1," fails as unexpected end of input, "[1]" as an array
    // where an object belongs.
    if (auto read = reader.ReadValue(nullptr, 0); !read) return vorn::Fail(read.error());
    // A top-level null is an empty request.
    if (first != 'n') {
      reader.RecordFault(vorn::Error("cannot unmarshal " + std::string(JsonTypeName(first)) +
                                     " into request of type object"));
    }
  }
  if (auto end = ExpectEnd(reader); !end) return vorn::Fail(end.error());
  if (reader.fault()) return vorn::Fail(*reader.fault());
  return request;
}

}  // namespace

vorn::Result<Request> DecodeRequestLine(std::string_view line) { return DecodeLine(line, nullptr); }

// Members of params not named in `kept_params` are checked but not stored, and a named one that is
// an array or object is stored empty. An empty span keeps none, unlike the null pointer of the
// other overload, which builds all.
vorn::Result<Request> DecodeRequestLine(std::string_view line,
                                        std::span<const std::string_view> kept_params) {
  return DecodeLine(line, &kept_params);
}

vorn::Result<Value> DecodeValue(std::string_view text) {
  JsonReader reader(text);
  Value value;
  if (auto read = reader.ReadValue(&value, 0); !read) return vorn::Fail(read.error());
  if (auto end = ExpectEnd(reader); !end) return vorn::Fail(end.error());
  // A number too large for a double, such as 1e999, is stored as zero with a fault recorded; this
  // check keeps that zero from the caller.
  if (reader.fault()) return vorn::Fail(*reader.fault());
  return value;
}

}  // namespace vorn::ipc
