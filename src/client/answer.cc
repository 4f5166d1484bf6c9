// SPDX-License-Identifier: Apache-2.0
#include "client/answer.h"

#include "ipc/protocol.h"

namespace vorn::client {
namespace {

// Where the JSON value that starts at `at` ends. The line was decoded already, so it is
// well-formed; this only steps over strings and nesting.
std::size_t ValueEnd(std::string_view line, std::size_t at) {
  // Counts the brackets opened since `at`. A string, object or array ends just past its own
  // closing mark; a number, true, false or null ends at the comma or bracket that follows it, so
  // blanks after it are still included.
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = at; i < line.size(); ++i) {
    const char c = line[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so that \" does not close the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
        // At depth 0 the string is the value itself; deeper down it is only a part of the object
        // or array being crossed.
        if (depth == 0) return i + 1;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '{':
      case '[': ++depth; break;
      case '}':
      case ']':
        if (depth == 0) return i;  // the end of the enclosing object
        if (--depth == 0) return i + 1;
        break;
      case ',':
        if (depth == 0) return i;
        break;
      default: break;
    }
  }
  return line.size();
}

std::size_t SkipBlanks(std::string_view line, std::size_t at) {
  while (at < line.size() && std::string_view(" \t\r\n").find(line[at]) != std::string_view::npos) {
    ++at;
  }
  return at;
}

// The text of the top-level member `key` of the object on `line`, as it was sent.
std::string MemberText(std::string_view line, std::string_view key) {
  std::size_t at = SkipBlanks(line, 0);
  if (at >= line.size() || line[at] != '{') return "";
  ++at;
  while (at < line.size()) {
    at = SkipBlanks(line, at);
    if (at >= line.size() || line[at] != '"') return "";
    const std::size_t name_end = ValueEnd(line, at);
    // Drops both quotes: in {"ok":true} `at` is 1 and name_end is 5, which leaves the 2 characters
    // from index 2.
    const std::string_view name = line.substr(at + 1, name_end - at - 2);
    at = SkipBlanks(line, name_end);
    if (at >= line.size() || line[at] != ':') return "";
    const std::size_t value_start = SkipBlanks(line, at + 1);
    std::size_t value_end = ValueEnd(line, value_start);
    if (name == key) {
      // Only a bare value can carry blanks here: for {"result": 5 } ValueEnd stops at the brace,
      // and "5 " is cut back to "5".
      while (value_end > value_start &&
             (line[value_end - 1] == ' ' || line[value_end - 1] == '\t')) {
        --value_end;
      }
      return std::string(line.substr(value_start, value_end - value_start));
    }
    at = SkipBlanks(line, value_end);
    // After the last member `at` rests on the closing brace, which is not a quote, so the next
    // pass returns "".
    if (at < line.size() && line[at] == ',') ++at;
  }
  return "";
}

}  // namespace

Outcome<Answer> ParseAnswer(std::string_view line) {
  // Decoding comes first because MemberText relies on a well-formed line.
  auto value = ipc::DecodeValue(line);
  if (!value) {
    return Fails(FailureKind::kBadAnswer,
                 value.error().Wrap("malformed answer from daemon").text());
  }
  const ipc::Value* ok = value->Find("ok");
  if (ok == nullptr || !ok->is_bool()) {
    return Fails(FailureKind::kBadAnswer, "malformed answer from daemon: no \"ok\" member");
  }
  Answer answer;
  answer.ok = *ok->AsBool();
  if (answer.ok) {
    answer.result_text = "null";  // as an absent result reads in JSON
    if (const ipc::Value* result = value->Find("result")) {
      answer.result = *result;
      // Taken from the line itself rather than written anew from the decoded value, so number
      // forms, spacing and member order stay as sent.
      answer.result_text = MemberText(line, "result");
    }
    return answer;
  }
  const ipc::Value* error = value->Find("error");
  if (error != nullptr) {
    if (const ipc::Value* code = error->Find("code"); code && code->is_string()) {
      answer.error_code = *code->AsString();
    }
    if (const ipc::Value* message = error->Find("message"); message && message->is_string()) {
      answer.error_message = *message->AsString();
    }
  }
  // Sorted before the fallback text is filled in, so that the kind rests on what the daemon sent.
  // Without an error code the code is empty, not "EFAIL", and the kind is kInvalidRequest.
  answer.kind = KindOfDaemonError(answer.error_code, answer.error_message);
  if (answer.error_message.empty()) answer.error_message = "the daemon reported an error";
  return answer;
}

Failure Answer::failure() const { return Failure{kind, error_message}; }

}  // namespace vorn::client
