// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the bridge publishes about its work: the result of each request on …/job, and
// the printer's state on …/state (retained).
//
//   …/job    {"id":"r1","request":"print","status":"printed","lines":412,"jobs":1,"seconds":31.2}
//            {"id":"r1","request":"print","status":"failed","reason":"the printer is out of paper"}
//   …/state  {"reachable":true,"state":"ready","ok":true,"paper":true,"battery":77,
//             "temperature":26,"problem":null}
//
// The default member initialisers let designated initialisers leave members out.
// In the state, what is not known (the printer could not be reached) is null, and
// "problem" says why the printer cannot print, in words.
//
// Threading: pure functions; any thread.

#include <optional>
#include <string>

#include "ipc/value.h"
#include "tools/vorn-mqtt/topics.h"

namespace vorn::mqtt {

struct JobOutcome {
  RequestKind kind = RequestKind::kText;
  std::optional<ipc::Value> id{};
  bool ok = false;
  // When ok: what was done. A print counts lines, jobs and seconds; a motion, lines.
  int lines = 0;
  int jobs = 0;
  double seconds = 0;
  std::string reason{};                  // when not ok
  std::optional<std::string> warning{};  // a low battery, say
};

std::string JobPayload(const JobOutcome& outcome);

struct StateReport {
  bool reachable = false;
  std::string words{};                  // "ready", "out of paper", or "unreachable"
  std::optional<bool> ok{};             // the printer's own "can print"
  std::optional<bool> paper{};
  std::optional<double> battery{};      // %
  std::optional<double> temperature{};  // °C
  std::optional<std::string> problem{};
};

std::string StatePayload(const StateReport& state);

}  // namespace vorn::mqtt
