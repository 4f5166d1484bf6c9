// SPDX-License-Identifier: Apache-2.0
// The kinds of the daemon's failures as a client reads them from its answers, and that
// they agree with the causes the daemon's own errors carry.

#include <gtest/gtest.h>

#include <string>

#include "client/answer.h"
#include "client/failure.h"
#include "common/error.h"
#include "common/failure_phrases.h"
#include "daemon/dispatcher.h"
#include "methods/params.h"
#include "ipc/protocol.h"

namespace vorn::client {
namespace {

// The code is weighed before the message: anything but "EFAIL" is an invalid request, whatever the
// text says. Under "EFAIL" the message decides.
TEST(KindOfDaemonError, SortsTheDaemonsAnswersIntoKinds) {
  struct Case {
    const char* code;
    const char* message;
    FailureKind kind;
  };
  // Where a phrase stands matters. "invalid height" counts because it opens the message; "invalid
  // response" behind a prefix does not, nor does the longer word "invalidated". The scan timeout,
  // in contrast, is found behind "print failed: " too, but needs both of its parts: "scan error:
  // device busy" and a bare "context deadline exceeded" are plain failures.
  const Case cases[] = {
      {"EBADJSON", "unexpected end of input", FailureKind::kInvalidRequest},
      {"ENOIMPL", "unknown method", FailureKind::kInvalidRequest},
      {"EFAIL", "invalid height", FailureKind::kInvalidRequest},
      {"EFAIL", "pixels too short: 2 lines need 96 bytes, got 3", FailureKind::kInvalidRequest},
      {"EFAIL", "decode pixels: invalid base64", FailureKind::kInvalidRequest},
      {"EFAIL", "daemon busy", FailureKind::kRefused},
      {"EFAIL", "printer not found", FailureKind::kPrinterAbsent},
      {"EFAIL", "scan error: context deadline exceeded", FailureKind::kPrinterAbsent},
      {"EFAIL", "print failed: scan error: context deadline exceeded",
       FailureKind::kPrinterAbsent},
      {"EFAIL", "write failed: link lost: remote user terminated connection",
       FailureKind::kLinkLost},
      {"EFAIL", "print not confirmed: link lost after the raster was sent",
       FailureKind::kNotConfirmed},
      {"EFAIL", "print not confirmed: no print-complete notification within 15 s",
       FailureKind::kNotConfirmed},
      // Wrapped, a request's own words are a failure further on (the GATT client's
      // "invalid response", say), and other texts are plain failures.
      {"EFAIL", "mtu exchange failed: invalid response", FailureKind::kFailed},
      {"EFAIL", "invalidated", FailureKind::kFailed},
      {"EFAIL", "scan error: device busy", FailureKind::kFailed},
      {"EFAIL", "context deadline exceeded", FailureKind::kFailed},
      {"EFAIL", "timeout waiting for notification 0xAB", FailureKind::kFailed},
      {"EFAIL", "no controller: hci0 removed", FailureKind::kFailed},
      {"EFAIL", "", FailureKind::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.message);
    EXPECT_EQ(KindOfDaemonError(c.code, c.message), c.kind);
  }
}

// The kind a client reads for each cause the daemon knows.
FailureKind KindOfCause(Cause cause) {
  // The mapping is written out by hand so that the client's reading of the text is checked against
  // something independent of it. With no default label, compilers that warn about unhandled
  // enumerators can point here when Cause grows.
  switch (cause) {
    case Cause::kInvalidRequest: return FailureKind::kInvalidRequest;
    case Cause::kRefused: return FailureKind::kRefused;
    case Cause::kPrinterAbsent: return FailureKind::kPrinterAbsent;
    case Cause::kLinkLost: return FailureKind::kLinkLost;
    case Cause::kNotConfirmed: return FailureKind::kNotConfirmed;
    case Cause::kUnknown: break;
  }
  return FailureKind::kFailed;
}

// KindOfDaemonError sees only a code and a message, so the cause has to be recovered from the
// wording. The errors here are built from the daemon's own phrases and helpers, so rewording one
// in a way the client no longer recognises fails this test.
TEST(KindOfDaemonError, ReadsBackTheCauseOfEachErrorTheDaemonMakes) {
  std::string link_lost(phrases::kLinkLost);
  link_lost += ": remote user terminated connection";
  // Wrap puts its text in front and must keep the cause, or the wrapped rows would expect a plain
  // failure. The deadline error gets its cause last, since the same error means an absent printer
  // during a scan and an unconfirmed print after one.
  const Error errors[] = {
      methods::Invalid("height"),
      methods::Invalid("wait"),
      Error(std::string(daemon::kBusyMessage), Cause::kRefused),
      Error(std::string(phrases::kPrinterNotFound), Cause::kPrinterAbsent).Wrap("status failed"),
      Error::DeadlineExceeded().Wrap(phrases::kScanError).WithCause(Cause::kPrinterAbsent),
      Error(link_lost, Cause::kLinkLost).Wrap("write failed"),
      Error::DeadlineExceeded().Wrap(phrases::kNotConfirmed).WithCause(Cause::kNotConfirmed),
      Error("timeout waiting for notification 0xAB"),
  };
  for (const Error& error : errors) {
    SCOPED_TRACE(error.text());
    // Through the wire as the daemon answers, and back.
    std::string line = ipc::EncodeResponse(daemon::fail("7", error));
    line.pop_back();  // its LF
    auto answer = ParseAnswer(line);
    ASSERT_TRUE(answer.has_value()) << answer.error().text;
    EXPECT_FALSE(answer->ok);
    // The text must survive encoding and parsing unchanged, because the kind compared next is
    // derived from it.
    EXPECT_EQ(answer->error_message, error.text());
    EXPECT_EQ(answer->kind, KindOfCause(error.cause()));
  }
}

TEST(MayRetry, GivesUpOnlyOnWhatNoRetryChanges) {
  EXPECT_FALSE(MayRetry(FailureKind::kInvalidRequest));
  EXPECT_FALSE(MayRetry(FailureKind::kBadAnswer));
  // This list is kept by hand, so a new FailureKind is not covered until it is added here or
  // above.
  for (FailureKind kind : {FailureKind::kUnreachable, FailureKind::kRefused,
                           FailureKind::kPrinterAbsent, FailureKind::kLinkLost,
                           FailureKind::kNotConfirmed, FailureKind::kFailed}) {
    EXPECT_TRUE(MayRetry(kind));
  }
}

TEST(ParseAnswer, ReadsResultsAndRefusesWhatIsNotAnAnswer) {
  auto ok = ParseAnswer(R"({"id":"1","ok":true,"result":{"battery": 80 }})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->ok);
  // The result's text is the exact slice of the answer, with its odd blanks, not a fresh encoding
  // of the parsed value.
  EXPECT_EQ(ok->result_text, R"({"battery": 80 })");
  EXPECT_EQ(*ok->result.Find("battery")->AsNumber(), 80);

  // A failure without any error details is still a well-formed answer, so it parses and gets a
  // fallback message.
  auto unnamed = ParseAnswer(R"({"id":"1","ok":false})");
  ASSERT_TRUE(unnamed.has_value());
  EXPECT_EQ(unnamed->error_message, "the daemon reported an error");
  EXPECT_EQ(unnamed->kind, FailureKind::kInvalidRequest);  // no "EFAIL": not a method's

  // Beyond valid JSON, an answer needs an "ok" that is a boolean: the third row lacks it and the
  // fourth has a string. These become kBadAnswer, one of the kinds MayRetry gives up on.
  for (const char* bad : {"", "not json", R"({"id":"1"})", R"({"ok":"yes"})"}) {
    SCOPED_TRACE(bad);
    auto parsed = ParseAnswer(bad);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind, FailureKind::kBadAnswer);
    EXPECT_TRUE(parsed.error().text.starts_with("malformed answer from daemon"));
  }
}

}  // namespace
}  // namespace vorn::client
