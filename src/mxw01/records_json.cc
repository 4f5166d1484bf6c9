/*
 * Turns a decoded status or version answer into a record of named fields, passing texts and the
 * flag on and widening integers to 64 bits.
 */
#include "mxw01/records_json.h"

namespace vorn::mxw01 {

ipc::Value ToJson(const Status& status) {
  return ipc::Record{{{"ok", status.OK},
                      {"state", status.State},
                      {"battery", std::int64_t{status.BatteryPct}},
                      {"temp", std::int64_t{status.TempC}}}};
}

ipc::Value ToJson(const Version& version) {
  return ipc::Record{{{"version", version.Version}, {"printType", version.PrintType}}};
}

}  // namespace vorn::mxw01
