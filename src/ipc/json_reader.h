// SPDX-License-Identifier: Apache-2.0
#pragma once
// A validating, single-pass JSON reader over one line of text, without recursion: the
// open arrays and objects live on an explicit stack, so no input can overflow the call
// stack. Values are either built, checked in full without being built (every rule
// but nothing kept: for members of params that no method reads), or only checked for
// syntax (for members nobody reads at all).
//
// Faults come in two sorts. A syntax fault stops reading at once. A value fault (a
// number outside the double range, a member of the wrong type) is recorded, the first
// one kept, and reading goes on: syntax faults anywhere on the line take precedence.
//
// Threading: one reader at a time per thread (readers of a thread share their scratch
// stacks), for one call of a decoder.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "ipc/protocol.h"
#include "ipc/value.h"

namespace vorn::ipc {

class JsonReader {
 public:
  explicit JsonReader(std::string_view text);
  ~JsonReader();
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  void SkipSpace() {
    while (position_ < text_.size() && IsSpace(text_[position_])) ++position_;
  }
  bool AtEnd() const { return position_ == text_.size(); }
  // The next byte; only when !AtEnd().
  char Peek() const { return text_[position_]; }
  void Advance() { ++position_; }

  // "invalid character 'x' <where>" for the byte at the current position, or
  // "unexpected end of JSON input" at the end.
  vorn::Error InvalidCharacter(std::string_view where) const;
  static vorn::Error EndOfInput();

  // Reads one value at the current position (white space before it allowed). `out`
  // null: only check its syntax. `depth`: the arrays and objects already open around it.
  vorn::Result<void> ReadValue(Value* out, std::size_t depth);
  // Checks one value as ReadValue would build it, value faults included (a number out
  // of the double range), and builds nothing: the cost is the scan alone.
  vorn::Result<void> CheckValue(std::size_t depth);
  // Reads an object at the current position, which holds its opening brace: for each
  // member, its key is read and `read_member(key)` reads the value, from the current
  // position past any white space, returning a vorn::Result<void>. `depth`: the arrays
  // and objects already open around the object.
  template <typename ReadMember>
  vorn::Result<void> ReadMembers(std::size_t depth, ReadMember&& read_member);
  // Reads an object at the current position, which holds its opening brace, adding
  // each member to `into` (a member of the same name is replaced). `depth`: the
  // arrays and objects already open around it.
  vorn::Result<void> ReadObjectInto(Object& into, std::size_t depth);
  // The same, building only the members whose key is one of `kept`; the others are
  // checked with CheckValue. An array or object under a kept key is checked and kept
  // empty: a reader of scalar members can tell no more of it than its kind.
  vorn::Result<void> ReadObjectInto(Object& into, std::size_t depth,
                                    std::span<const std::string_view> kept);
  // Reads a string at the current position, which holds its opening quote.
  vorn::Result<void> ReadString(std::string* out);
  // The same, as a view: into the line itself when the string needs no rewriting
  // (no escapes, valid UTF-8), else into `scratch`.
  vorn::Result<std::string_view> ReadStringView(std::string& scratch);

  // Keeps `fault` unless an earlier value fault is recorded.
  void RecordFault(vorn::Error fault);
  // Puts `phrase` in front of the recorded fault.
  void WrapFault(std::string_view phrase) {
    if (fault_) fault_ = fault_->Wrap(phrase);
  }
  const std::optional<vorn::Error>& fault() const { return fault_; }

  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

 private:
  // `out` null: only check the literal, and its range when check_ranges_ is set.
  vorn::Result<void> ReadNumber(double* out);
  vorn::Result<void> ReadLiteral(std::string_view word);
  vorn::Result<void> ReadEscape(std::string* out);
  vorn::Result<char32_t> ReadHex4();
  vorn::Result<void> ReadMemberKey(std::string* key);
  vorn::Result<void> ExpectColon();

  struct Scratch;
  static Scratch& ThreadScratch();

  std::string_view text_;
  std::size_t position_ = 0;
  std::optional<vorn::Error> fault_;
  // Set while CheckValue runs.
  bool check_ranges_ = false;
  // The stacks of ReadValue: one set per thread, so their room is reused from one
  // line to the next instead of being allocated anew.
  Scratch& scratch_;
};

template <typename ReadMember>
vorn::Result<void> JsonReader::ReadMembers(std::size_t depth, ReadMember&& read_member) {
  if (depth + 1 > MaxNestingDepth) return vorn::Fail(InvalidCharacter("exceeded max depth"));
  ++position_;  // the opening brace
  SkipSpace();
  if (AtEnd()) return vorn::Fail(EndOfInput());
  if (Peek() == '}') {
    ++position_;
    return {};
  }
  std::string scratch;
  // One result for every member: one made anew for each cost about 7% more on a line
  // of 1 MiB of small members.
  vorn::Result<void> read;
  for (;;) {
    if (Peek() != '"') {
      return vorn::Fail(InvalidCharacter("looking for beginning of object key string"));
    }
    auto key = ReadStringView(scratch);
    if (!key) return vorn::Fail(key.error());
    if (auto colon = ExpectColon(); !colon) return colon;
    SkipSpace();
    if (AtEnd()) return vorn::Fail(EndOfInput());
    read = read_member(*key);
    if (!read) return read;
    SkipSpace();
    if (AtEnd()) return vorn::Fail(EndOfInput());
    if (Peek() == '}') {
      ++position_;
      return {};
    }
    if (Peek() != ',') return vorn::Fail(InvalidCharacter("after object key:value pair"));
    ++position_;
    SkipSpace();
    if (AtEnd()) return vorn::Fail(EndOfInput());
  }
}

// The name of the JSON type of a value that starts with `first` ("object", "number").
std::string_view JsonTypeName(char first);

}  // namespace vorn::ipc
