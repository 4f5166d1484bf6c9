// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-mqtt/reports.h"

#include <cmath>

#include "ipc/protocol.h"

namespace vorn::mqtt {
namespace {

// A default-made value is JSON null, so an unknown member is still present in the payload.
template <class T>
ipc::Value OrNull(const std::optional<T>& value) {
  return value ? ipc::Value(*value) : ipc::Value();
}

// Whole figures as integers, so that "77" and not "77.0" reaches a sensor.
ipc::Value Figure(const std::optional<double>& value) {
  if (!value) return ipc::Value();
  // The bound keeps the cast within long long and sends infinity, which equals its own truncation,
  // down the other path. 26.0 becomes 26, while 26.5 stays as it is.
  if (std::trunc(*value) == *value && std::fabs(*value) < 1e15) {
    return ipc::Value(static_cast<long long>(*value));
  }
  return ipc::Value(*value);
}

// Any kind but eject gives "retracted", so callers must first know that the request is a motion.
std::string_view MotionWord(RequestKind kind) {
  return kind == RequestKind::kEject ? "ejected" : "retracted";
}

}  // namespace

// Failure is tested before the kind, so a failed motion carries a reason and no line count. A
// warning is added whatever the outcome, and the id only when the request had one.
std::string JobPayload(const JobOutcome& outcome) {
  ipc::Object result;
  if (outcome.id) result["id"] = *outcome.id;
  result["request"] = std::string(RequestLeaf(outcome.kind));
  const bool motion = outcome.kind == RequestKind::kEject || outcome.kind == RequestKind::kRetract;
  if (!outcome.ok) {
    result["status"] = "failed";
    result["reason"] = outcome.reason;
  } else if (motion) {
    result["status"] = std::string(MotionWord(outcome.kind));
    result["lines"] = outcome.lines;
  } else {
    result["status"] = "printed";
    result["lines"] = outcome.lines;
    result["jobs"] = outcome.jobs;
    // Rounded to a tenth: 31.24 becomes 312.4, then 312, then 31.2.
    result["seconds"] = std::round(outcome.seconds * 10) / 10;
  }
  if (outcome.warning) result["warning"] = *outcome.warning;
  return ipc::EncodeValue(ipc::Value(std::move(result)));
}

// Writes the same seven keys each time, so a subscriber can rely on finding them.
std::string StatePayload(const StateReport& state) {
  ipc::Object members;
  members["reachable"] = state.reachable;
  members["state"] = state.words;
  members["ok"] = OrNull(state.ok);
  members["paper"] = OrNull(state.paper);
  members["battery"] = Figure(state.battery);
  members["temperature"] = Figure(state.temperature);
  members["problem"] = OrNull(state.problem);
  return ipc::EncodeValue(ipc::Value(std::move(members)));
}

}  // namespace vorn::mqtt
