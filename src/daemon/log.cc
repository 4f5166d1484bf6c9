// SPDX-License-Identifier: Apache-2.0
#include "daemon/log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vorn::daemon {

// Turns log messages into stamped lines and writes them to one descriptor, counting those that do
// not go out. LogLine feeds a single process-wide sink, where Log, holding the mutex, decides
// between counting and writing. Lines to be written pass through Emit, which first ends a line
// left cut, to Put, which makes the system call in the way the constructor chose from the kind of
// descriptor.
std::string FormatLogLine(const std::tm& when, std::string_view message) {
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", when.tm_year + 1900,
                when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
  std::string line(stamp);
  line += message;
  line += '\n';
  return line;
}

namespace {

std::string StampedLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string line = FormatLogLine(local, message);
  // The cut keeps room for the four bytes of "...\n": a 5000-byte line becomes 4092 bytes of its
  // own and 4 of ending, 4096 in all.
  if (line.size() > LogSink::kMaxLineBytes) {
    line.resize(LogSink::kMaxLineBytes - 4);
    line += "...\n";
  }
  return line;
}

}  // namespace

LogSink::LogSink(int fd, Now now) : fd_(fd), now_(std::move(now)) {
  struct stat st {};
  // On failure, as for a regular file, plain write on the caller's descriptor stays in force.
  if (::fstat(fd, &st) != 0) return;
  if (S_ISSOCK(st.st_mode)) {
    way_ = Way::kSend;
  } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    // A file description of its own: O_NONBLOCK on the shared one would reach the
    // shell or whoever else holds it.
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    own_fd_ = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (own_fd_ >= 0) {
      fd_ = own_fd_;
    } else {
      way_ = Way::kPollThenWrite;
    }
  }
}

LogSink::~LogSink() {
  if (own_fd_ >= 0) ::close(own_fd_);
}

bool LogSink::Put(std::string_view line) {
  if (way_ == Way::kPollThenWrite) {
    pollfd ready{fd_, POLLOUT, 0};
    if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) return false;
  }
  ssize_t n;
  do {
    n = way_ == Way::kSend ? ::send(fd_, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                           : ::write(fd_, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  // The head of the line is already out and cannot be taken back, so the line counts as lost and
  // the next one must begin with a line break.
  if (static_cast<std::size_t>(n) < line.size()) {
    broken_line_ = true;
    return false;
  }
  return true;
}

bool LogSink::Emit(std::string line) {
  if (broken_line_) {
    line.insert(line.begin(), '\n');
    broken_line_ = false;
  }
  return Put(line);
}

void LogSink::Log(std::string_view message) {
  std::lock_guard lock(mu_);
  const auto now = now_();
  // The window runs from the last write, not the last repeat, so a steady stream still shows. Sent
  // every 100 ms, a message is written at 0 s, counted nine times, and at 1 s written again after
  // a note of the nine.
  if (message == last_message_ && now - last_written_ < kRepeatWindow) {
    ++repeats_;
    return;
  }
  // What was owed goes first; while it does not fit, neither does this message.
  if (dropped_ > 0) {
    if (!Emit(StampedLine("log: " + std::to_string(dropped_) +
                          " lines lost while standard error took none"))) {
      ++dropped_;
      return;
    }
    dropped_ = 0;
  }
  if (repeats_ > 0) {
    if (!Emit(StampedLine("log: the message before repeated " + std::to_string(repeats_) +
                          " more times"))) {
      ++dropped_;
      return;
    }
    repeats_ = 0;
  }
  if (!Emit(StampedLine(message))) {
    ++dropped_;
    return;
  }
  // Remembered only once written: a message that was dropped is tried again in full the next time,
  // not counted as a repeat.
  last_message_.assign(message);
  last_written_ = now;
}

void LogLine(std::string_view message) {
  static LogSink sink(STDERR_FILENO);
  sink.Log(message);
}

void Fatal(std::string_view message) {
  LogLine(message);
  std::_Exit(1);
}

}  // namespace vorn::daemon
