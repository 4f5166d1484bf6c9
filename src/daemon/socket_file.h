// SPDX-License-Identifier: Apache-2.0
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

// Whether something accepts connections at `path` (a file or an abstract name): a
// connection made, or one refused only because the backlog is full, shows a listener.
bool SomeoneListens(const std::string& path);

// Removes a stale socket file, or an empty directory, at `path`; anything else (a
// regular file, a link, a non-empty directory) stays where it is, so that a mistyped
// path never costs a user a file. A socket is stale only when it refuses connections:
// one that takes them belongs to a daemon that is serving, and is never taken over
// ("another vornd is listening on PATH"; for an abstract name as well). Nothing there,
// or a failure to remove, is not an error.
Result<void> RemoveStaleSocket(const std::string& path);

// A listening Unix stream socket bound to `path` (close-on-exec, non-blocking), its
// file born with mode 0660 whatever the file-creation mask. A path starting with "@"
// binds in the abstract namespace. A file path of 108 bytes or more does not fit the
// address and fails; an abstract name fits up to 107 bytes after its "@". Errors read
// "listen unix PATH: ...", and a path taken by something other than a socket says what
// is in the way ("a regular file is in the way ...").
Result<int> ListenUnix(const std::string& path);

// Gives the socket file the group `group` and mode 0660; the owner is unchanged.
// Errors: "group: unknown group NAME", "user: lookup groupname NAME: REASON",
// "chown PATH: REASON", "chmod PATH: REASON".
Result<void> setSocketPerms(const std::string& path, const std::string& group);

}  // namespace vorn::daemon
