#pragma once
// The JSON forms that clients receive for the decoded answers.
//
// Threading: pure functions; any thread.

#include "ipc/value.h"
#include "mxw01/notification.h"

namespace vorn::mxw01 {

// {"ok":..., "state":..., "battery":..., "temp":...}
ipc::Value ToJson(const Status& status);
// {"version":..., "printType":...}
ipc::Value ToJson(const Version& version);

}  // namespace vorn::mxw01
