// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-printer-app/device_uri.h"

#include <cctype>

#include "ipc/socket_path.h"

namespace vorn::printer_app {
namespace {

// Six pairs of hex digits joined by colons.
bool IsAddress(std::string_view text) {
  // Six pairs and five colons make 17 characters.
  if (text.size() != 17) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Counting from 0, each third position (2, 5, 8, 11, 14) must be a colon and the others hex
    // digits.
    if (i % 3 == 2 ? c != ':' : !std::isxdigit(c)) return false;
  }
  return true;
}

std::string Lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

Result<DeviceUri> ParseDeviceUri(std::string_view uri) {
  const std::string prefix = std::string(kScheme) + ":";
  // substr stops at the end of the text, so a URI shorter than the prefix compares unequal instead
  // of throwing. The comparison is case-sensitive.
  if (uri.substr(0, prefix.size()) != prefix) return Fail("not a vorn: URI");
  std::string_view rest = uri.substr(prefix.size());
  if (rest.starts_with("//")) rest.remove_prefix(2);  // an empty authority

  DeviceUri parsed;
  const std::size_t query = rest.find('?');
  // Without a '?' the position is npos and the whole rest is the path; in "vorn:?address=..." it
  // is 0 and the path is empty.
  parsed.socket_path = std::string(rest.substr(0, query));
  if (query == std::string_view::npos) return parsed;

  std::string_view params = rest.substr(query + 1);
  while (!params.empty()) {
    const std::size_t end = params.find('&');
    const std::string_view pair = params.substr(0, end);
    // Shortened before any `continue`, so each pass makes progress and the loop ends.
    params = end == std::string_view::npos ? std::string_view{} : params.substr(end + 1);
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    const std::string_view name = pair.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
    if (name != "address") return Fail("unknown parameter '" + std::string(name) + "' in the URI");
    if (!IsAddress(value)) return Fail("invalid printer address '" + std::string(value) + "'");
    // If the address is given more than once, the last one counts.
    parsed.address = Lowered(value);
  }
  return parsed;
}

std::string FormatDeviceUri(const DeviceUri& uri) {
  std::string text = std::string(kScheme) + ":";
  if (uri.socket_path.starts_with("/")) text += "//";
  text += uri.socket_path;
  if (!uri.address.empty()) text += "?address=" + uri.address;
  return text;
}

std::string SocketPathOf(const DeviceUri& uri, const char* runtime_dir) {
  return ipc::autoSocketPath(uri.socket_path, runtime_dir);
}

}  // namespace vorn::printer_app
