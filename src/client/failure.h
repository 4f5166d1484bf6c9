// SPDX-License-Identifier: Apache-2.0
#pragma once
// A client's failures, sorted into the kinds a client acts on: retry later, tell the
// user to switch the printer on, give up on a request that is wrong. This is the one
// place a client decides the kind. From the daemon's answer it reads the error code
// and the phrases the daemon builds its texts from (common/failure_phrases.h); the
// rest it knows itself (a socket that cannot be reached, an answer that is not one).
// Tools act on the kind and show the text; none reads the daemon's wording.
//
// Threading: pure functions; any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::client {

enum class FailureKind {
  kUnreachable,     // no daemon on the socket, or the connection to it broke
  kRefused,         // the daemon would not take the request now (busy, not allowed)
  kPrinterAbsent,   // no printer answered the daemon's scan
  kLinkLost,        // the daemon's link to the printer went down
  kNotConfirmed,    // the raster went out, but the printer did not report it printed
  kInvalidRequest,  // the daemon refuses the request itself; a retry changes nothing
  kBadAnswer,       // what came back is not an answer
  kAbandoned,       // the caller stopped waiting for the answer (a cancelled job, say)
  kFailed,          // any other failure the daemon reports
};

struct Failure {
  FailureKind kind = FailureKind::kFailed;
  std::string text;  // as the daemon or the system said it, for a user to read
};

template <typename T>
using Outcome = std::expected<T, Failure>;

inline std::unexpected<Failure> Fails(FailureKind kind, std::string text) {
  return std::unexpected<Failure>(Failure{kind, std::move(text)});
}

// The kind of the daemon's error answer with `code` ("EFAIL", "EBADJSON", "ENOIMPL")
// and `message`.
FailureKind KindOfDaemonError(std::string_view code, std::string_view message);

// Whether trying the same request again later may succeed: every kind but a request the
// daemon refuses and an answer that is not one.
bool MayRetry(FailureKind kind);

// A failure as a user is shown it. A scan that found no printer becomes a question
// about the printer (at `address`, if one was asked for); other failures are shown as
// they came.
std::string ExplainFailure(const Failure& failure, const std::optional<std::string>& address);

}  // namespace vorn::client
