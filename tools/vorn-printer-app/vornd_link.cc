// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-printer-app/vornd_link.h"

#include "client/answer.h"
#include "raster/print_jobs.h"

namespace vorn::printer_app {
namespace {

// A printer that did not answer the scan, said for a user.
std::string Readable(const client::Failure& failure) {
  if (failure.kind == client::FailureKind::kPrinterAbsent) {
    return "no printer found nearby (" + failure.text + "): switch it on and bring it in range";
  }
  return failure.text;
}

}  // namespace

// The steps run in order (connect, exchange, parse, check the daemon's verdict), and the first to
// fail fills in `failure` and returns with `result` empty.
CallOutcome CallVornd(const std::string& socket_path, const std::string& line,
                      std::chrono::milliseconds limit, std::function<bool()> keep_waiting) {
  CallOutcome outcome;
  auto connection = client::Connection::Open(socket_path);
  if (!connection) {
    outcome.failure = {"vornd is not reachable (" + connection.error().text + ")",
                       connection.error().kind, true};
    return outcome;
  }
  client::Waiting waiting;
  waiting.limit = limit;
  waiting.keep_waiting = std::move(keep_waiting);
  auto answer_line = connection->Exchange(line, waiting);
  if (!answer_line) {
    // Every failed exchange is marked retryable, a wait ended by `keep_waiting` included, so a
    // caller tells that one by its kind.
    outcome.failure = {"the connection to vornd failed (" + answer_line.error().text + ")",
                       answer_line.error().kind, true};
    return outcome;
  }
  auto answer = client::ParseAnswer(*answer_line);
  if (!answer) {
    // An answer that came but can't be parsed is not marked for a retry.
    outcome.failure = {answer.error().text, answer.error().kind, false};
    return outcome;
  }
  if (!answer->ok) {
    outcome.failure = {Readable(answer->failure()), answer->kind, client::MayRetry(answer->kind)};
    return outcome;
  }
  // On success `failure` keeps its defaults, kUnreachable and retryable, so it means something
  // only when `result` is empty.
  outcome.result = std::move(answer->result);
  return outcome;
}

std::string RequestFor(const std::string& method, const ipc::Object& params) {
  // The id can be the same for every request because each has a connection to itself.
  return raster::RequestLine("vorn-printer-app", method, params);
}

}  // namespace vorn::printer_app
