// SPDX-License-Identifier: Apache-2.0
#pragma once
// Where the daemon listens and where its clients look: one rule for vornd and vornctl,
// and the textual path rules behind it.
//
// Threading: pure functions; any thread.

#include <string>
#include <string_view>

namespace vorn::ipc {

inline constexpr std::string_view kSystemSocketPath = "/run/vorn/vornd.sock";

// The shortest path naming the same file by purely lexical processing: doubled and
// trailing slashes dropped, "." elements removed, ".." elements resolved against the
// element before them (and dropped at the root). The empty path cleans to ".".
std::string CleanPath(std::string_view path);

// The directory part of `path`, cleaned: everything up to its last slash ("." when
// there is none).
std::string ParentDir(std::string_view path);

// `explicit_path` unchanged when not empty; else XDG_RUNTIME_DIR joined with "vorn" and
// "vornd.sock" and cleaned, when that variable is set and not empty (pass its value, or
// null when unset); else the system path.
std::string autoSocketPath(std::string_view explicit_path, const char* xdg_runtime_dir);

// A path starting with "@" names a socket in the abstract namespace, which has no file.
inline bool IsAbstractSocketPath(std::string_view path) {
  return !path.empty() && path.front() == '@';
}

}  // namespace vorn::ipc
