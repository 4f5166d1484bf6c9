// SPDX-License-Identifier: Apache-2.0
#include "ipc/unix_address.h"

#include <cstring>

#include "ipc/socket_path.h"

namespace vorn::ipc {

// Turns a path into a socket address, checking the size limit (on Linux 108 bytes for an abstract
// name, 107 for a file) before copying, so sun_path cannot overflow.
std::size_t MaxUnixPathBytes(std::string_view path) {
  return sizeof(sockaddr_un::sun_path) - (IsAbstractSocketPath(path) ? 0 : 1);
}

std::optional<UnixAddress> MakeUnixAddress(std::string_view path) {
  if (path.size() > MaxUnixPathBytes(path)) return std::nullopt;
  UnixAddress unix_address;
  unix_address.address.sun_family = AF_UNIX;
  std::memcpy(unix_address.address.sun_path, path.data(), path.size());
  std::size_t length = offsetof(sockaddr_un, sun_path) + path.size();
  if (IsAbstractSocketPath(path)) {
    // An abstract name is delimited by the length alone, so no terminator is counted: "@ab" gives
    // the offset plus 3.
    unix_address.address.sun_path[0] = '\0';
  } else {
    ++length;  // the terminating zero byte
  }
  unix_address.length = static_cast<socklen_t>(length);
  return unix_address;
}

}  // namespace vorn::ipc
