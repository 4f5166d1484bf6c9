// SPDX-License-Identifier: Apache-2.0
#pragma once
// The simulator's log: one line per frame and event, for tests to read and grep. Each
// line is the wall-clock time in seconds since the Unix epoch with microseconds, a
// blank, the event word, and the event's details as key=value pairs:
//   1766361600.123456 frame code=0xA1 payload=00
// Every line goes out in one write, so lines never interleave and a reader never sees
// half a line.
//
// Threading: used from the event-loop thread only.

#include <memory>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/error.h"

namespace vorn::sim {

class EventLog {
 public:
  // Appends to `path`; with no path, writes to standard error.
  static Result<std::unique_ptr<EventLog>> Open(const std::string* path);
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // With a log file, "ready" and "fatal" also go to standard error, for whoever started
  // the program by hand.
  void Write(std::string_view event, std::string_view details = {});

 private:
  EventLog(int fd, bool owned) : fd_(fd), owned_(owned) {}
  static void WriteAll(int fd, const std::string& line);
  int fd_;
  bool owned_;
};

// "2221a1": bytes as lower-case hex digits, no blanks, so that a value stays one word
// of a line; longer data than `limit` bytes ends in "...".
std::string Hex(ByteView bytes, std::size_t limit = 64);
// "0x00A1"-style numbers for the log.
std::string Hex8(std::uint8_t value);
std::string Hex16(std::uint16_t value);

}  // namespace vorn::sim
