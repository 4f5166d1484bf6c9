// SPDX-License-Identifier: Apache-2.0
#include "methods/records_json.h"

namespace vorn::methods {

// Builds a record of named fields from each decoded answer; the braces around the int fields widen
// them to 64 bits and would reject a narrowing at compile time.
ipc::Value ToJson(const mxw01::Status& status) {
  return ipc::Record{{{"ok", status.OK},
                      {"state", status.State},
                      {"battery", std::int64_t{status.BatteryPct}},
                      {"temp", std::int64_t{status.TempC}}}};
}

ipc::Value ToJson(const mxw01::Version& version) {
  return ipc::Record{{{"version", version.Version}, {"printType", version.PrintType}}};
}

}  // namespace vorn::methods
