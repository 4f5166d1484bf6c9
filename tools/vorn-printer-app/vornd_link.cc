// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-printer-app/vornd_link.h"

#include "raster/print_jobs.h"
#include "tools/vornctl/daemon_client.h"

namespace vorn::printer_app {
namespace {

// Texts of vornd's refusals that no retry can change: the request itself is wrong.
bool IsRefusal(const std::string& message) {
  return message.starts_with("invalid ") || message.starts_with("pixels too short");
}

// vornd's words for a printer that did not answer the scan, said for a user.
std::string Readable(const std::string& message) {
  if (message == "printer not found" || message == "scan error: context deadline exceeded") {
    return "no printer found nearby (" + message + "): switch it on and bring it in range";
  }
  return message;
}

}  // namespace

CallOutcome CallVornd(const std::string& socket_path, const std::string& line) {
  CallOutcome outcome;
  auto client = vornctl::DaemonClient::Connect(socket_path);
  if (!client) {
    outcome.failure = {"vornd is not reachable (" + client.error().text() + ")", true};
    return outcome;
  }
  auto answer_line = client->Exchange(line);
  if (!answer_line) {
    outcome.failure = {"the connection to vornd failed (" + answer_line.error().text() + ")", true};
    return outcome;
  }
  auto answer = vornctl::ParseAnswer(*answer_line);
  if (!answer) {
    outcome.failure = {answer.error().text(), false};
    return outcome;
  }
  if (!answer->ok) {
    const bool refused = answer->error_code != "EFAIL" || IsRefusal(answer->error_message);
    outcome.failure = {
        answer->error_message.empty() ? answer->error_code : Readable(answer->error_message),
        !refused};
    return outcome;
  }
  outcome.result = std::move(answer->result);
  return outcome;
}

std::string RequestFor(const std::string& method, const ipc::Object& params) {
  return raster::RequestLine("vorn-printer-app", method, params);
}

}  // namespace vorn::printer_app
