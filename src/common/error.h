// SPDX-License-Identifier: Apache-2.0
#pragma once
// Errors are values. An Error carries the text a client or the log finally sees;
// each layer that passes one upward puts its own phrase in front ("flush failed: ...").
// Beside the text it may carry its cause, where the code that made it knows one (the
// printer was not found, the link was lost): a caller that acts on the cause reads
// it here, never in the text. Wrapping keeps both the kind and the cause of the inner
// error, and the text is the same whatever the cause.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace vorn {

// Why a cancellation context ended. Callers that must tell a cancellation apart from
// a failure (a scan stopped on a match, say) look at this, never at the text.
enum class ErrorKind { kFailure, kCanceled, kDeadlineExceeded };

// What went wrong, as far as the code that failed knows; the daemon's answers say it
// with the phrases of common/failure_phrases.h.
enum class Cause {
  kUnknown,
  kInvalidRequest,  // the request itself is wrong; no retry changes that
  kRefused,         // the daemon turned the request away for now ("daemon busy")
  kPrinterAbsent,   // no printer answered the scan
  kLinkLost,        // the link to the printer went down
  kNotConfirmed,    // the raster went out, but the printer did not report it printed
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string text, ErrorKind kind = ErrorKind::kFailure)
      : text_(std::move(text)), kind_(kind) {}
  Error(std::string text, Cause cause) : text_(std::move(text)), cause_(cause) {}

  const std::string& text() const { return text_; }
  ErrorKind kind() const { return kind_; }
  Cause cause() const { return cause_; }
  bool IsCanceled() const { return kind_ == ErrorKind::kCanceled; }
  bool IsDeadlineExceeded() const { return kind_ == ErrorKind::kDeadlineExceeded; }

  // "phrase: inner". The kind and cause stay with the inner error.
  Error Wrap(std::string_view phrase) const {
    std::string text(phrase);
    text += ": ";
    text += text_;
    Error wrapped(std::move(text), kind_);
    wrapped.cause_ = cause_;
    return wrapped;
  }

  // The same error, with the cause its maker now knows.
  Error WithCause(Cause cause) const {
    Error known = *this;
    known.cause_ = cause;
    return known;
  }

  static Error Canceled() { return Error("context canceled", ErrorKind::kCanceled); }
  static Error DeadlineExceeded() {
    return Error("context deadline exceeded", ErrorKind::kDeadlineExceeded);
  }

 private:
  std::string text_;
  ErrorKind kind_ = ErrorKind::kFailure;
  Cause cause_ = Cause::kUnknown;
};

template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}
inline std::unexpected<Error> Fail(std::string text, Cause cause) {
  return std::unexpected<Error>(Error(std::move(text), cause));
}
inline std::unexpected<Error> Fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

}  // namespace vorn
