// SPDX-License-Identifier: Apache-2.0
#include "daemon/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

namespace vorn::daemon {
namespace {

using namespace std::chrono_literals;

// Checks the stamp FormatLogLine puts before a message, and what LogSink really writes to a
// descriptor. Drain takes whatever is readable and strips the stamps, so the sink tests compare
// messages without knowing the time. The LogSinkTest cases run on a pipe and on a socket, since
// the two need different calls to avoid blocking. Repeat counting is driven by a clock the test
// moves by hand.
TEST(LogTest, PrefixesLocalDateAndTimeWithLeadingZeros) {
  std::tm when{};
  when.tm_year = 2026 - 1900;
  // A tm counts months from 0 and years from 1900, so month 0 prints as 01 and year 126 as 2026.
  when.tm_mon = 0;
  when.tm_mday = 5;
  when.tm_hour = 7;
  when.tm_min = 3;
  when.tm_sec = 9;
  EXPECT_EQ(FormatLogLine(when, "vornd listening on /s"), "2026/01/05 07:03:09 vornd listening on /s\n");
}

// The messages of everything readable at `fd` now, stamps removed.
std::vector<std::string> Drain(int fd) {
  std::string got;
  char buffer[65536];
  // On a pipe recv fails with ENOTSOCK and read takes over. Read has no don't-wait flag, so a pipe
  // passed in must be non-blocking already, or the loop would hang once it is empty.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0 ||
                  (n < 0 && errno == ENOTSOCK && (n = ::read(fd, buffer, sizeof buffer)) > 0);) {
    got.append(buffer, static_cast<std::size_t>(n));
  }
  // Text without a whole stamped line matches nothing and is left out, so the filler from Fill
  // yields no messages.
  const std::regex stamped(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ([^\n]*)\n)");
  std::vector<std::string> messages;
  for (std::sregex_iterator it(got.begin(), got.end(), stamped), end; it != end; ++it) {
    messages.push_back((*it)[1]);
  }
  return messages;
}

struct Stream {
  const char* name;
  bool socket;
};

class LogSinkTest : public testing::TestWithParam<Stream> {
 protected:
  void SetUp() override {
    int fds[2];
    if (GetParam().socket) {
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
      std::swap(fds[0], fds[1]);
    } else {
      ASSERT_EQ(::pipe(fds), 0);
      ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    }
    reader_ = fds[0];
    writer_ = fds[1];
  }
  void TearDown() override {
    ::close(reader_);
    ::close(writer_);
  }
  // Fills the stream to the last byte, whatever its size. The stream is the test's
  // alone, so it is made non-blocking for the fill and given its flags back; this needs
  // no /proc (the sink itself works without one too, and a chroot may have none).
  void Fill() {
    const int flags = ::fcntl(writer_, F_GETFL);
    ASSERT_EQ(::fcntl(writer_, F_SETFL, flags | O_NONBLOCK), 0);
    const std::string block(4096, 'x');
    for (std::size_t size = block.size(); size > 0;) {
      if (::write(writer_, block.data(), size) < 0) size /= 2;
    }
    ASSERT_EQ(errno, EAGAIN);
    ASSERT_EQ(::fcntl(writer_, F_SETFL, flags), 0);
  }
  void Empty() { Drain(reader_); }
  int reader_ = -1;
  int writer_ = -1;
};

TEST_P(LogSinkTest, WritesWholeStampedLines) {
  LogSink sink(writer_);
  sink.Log("first");
  sink.Log("second");
  EXPECT_EQ(Drain(reader_), (std::vector<std::string>{"first", "second"}));
}

TEST_P(LogSinkTest, AFullStreamCostsLinesNotTimeAndTheLossIsLoggedOnceThereIsRoom) {
  LogSink sink(writer_);
  Fill();
  sink.Log("lost one");  // returns at once: a blocking write would hang the test here
  sink.Log("lost two");
  Empty();
  // The first line that fits again is preceded by the notice, which counts both lost lines.
  sink.Log("after");
  EXPECT_EQ(Drain(reader_),
            (std::vector<std::string>{"log: 2 lines lost while standard error took none", "after"}));
  // The stream itself stays as blocking as it was for everyone else holding it.
  EXPECT_EQ(::fcntl(writer_, F_GETFL) & O_NONBLOCK, 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, LogSinkTest,
                         testing::Values(Stream{"Pipe", false}, Stream{"Socket", true}),
                         [](const testing::TestParamInfo<Stream>& info) { return info.param.name; });

TEST(LogSinkRepeats, ARepeatedMessageIsCountedWithinASecondAndTheCountPrecedesItsNextLine) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  // The clock is captured by reference, so each later step of `now` is what the sink sees at its
  // next line.
  LogSink sink(fds[1], [&now] { return now; });
  // Of these five the first is written and four are counted; the one at 900 ms makes the count
  // five. After the window the count is written, then the message itself.
  for (int i = 0; i < 5; ++i) sink.Log("accept error: too many open files");
  now += 900ms;
  sink.Log("accept error: too many open files");
  now += LogSink::kRepeatWindow;
  sink.Log("accept error: too many open files");
  sink.Log("another message");
  sink.Log("another message");
  now += LogSink::kRepeatWindow;
  sink.Log("a third message");
  EXPECT_EQ(Drain(fds[0]), (std::vector<std::string>{
                               "accept error: too many open files",
                               "log: the message before repeated 5 more times",
                               "accept error: too many open files",
                               "another message",
                               "log: the message before repeated 1 more times",
                               "a third message",
                           }));
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(LogSinkLines, ALongMessageIsCutToOneAtomicWrite) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    LogSink sink(fds[1]);  // its own description of the pipe closes with it
    sink.Log(std::string(10000, 'm'));
  }
  ::close(fds[1]);
  std::string got;
  char buffer[65536];
  // This read blocks, so the loop ends only because every writing end is closed by now, the sink's
  // own included.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // The limit covers the whole line: stamp, shortened message, the three dots and the newline.
  EXPECT_EQ(got.size(), LogSink::kMaxLineBytes);
  EXPECT_EQ(got.substr(got.size() - 5), "m...\n");
}

}  // namespace
}  // namespace vorn::daemon
