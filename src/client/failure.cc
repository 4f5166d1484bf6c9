// SPDX-License-Identifier: Apache-2.0
#include "client/failure.h"

#include "common/failure_phrases.h"

namespace vorn::client {
namespace {

// Whether `phrase` stands in `message` as one of its wrapped parts: at its start or
// after a ": ", and followed by the end, ": " or (for a phrase that opens a sentence)
// anything.
bool HasPart(std::string_view message, std::string_view phrase) {
  for (std::size_t at = 0; at <= message.size();) {
    if (message.substr(at).starts_with(phrase)) return true;
    const std::size_t next = message.find(": ", at);
    if (next == std::string_view::npos) return false;
    at = next + 2;
  }
  return false;
}

bool OpensWith(std::string_view message, std::string_view phrase) {
  return message.starts_with(phrase) &&
         (message.size() == phrase.size() || message[phrase.size()] == ' ' ||
          message[phrase.size()] == ':');
}

}  // namespace

FailureKind KindOfDaemonError(std::string_view code, std::string_view message) {
  // Only a method that ran fails with "EFAIL"; the other codes refuse the line itself
  // (not JSON, not a request, a method the daemon does not have).
  if (code != "EFAIL") return FailureKind::kInvalidRequest;
  // Not confirmed first: its reason may be a lost link, after the raster went out.
  if (HasPart(message, phrases::kNotConfirmed)) return FailureKind::kNotConfirmed;
  if (message.ends_with(phrases::kScanTimedOut) || HasPart(message, phrases::kPrinterNotFound)) {
    return FailureKind::kPrinterAbsent;
  }
  if (HasPart(message, phrases::kLinkLost)) return FailureKind::kLinkLost;
  if (message == phrases::kBusy) return FailureKind::kRefused;
  // The request's own faults are found before anything else is done, so their text is
  // never wrapped.
  if (OpensWith(message, phrases::kInvalid) || OpensWith(message, phrases::kPixelsTooShort) ||
      OpensWith(message, phrases::kDecodePixels)) {
    return FailureKind::kInvalidRequest;
  }
  return FailureKind::kFailed;
}

bool MayRetry(FailureKind kind) {
  return kind != FailureKind::kInvalidRequest && kind != FailureKind::kBadAnswer;
}

std::string ExplainFailure(const Failure& failure, const std::optional<std::string>& address) {
  if (failure.kind == FailureKind::kPrinterAbsent) {
    const std::string which = address ? "no MXW01 printer at " + *address : "no MXW01 printer";
    return which + " answered within 10 s \u2014 is it switched on and in range?";
  }
  return failure.text;
}

}  // namespace vorn::client
