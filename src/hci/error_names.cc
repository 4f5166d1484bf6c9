// SPDX-License-Identifier: Apache-2.0
// HCI error code names, as the Core Specification lists them (Vol 1, Part F, 1.3).

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "hci/packets.h"

namespace vorn::hci {
namespace {

// Turns a one-byte HCI error code into readable text by using the code itself as an index into a
// fixed table, and falls back to a message with the hex value where the table has no name.
// Position carries the meaning, so reserved codes keep a blank entry: removing one would shift the
// names after it down by one code. The declared size, 0x49, covers codes 0x00 to 0x48, so a name
// added at the end needs a larger size too.
constexpr std::array<std::string_view, 0x49> kNames = {
    "Success",
    "Unknown HCI Command",
    "Unknown Connection Identifier",
    "Hardware Failure",
    "Page Timeout",
    "Authentication Failure",
    "PIN or Key Missing",
    "Memory Capacity Exceeded",
    "Connection Timeout",
    "Connection Limit Exceeded",
    "Synchronous Connection Limit To A Device Exceeded",
    "Connection Already Exists",
    "Command Disallowed",
    "Connection Rejected due to Limited Resources",
    "Connection Rejected Due To Security Reasons",
    "Connection Rejected due to Unacceptable BD_ADDR",
    "Connection Accept Timeout Exceeded",
    "Unsupported Feature or Parameter Value",
    "Invalid HCI Command Parameters",
    "Remote User Terminated Connection",
    "Remote Device Terminated Connection due to Low Resources",
    "Remote Device Terminated Connection due to Power Off",
    "Connection Terminated By Local Host",
    "Repeated Attempts",
    "Pairing Not Allowed",
    "Unknown LMP PDU",
    "Unsupported Remote Feature",
    "SCO Offset Rejected",
    "SCO Interval Rejected",
    "SCO Air Mode Rejected",
    "Invalid LMP Parameters / Invalid LL Parameters",
    "Unspecified Error",
    "Unsupported LMP Parameter Value / Unsupported LL Parameter Value",
    "Role Change Not Allowed",
    "LMP Response Timeout / LL Response Timeout",
    "LMP Error Transaction Collision / LL Procedure Collision",
    "LMP PDU Not Allowed",
    "Encryption Mode Not Acceptable",
    "Link Key cannot be Changed",
    "Requested QoS Not Supported",
    "Instant Passed",
    "Pairing With Unit Key Not Supported",
    "Different Transaction Collision",
    "",  // 0x2B reserved
    "QoS Unacceptable Parameter",
    "QoS Rejected",
    "Channel Classification Not Supported",
    "Insufficient Security",
    "Parameter Out Of Mandatory Range",
    "",  // 0x31 reserved
    "Role Switch Pending",
    "",  // 0x33 reserved
    "Reserved Slot Violation",
    "Role Switch Failed",
    "Extended Inquiry Response Too Large",
    "Secure Simple Pairing Not Supported By Host",
    "Host Busy - Pairing",
    "Connection Rejected due to No Suitable Channel Found",
    "Controller Busy",
    "Unacceptable Connection Parameters",
    "Advertising Timeout",
    "Connection Terminated due to MIC Failure",
    "Connection Failed to be Established / Synchronization Timeout",
    "",  // 0x3F previously used
    "Coarse Clock Adjustment Rejected but Will Try to Adjust Using Clock Dragging",
    "Type0 Submap Not Defined",
    "Unknown Advertising Identifier",
    "Limit Reached",
    "Operation Cancelled by Host",
    "Packet Too Long",
    "Too Late",
    "Too Early",
    "Insufficient Channels",
};

}  // namespace

// Returns an owned string for any code, so a caller needs no error path: 0x13 gives "Remote User
// Terminated Connection", while 0x2B, a blank entry, gives "Unknown HCI Error (0x2B)".
std::string HciErrorName(std::uint8_t code) {
  // The size test must come first, because a code can be as high as 0xFF and operator[] does no
  // bounds check.
  if (code < kNames.size() && !kNames[code].empty()) return std::string(kNames[code]);
  // The longest result is 24 characters plus the terminator, so 32 bytes hold it without
  // truncation.
  char text[32];
  std::snprintf(text, sizeof text, "Unknown HCI Error (0x%02X)", code);
  return text;
}

}  // namespace vorn::hci
