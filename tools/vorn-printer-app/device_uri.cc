// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-printer-app/device_uri.h"

#include "ble/address.h"
#include "ipc/socket_path.h"

namespace vorn::printer_app {

// Converts between a device URI and its two parts, a socket path and an optional printer address.
// The parser takes everything up to "?" as the path, then reads the parameters one by one and
// fails on a name other than "address" or on an address that does not parse.
Result<DeviceUri> ParseDeviceUri(std::string_view uri) {
  const std::string prefix = std::string(kScheme) + ":";
  if (uri.substr(0, prefix.size()) != prefix) return Fail("not a vorn: URI");
  std::string_view rest = uri.substr(prefix.size());
  if (rest.starts_with("//")) rest.remove_prefix(2);  // an empty authority

  DeviceUri parsed;
  const std::size_t query = rest.find('?');
  parsed.socket_path = std::string(rest.substr(0, query));
  if (query == std::string_view::npos) return parsed;

  std::string_view params = rest.substr(query + 1);
  while (!params.empty()) {
    const std::size_t end = params.find('&');
    const std::string_view pair = params.substr(0, end);
    params = end == std::string_view::npos ? std::string_view{} : params.substr(end + 1);
    // Empty pairs, as from a doubled or leading "&", are skipped.
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    const std::string_view name = pair.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
    if (name != "address") return Fail("unknown parameter '" + std::string(name) + "' in the URI");
    const auto address = ble::Address::Parse(value);
    if (!address) return Fail("invalid printer address '" + std::string(value) + "'");
    // Stores the parsed address's own text, not the URI's spelling; when the parameter is
    // repeated, the last one wins.
    parsed.address = address->Text();
  }
  return parsed;
}

std::string FormatDeviceUri(const DeviceUri& uri) {
  std::string text = std::string(kScheme) + ":";
  // An absolute path gets an empty authority: "/run/a.sock" is written as "///run/a.sock" after
  // the colon, and the parser takes two slashes off again.
  if (uri.socket_path.starts_with("/")) text += "//";
  text += uri.socket_path;
  if (!uri.address.empty()) text += "?address=" + uri.address;
  return text;
}

std::string SocketPathOf(const DeviceUri& uri, const char* runtime_dir) {
  return ipc::autoSocketPath(uri.socket_path, runtime_dir);
}

}  // namespace vorn::printer_app
