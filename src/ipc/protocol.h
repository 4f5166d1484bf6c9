// SPDX-License-Identifier: Apache-2.0
#pragma once
// The records that travel over a client connection, one JSON object per line, and the
// rules by which request lines are read and response lines are written.
//
// Threading: pure functions of their arguments; any thread.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "ipc/value.h"

namespace vorn::ipc {

// The most bytes of content a request line may hold, its terminator not counted.
inline constexpr std::size_t MaxLineBytes = 1048576;

// Arrays and objects may nest at most this deep.
inline constexpr std::size_t MaxNestingDepth = 10000;

// The default member initialisers let designated initialisers leave members out
// without warnings.
struct Request {
  std::string ID{};
  std::string Method{};
  std::optional<Object> Params{};
};

struct Error {
  std::string Code{};
  std::string Message{};
};

struct Response {
  std::string ID{};
  bool OK = false;
  std::optional<Value> Result{};
  std::optional<ipc::Error> Error{};
  // No operation of the daemon sets it, so it is never written.
  std::string Event{};
};

// Parses one request line (without its terminator). The whole line is validated before
// any field is set; on failure no part of the request is returned, and the error's text
// is the one a client is sent.
vorn::Result<Request> DecodeRequestLine(std::string_view line);

// The same, keeping of params only the members under the keys in `kept_params`: every
// other member is checked exactly as if it were built (syntax, nesting, numbers in
// range, so the line is accepted or refused with the same text) but takes no memory,
// and an array or object under a kept key is kept as an empty one of its kind. A
// request then holds little more than the strings it keeps, at most three bytes for
// each byte of the line (an invalid UTF-8 byte becomes U+FFFD), and a line of any shape
// is read in one scan.
vorn::Result<Request> DecodeRequestLine(std::string_view line,
                                        std::span<const std::string_view> kept_params);

// Parses any one JSON value, optionally surrounded by white space.
vorn::Result<Value> DecodeValue(std::string_view text);

// Compact JSON of a value, without a line feed. A number that is not finite has no JSON
// form and is written as null; TryEncodeValue refuses it instead.
std::string EncodeValue(const Value& value);
vorn::Result<std::string> TryEncodeValue(const Value& value);

// The response line, its LF included. TryEncodeResponse fails, as EncodeValue would
// write null, when a result holds a number that is not finite.
std::string EncodeResponse(const Response& response);
vorn::Result<std::string> TryEncodeResponse(const Response& response);

}  // namespace vorn::ipc
