#pragma once
// Where the daemon listens, by the daemon's own rules: the explicit path if given,
// else $XDG_RUNTIME_DIR/vorn/vornd.sock (cleaned), else /run/vorn/vornd.sock.
//
// Threading: pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace vorn::vornctl {

inline constexpr std::string_view kSystemSocketPath = "/run/vorn/vornd.sock";

// `runtime_dir` is the value of XDG_RUNTIME_DIR, absent when it is not set.
std::string ResolveSocketPath(std::string_view explicit_path,
                              std::optional<std::string_view> runtime_dir);

// Textual clean-up of a path: doubled and trailing slashes go, "." elements go, and
// ".." removes the element before it (at the root it is dropped). "" becomes ".".
std::string CleanPath(std::string_view path);

}  // namespace vorn::vornctl
