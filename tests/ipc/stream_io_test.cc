// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <asio.hpp>
#include <string>
#include <vector>

#include "common/no_throw.h"
#include "ipc/stream_io.h"
#include "tests/support/run_task.h"

namespace vorn::ipc {
namespace {

using Socket = asio::local::stream_protocol::socket;

// Tests the line reader and the buffered writer on in-process streams. The reader tests send bytes
// through a connected socket pair and check the lines and errors that ReadLine returns. Most
// writer tests use RecordingStream instead, whose record of calls shows when buffered bytes leave
// and in what pieces. The coroutine bodies capture locals by reference, which works because
// RunTask finishes them before the test goes on to its final checks.
TEST(StreamReader, DeliversFinalLineThenEof) {
  asio::io_context io;
  Socket client(io), server(io);
  asio::local::connect_pair(client, server);
  // Covers three endings: CR LF is stripped whole, a bare LF gives an empty line, and "two" has no
  // terminator at all.
  asio::write(client, asio::buffer(std::string("one\r\n\ntwo")));
  // Signals end of stream to the reader; with the socket merely left open, it would wait for the
  // rest of "two".
  client.shutdown(Socket::shutdown_send);

  std::vector<std::string> lines;
  std::string end;
  auto body = [&]() -> asio::awaitable<void> {
    BufferedReader<Socket> reader(server);
    for (;;) {
      auto line = co_await ReadLine(reader);
      if (!line) {
        end = line.error().text();
        break;
      }
      lines.push_back(*line);
    }
    // End of stream stays end of stream.
    auto again = co_await ReadLine(reader);
    EXPECT_TRUE(!again && IsEndOfStream(again.error()));
  };
  test::RunTask(io, body);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "", "two"}));
  EXPECT_EQ(end, "EOF");
}

TEST(StreamReader, RefusesLineOverLimit) {
  asio::io_context io;
  Socket client(io), server(io);
  asio::local::connect_pair(client, server);
  std::string error;
  // Far more than the limit and no LF: refused once past the limit, without waiting
  // for the rest.
  const std::string over(2 * MaxLineBytes, 'x');
  // Sent from a coroutine because the data may not fit in the socket's buffers: a blocking write
  // here would then hold the only thread and the reader would never run.
  auto send = [&]() -> asio::awaitable<void> {
    co_await asio::async_write(client, asio::buffer(over), vorn::kNoThrow);
  };
  // The coroutine reaches its captures through the lambda object, so send has to be a named local
  // that outlives it, not a temporary.
  asio::co_spawn(io, send(), asio::detached);
  auto body = [&]() -> asio::awaitable<void> {
    BufferedReader<Socket> reader(server);
    auto line = co_await ReadLine(reader);
    error = line ? "no error" : line.error().text();
    server.close();  // lets the writer finish
  };
  test::RunTask(io, body);
  EXPECT_EQ(error, "jsonl line too large (> 1048576 bytes)");
}

// A stream that records each write call and can be told to fail from some call on.
class RecordingStream {
 public:
  using executor_type = asio::any_io_executor;
  explicit RecordingStream(executor_type executor) : executor_(std::move(executor)) {}
  executor_type get_executor() { return executor_; }

  // Accepts all the data in one call, never a part, so each entry in writes stands for one
  // successful call by the writer. A failing call is counted too, but records nothing and reports
  // zero bytes.
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(std::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& data) {
          std::error_code error;
          std::size_t count = 0;
          // calls_ is compared before it is incremented, so calls are numbered from 0:
          // FailFromCall(0) fails the very first and all after it, while the initial -1 fails
          // none.
          if (failing_from_ >= 0 && static_cast<int>(calls_) >= failing_from_) {
            error = asio::error::broken_pipe;
          } else {
            std::string written(asio::buffer_size(data), '\0');
            asio::buffer_copy(asio::buffer(written), data);
            count = written.size();
            writes.push_back(std::move(written));
          }
          ++calls_;
          // Completion is posted because an Asio operation must not invoke its handler from within
          // the initiating call. The lambda is mutable so that the handler can be moved out when
          // it runs.
          asio::post(executor_, [handler = std::move(handler), error, count]() mutable {
            std::move(handler)(error, count);
          });
        },
        token, buffers);
  }

  void FailFromCall(int call) { failing_from_ = call; }
  std::size_t calls() const { return calls_; }

  std::vector<std::string> writes;

 private:
  executor_type executor_;
  int failing_from_ = -1;
  std::size_t calls_ = 0;
};

TEST(StreamWriter, BuffersSmallWritesUntilFlush) {
  asio::io_context io;
  RecordingStream stream(io.get_executor());
  auto body = [&]() -> asio::awaitable<void> {
    BufferedWriter<RecordingStream> writer(stream);
    EXPECT_TRUE(co_await writer.Write("ab"));
    EXPECT_TRUE(co_await writer.Write("cd"));
    EXPECT_TRUE(stream.writes.empty());
    EXPECT_TRUE(co_await writer.Flush());
    EXPECT_TRUE(co_await writer.Flush());  // nothing left: no write
  };
  test::RunTask(io, body);
  EXPECT_EQ(stream.writes, (std::vector<std::string>{"abcd"}));
}

// Follows the order of bytes across the buffered and the direct path, where a mistake would lose,
// repeat or reorder data.
TEST(StreamWriter, LargeDataGoesStraightOut) {
  asio::io_context io;
  RecordingStream stream(io.get_executor());
  const std::string large(10000, 'L');
  auto body = [&]() -> asio::awaitable<void> {
    BufferedWriter<RecordingStream> writer(stream);
    EXPECT_TRUE(co_await writer.Write(large));  // empty buffer: one write of it all
    EXPECT_TRUE(co_await writer.Write("abc"));
    EXPECT_TRUE(co_await writer.Write(large));  // fills the buffer, flushes, rest direct
    EXPECT_TRUE(co_await writer.Flush());
  };
  test::RunTask(io, body);
  ASSERT_EQ(stream.writes.size(), 3u);
  EXPECT_EQ(stream.writes[0], large);
  // "abc" already occupies three bytes of the buffer, so the first WriterBufferBytes - 3 bytes of
  // the large data fill it. The third write begins at exactly the next byte.
  EXPECT_EQ(stream.writes[1], "abc" + large.substr(0, WriterBufferBytes - 3));
  EXPECT_EQ(stream.writes[2], large.substr(WriterBufferBytes - 3));
}

// The first Write succeeds because it only reaches the buffer; the failure shows at Flush. From
// then on Write, Flush and EncodeLine all return that same error without touching the stream
// again.
TEST(StreamWriter, FailedWriteFailsEveryLaterCall) {
  asio::io_context io;
  RecordingStream stream(io.get_executor());
  stream.FailFromCall(0);
  auto body = [&]() -> asio::awaitable<void> {
    BufferedWriter<RecordingStream> writer(stream);
    EXPECT_TRUE(co_await writer.Write("small"));
    auto flushed = co_await writer.Flush();
    EXPECT_FALSE(flushed);
    // EXPECT_FALSE does not stop the test, and ASSERT_FALSE cannot be used in a coroutine because
    // it contains a plain return. This check leaves before error() is read from a result that has
    // none.
    if (flushed) co_return;
    const std::string text = flushed.error().text();
    EXPECT_FALSE(text.empty());
    auto written = co_await writer.Write("x");
    EXPECT_FALSE(written);
    if (written) co_return;
    EXPECT_EQ(written.error().text(), text);
    auto again = co_await writer.Flush();
    EXPECT_FALSE(again);
    if (again) co_return;
    EXPECT_EQ(again.error().text(), text);
    const Response response{.OK = true};
    auto line = co_await EncodeLine(writer, response);
    EXPECT_FALSE(line);
    if (line) co_return;
    EXPECT_EQ(line.error().text(), text);
  };
  test::RunTask(io, body);
  // The failed flush is the one call; the later operations added none.
  EXPECT_EQ(stream.calls(), 1u);
}

TEST(StreamWriter, EncodeLineWritesTheWholeLineInOneCall) {
  asio::io_context io;
  RecordingStream stream(io.get_executor());
  const Response big{.ID = "1", .OK = true, .Result = Value(std::string(6000, 'p'))};
  // JSON has no form for NaN, so encoding this response fails.
  const Response bad{.ID = "2", .OK = true, .Result = Value(std::numeric_limits<double>::quiet_NaN())};
  auto body = [&]() -> asio::awaitable<void> {
    BufferedWriter<RecordingStream> writer(stream);
    EXPECT_TRUE(co_await EncodeLine(writer, big));
    auto refused = co_await EncodeLine(writer, bad);
    EXPECT_FALSE(refused);
    if (refused) co_return;
    EXPECT_EQ(refused.error().text(), "unsupported value: NaN");
    EXPECT_EQ(writer.Buffered(), 0u);  // nothing of the refused line was written
    const Response small{.ID = "3"};
    EXPECT_TRUE(co_await EncodeLine(writer, small));
    EXPECT_TRUE(co_await writer.Flush());
  };
  test::RunTask(io, body);
  ASSERT_EQ(stream.writes.size(), 2u);
  // The big line went out alone and whole, ahead of the final flush, which carried just the small
  // one.
  EXPECT_EQ(stream.writes[0], EncodeResponse(big));
  EXPECT_EQ(stream.writes[1], "{\"id\":\"3\",\"ok\":false}\n");
}

// Writing to a socket whose peer has closed can raise SIGPIPE, which by default ends the process.
// The writer must turn that into an ordinary error result.
TEST(StreamWriter, PeerGoneIsAnErrorNotTheEndOfTheProcess) {
  asio::io_context io;
  Socket client(io), server(io);
  asio::local::connect_pair(client, server);
  client.close();
  auto body = [&]() -> asio::awaitable<void> {
    BufferedWriter<Socket> writer(server);
    // Large enough to pass the buffer and reach the socket within Write itself, so the error
    // appears without a Flush.
    auto written = co_await writer.Write(std::string(100000, 'z'));
    EXPECT_FALSE(written);
  };
  test::RunTask(io, body);
}

}  // namespace
}  // namespace vorn::ipc
