// SPDX-License-Identifier: Apache-2.0
#include "daemon/connection.h"

#include <sys/mman.h>

#include <asio/buffer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <tuple>

#include "common/clock.h"
#include "common/no_throw.h"
#include "methods/params.h"
#include "ipc/stream_io.h"

namespace vorn::daemon {
namespace {

using Socket = asio::local::stream_protocol::socket;

// The socket as the reader sees it: before the reader goes to the socket for more
// bytes, whatever answers the writer holds go out, so no answer waits on the client.
// While part of a line has arrived, the rest must come within the line time limit,
// counted from when the reader first asked for it: past that the read fails and the
// connection ends.
class FlushBeforeRead {
 public:
  FlushBeforeRead(Socket& socket, ipc::BufferedWriter<Socket>& writer,
                  std::chrono::milliseconds line_timeout)
      : socket_(socket), writer_(writer), line_timeout_(line_timeout), timer_(socket.get_executor()) {}

  void WatchLinesOf(const ipc::BufferedReader<FlushBeforeRead>& reader) { reader_ = &reader; }

  template <typename CompletionToken>
  asio::awaitable<std::tuple<asio::error_code, std::size_t>> async_read_some(
      asio::mutable_buffer buffer, CompletionToken&&) {
    // A failed flush is ignored here as everywhere: the writer keeps refusing output.
    if (writer_.Buffered() > 0) (void)co_await writer_.Flush();
    if (reader_ == nullptr || !reader_->InLine()) {
      line_began_.reset();
      co_return co_await socket_.async_read_some(buffer, kNoThrow);
    }
    if (!line_began_) line_began_ = timer_.Now();
    // The timer's handler may run after this read, or this object, is gone (it can be
    // queued already when the read completes): it acts only through the shared state,
    // and only for the read it was set for.
    const std::uint64_t read = ++deadline_->read;
    timer_.AsyncWaitUntil(*line_began_ + line_timeout_, [deadline = deadline_, read](bool reached) {
      if (!reached || deadline->socket == nullptr || deadline->read != read) return;
      deadline->expired = true;
      asio::error_code ignored;
      deadline->socket->cancel(ignored);
    });
    auto result = co_await socket_.async_read_some(buffer, kNoThrow);
    ++deadline_->read;
    timer_.Cancel();
    if (deadline_->expired) {
      co_return std::tuple{asio::error_code(asio::error::timed_out), std::size_t{0}};
    }
    co_return result;
  }

  ~FlushBeforeRead() { deadline_->socket = nullptr; }
  FlushBeforeRead(const FlushBeforeRead&) = delete;
  FlushBeforeRead& operator=(const FlushBeforeRead&) = delete;

 private:
  struct Deadline {
    Socket* socket;
    std::uint64_t read = 0;  // which read the armed timer belongs to
    bool expired = false;
  };

  Socket& socket_;
  ipc::BufferedWriter<Socket>& writer_;
  const ipc::BufferedReader<FlushBeforeRead>* reader_ = nullptr;
  std::chrono::milliseconds line_timeout_;
  Timer timer_;  // on the loop's clock
  std::optional<ClockTime> line_began_;
  std::shared_ptr<Deadline> deadline_ = std::make_shared<Deadline>(Deadline{&socket_});
};

// The connection's buffers, kept apart from the coroutine frame, in a mapping of their
// own that goes back to the system whole when the connection ends. From the heap they
// would lie between small blocks that outlive them (the event loop's per-descriptor
// state among them), and after a burst of clients the pages around those would stay
// resident whatever malloc_trim returns: 10,000 connections left about 42 MiB so.
struct Buffers {
  static void* operator new(std::size_t size) {
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    return block;
  }
  static void operator delete(void* block, std::size_t size) { ::munmap(block, size); }

  Buffers(Socket& connection, std::chrono::milliseconds line_timeout)
      : writer(connection), source(connection, writer, line_timeout), reader(source) {
    source.WatchLinesOf(reader);
  }
  ipc::BufferedWriter<Socket> writer;
  FlushBeforeRead source;
  ipc::BufferedReader<FlushBeforeRead> reader;
};

}  // namespace

// GCC 12 inlines Asio's recycling allocator into this coroutine's frame allocation and
// then takes the frame's own operator delete for a mismatch; the pair is Asio's and
// matches.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> handleConn(Context::Ptr shutdown, Socket connection,
                                 std::shared_ptr<Dispatcher> dispatcher,
                                 std::chrono::milliseconds line_timeout) {
  auto buffers = std::make_unique<Buffers>(connection, line_timeout);
  auto& writer = buffers->writer;
  auto& reader = buffers->reader;
  for (;;) {
    Result<std::string> line = co_await ipc::ReadLine(reader);
    if (!line) break;
    Result<ipc::Request> request = ipc::DecodeRequestLine(*line, methods::kParamKeys);
    // The request holds what it needs: the line's memory is not kept while it waits.
    std::string().swap(*line);
    ipc::Response response;
    if (!request) {
      response = badJson(request.error());
    } else if (auto at_once = dispatcher->dispatchAtOnce(*request)) {
      response = std::move(*at_once);
    } else {
      // What is answered so far goes out before the wait for the printer or its lock.
      (void)co_await writer.Flush();
      response = co_await dispatcher->dispatch(shutdown, std::move(*request));
    }
    // A client that has gone or stopped reading loses its answers, nothing more.
    (void)co_await ipc::EncodeLine(writer, response);
  }
  (void)co_await writer.Flush();
  asio::error_code ignored;
  connection.close(ignored);
}
#pragma GCC diagnostic pop

}  // namespace vorn::daemon
