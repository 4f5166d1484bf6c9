#pragma once
// The listening socket's place in the file system: its directory, a stale socket left
// at its path, binding and listening, and its group and mode. Plain system calls, no
// Asio; the entry point hands the listening descriptor to the event loop.
//
// Threading: start-up only, before the event loop serves anyone.

#include <string>
#include <string_view>

#include "common/error.h"

namespace vorn::daemon {

// Creates `dir` and every missing ancestor with mode 0755 (as the file-creation mask
// reduces it). An existing directory is left as it is; an existing non-directory fails
// with "mkdir PATH: not a directory".
Result<void> MakeDirs(const std::string& dir);

// Removes a socket file, or an empty directory, at `path`; anything else (a regular
// file, a link, a non-empty directory) stays where it is, so that a mistyped path never
// costs a user a file. Nothing there, or a failure, is not an error.
void RemoveStaleSocket(const std::string& path);

// A listening Unix stream socket bound to `path` (close-on-exec, non-blocking). A path
// starting with "@" binds in the abstract namespace. A path of 108 bytes or more does
// not fit the address and fails. Errors read "listen unix PATH: ...".
Result<int> ListenUnix(const std::string& path);

// Gives the socket file the group `group` and mode 0660; the owner is unchanged.
// Errors: "group: unknown group NAME", "user: lookup groupname NAME: REASON",
// "chown PATH: REASON", "chmod PATH: REASON".
Result<void> setSocketPerms(const std::string& path, const std::string& group);

}  // namespace vorn::daemon
