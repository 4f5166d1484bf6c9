#pragma once
// The daemon's log: plain lines on standard error, each "YYYY/MM/DD HH:MM:SS " in local
// time and then the message. Every line goes out in one write(2), so lines never
// interleave with each other or with another process writing to the same stream.
//
// Threading: callable from anywhere; keeps no state.

#include <ctime>
#include <string>
#include <string_view>

namespace vorn::daemon {

// The whole line, LF included, for a message logged at local time `when`.
std::string FormatLogLine(const std::tm& when, std::string_view message);

// Writes one line to `fd` (standard error by default) at the current local time.
void LogLine(std::string_view message, int fd = 2);

// Logs `message` and ends the process at once with status 1, running no clean-up.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace vorn::daemon
