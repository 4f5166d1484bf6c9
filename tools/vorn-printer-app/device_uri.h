// SPDX-License-Identifier: Apache-2.0
#pragma once
// The `vorn:` device URIs of the printer application: which vornd socket to use and,
// optionally, which printer by its Bluetooth address.
//
//   vorn:                          the socket by vornd's own rules, any printer
//   vorn:/tmp/vornd.sock           that socket
//   vorn:///tmp/vornd.sock         the same, in the form with an empty authority
//   vorn:@vornd                    an abstract socket
//   vorn:?address=c0:12:34:ab:cd:ef  a printer by its address (with any of the above)
//
// Threading: pure functions; any thread.

#include <string>
#include <string_view>

#include "common/error.h"

namespace vorn::printer_app {

inline constexpr std::string_view kScheme = "vorn";

struct DeviceUri {
  std::string socket_path;  // empty: vornd's default
  std::string address;      // empty: the first printer vornd finds
};

// Errors: "not a vorn: URI", "unknown parameter '<name>' in the URI",
// "invalid printer address '<text>'".
Result<DeviceUri> ParseDeviceUri(std::string_view uri);

std::string FormatDeviceUri(const DeviceUri& uri);

// The socket to connect to: the URI's own, else vornd's default for this process's
// environment ($XDG_RUNTIME_DIR/vorn/vornd.sock, else /run/vorn/vornd.sock);
// `runtime_dir` is XDG_RUNTIME_DIR's value, null when it is unset.
std::string SocketPathOf(const DeviceUri& uri, const char* runtime_dir);

}  // namespace vorn::printer_app
