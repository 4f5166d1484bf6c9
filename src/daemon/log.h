// SPDX-License-Identifier: Apache-2.0
#pragma once
// The daemon's log: plain lines on standard error, each "YYYY/MM/DD HH:MM:SS " in local
// time and then the message. Every line goes out in one write(2), so lines never
// interleave with each other or with another process writing to the same stream.
//
// Writing never blocks: a standard error that nobody reads (a full pipe, a terminal
// stopped with Ctrl-S) costs the lines that do not fit, never the event loop's time.
// Lost lines are counted, and the count is logged once lines fit again; a message
// repeated within a second of its last appearance is counted instead of written.
//
// Threading: callable from any thread; the sink serialises its callers.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace vorn::daemon {

// The whole line, LF included, for a message logged at local time `when`.
std::string FormatLogLine(const std::tm& when, std::string_view message);

// Where log lines go: one descriptor, written without blocking.
class LogSink {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  // A message equal to the one before it, within this long of when that one was last
  // written, is counted rather than written.
  static constexpr std::chrono::seconds kRepeatWindow{1};
  // At most this many bytes a line (a longer message is cut short): a pipe takes a
  // write of up to this size whole or not at all.
  static constexpr std::size_t kMaxLineBytes = 4096;

  // Writes to `fd`, which stays open and stays blocking for everyone else: a pipe or
  // terminal is opened anew (through /proc/self/fd) as a non-blocking file of the
  // sink's own, a socket is written with MSG_DONTWAIT, and where neither works a poll
  // with no timeout comes first. `now` is the clock of the repeat window.
  explicit LogSink(int fd, Now now = std::chrono::steady_clock::now);
  ~LogSink();
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  void Log(std::string_view message);

 private:
  enum class Way { kWrite, kSend, kPollThenWrite };
  // Writes one whole line; false when it did not fit.
  bool Emit(std::string line);
  bool Put(std::string_view line);

  std::mutex mu_;
  int fd_;
  int own_fd_ = -1;
  Way way_ = Way::kWrite;
  Now now_;
  std::string last_message_;
  std::chrono::steady_clock::time_point last_written_{};
  std::uint64_t repeats_ = 0;
  std::uint64_t dropped_ = 0;
  // A line went out in part: the next one starts on a line of its own.
  bool broken_line_ = false;
};

// Writes one line to standard error at the current local time.
void LogLine(std::string_view message);

// Logs `message` and ends the process at once with status 1, running no clean-up.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace vorn::daemon
