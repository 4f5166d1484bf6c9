// SPDX-License-Identifier: Apache-2.0
#pragma once
// Errors are values. An Error carries the text a client or the log finally sees;
// each layer that passes one upward puts its own phrase in front ("flush failed: ...").

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace vorn {

// Why a cancellation context ended. Callers that must tell a cancellation apart from
// a failure (a scan stopped on a match, say) look at this, never at the text.
enum class ErrorKind { kFailure, kCanceled, kDeadlineExceeded };

class Error {
 public:
  Error() = default;
  explicit Error(std::string text, ErrorKind kind = ErrorKind::kFailure)
      : text_(std::move(text)), kind_(kind) {}

  const std::string& text() const { return text_; }
  ErrorKind kind() const { return kind_; }
  bool IsCanceled() const { return kind_ == ErrorKind::kCanceled; }
  bool IsDeadlineExceeded() const { return kind_ == ErrorKind::kDeadlineExceeded; }

  // "phrase: inner". The kind stays with the inner error, as a wrapped cause.
  Error Wrap(std::string_view phrase) const {
    std::string text(phrase);
    text += ": ";
    text += text_;
    return Error(std::move(text), kind_);
  }

  static Error Canceled() { return Error("context canceled", ErrorKind::kCanceled); }
  static Error DeadlineExceeded() {
    return Error("context deadline exceeded", ErrorKind::kDeadlineExceeded);
  }

 private:
  std::string text_;
  ErrorKind kind_ = ErrorKind::kFailure;
};

template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}
inline std::unexpected<Error> Fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

}  // namespace vorn
