// SPDX-License-Identifier: Apache-2.0
#pragma once
// The socket address of a path, by the one rule the daemon listens with and its clients
// connect with: a path beginning with "@" names a socket in the abstract namespace (the
// "@" stands for the address's leading zero byte, and there is no file); any other path
// names a file, whose terminating zero byte must fit in the address too.
//
// Threading: pure functions; any thread.

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace vorn::ipc {

struct UnixAddress {
  sockaddr_un address{};
  socklen_t length = 0;

  const sockaddr* data() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// The most bytes `path` may have for its kind (abstract or a file).
std::size_t MaxUnixPathBytes(std::string_view path);

// The address of `path`; empty when the path is longer than MaxUnixPathBytes.
std::optional<UnixAddress> MakeUnixAddress(std::string_view path);

}  // namespace vorn::ipc
