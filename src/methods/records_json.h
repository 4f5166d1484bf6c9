// SPDX-License-Identifier: Apache-2.0
#pragma once
// The JSON forms that clients receive for the decoded answers.
//
// Threading: pure functions; any thread.

#include "ipc/value.h"
#include "mxw01/notification.h"

namespace vorn::methods {

// {"ok":..., "state":..., "battery":..., "temp":...}
ipc::Value ToJson(const mxw01::Status& status);
// {"version":..., "printType":...}
ipc::Value ToJson(const mxw01::Version& version);

}  // namespace vorn::methods
