// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a central answers on its own on the LE signalling and SMP channels of a link:
// a Connection Parameter Update Request within the Core Specification's ranges is
// accepted (a response with result 0, then HCI LE Connection Update with the requested
// values and CE lengths 0), one outside them is rejected (result 1, the link's
// parameters stay as they are); any other
// signalling command gets Command Reject (a Command Reject itself gets nothing, so two
// stacks never reject each other's rejects); a Pairing Request or Security Request
// gets Pairing Failed with Pairing Not Supported, so the link is never encrypted.
// Other SMP packets and malformed signalling packets are dropped.
//
// Threading: one event-loop thread; the handlers it installs run on the controller's
// reader coroutine and post their answers.

#include "l2cap/link.h"
#include "l2cap/signaling.h"

namespace vorn::l2cap {

void AnswerAsCentral(Link& link);

// HCI LE Connection Update parameters (Vol 4, Part E, 7.8.18) for a peer's request.
Bytes ConnectionUpdateParameters(std::uint16_t connection_handle,
                                 const ConnectionParameterUpdateRequest& request);

}  // namespace vorn::l2cap
