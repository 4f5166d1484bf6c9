// SPDX-License-Identifier: Apache-2.0
#include "tools/mxw01-sim/event_log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vorn::sim {

// Formats timestamped log lines and writes them straight to a descriptor, and turns bytes and
// numbers into the hex text those lines use. Open chooses the descriptor: standard error, which is
// left open at the end, or a file opened for append, which the destructor closes. Write assembles
// the complete line before handing it to WriteAll, so that it can leave in a single system call.
Result<std::unique_ptr<EventLog>> EventLog::Open(const std::string* path) {
  if (path == nullptr) return std::unique_ptr<EventLog>(new EventLog(STDERR_FILENO, false));
  int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return Fail("can't open log " + *path + ": " + std::strerror(errno));
  return std::unique_ptr<EventLog>(new EventLog(fd, true));
}

EventLog::~EventLog() {
  if (owned_) ::close(fd_);
}

void EventLog::Write(std::string_view event, std::string_view details) {
  auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  char stamp[32];
  // The fraction is padded to six digits: 42 microseconds must read .000042, not .42.
  std::snprintf(stamp, sizeof stamp, "%lld.%06lld ", static_cast<long long>(now / 1000000),
                static_cast<long long>(now % 1000000));
  std::string line = stamp;
  line += event;
  if (!details.empty()) {
    line += ' ';
    line += details;
  }
  line += '\n';
  WriteAll(fd_, line);
  // Without a log file the line has already gone to standard error and would appear there twice.
  if (owned_ && (event == "ready" || event == "fatal")) WriteAll(STDERR_FILENO, line);
}

void EventLog::WriteAll(int fd, const std::string& line) {
  // O_APPEND makes each write land whole at the end; a short write is retried.
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Other failures drop the rest of the line, and the caller is not told.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string Hex(ByteView bytes, std::size_t limit) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  std::size_t shown = std::min(bytes.size(), limit);
  for (std::size_t i = 0; i < shown; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  // With a limit of 2, the bytes 22 21 a1 become "2221...".
  if (shown < bytes.size()) text += "...";
  return text;
}

std::string Hex8(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

std::string Hex16(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

}  // namespace vorn::sim
