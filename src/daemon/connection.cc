#include "daemon/connection.h"

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <tuple>

#include "common/no_throw.h"
#include "daemon/params.h"
#include "ipc/stream_io.h"

namespace vorn::daemon {
namespace {

using Socket = asio::local::stream_protocol::socket;

// The socket as the reader sees it: before the reader goes to the socket for more
// bytes, whatever answers the writer holds go out, so no answer waits on the client.
class FlushBeforeRead {
 public:
  FlushBeforeRead(Socket& socket, ipc::BufferedWriter<Socket>& writer)
      : socket_(socket), writer_(writer) {}

  template <typename CompletionToken>
  asio::awaitable<std::tuple<asio::error_code, std::size_t>> async_read_some(
      asio::mutable_buffer buffer, CompletionToken&&) {
    // A failed flush is ignored here as everywhere: the writer keeps refusing output.
    if (writer_.Buffered() > 0) (void)co_await writer_.Flush();
    co_return co_await socket_.async_read_some(
        buffer, kNoThrow);
  }

 private:
  Socket& socket_;
  ipc::BufferedWriter<Socket>& writer_;
};

// The connection's buffers, kept apart from the coroutine frame.
struct Buffers {
  explicit Buffers(Socket& connection) : writer(connection), source(connection, writer), reader(source) {}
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
                                 std::shared_ptr<Dispatcher> dispatcher) {
  auto buffers = std::make_unique<Buffers>(connection);
  auto& writer = buffers->writer;
  auto& reader = buffers->reader;
  for (;;) {
    Result<std::string> line = co_await ipc::ReadLine(reader);
    if (!line) break;
    Result<ipc::Request> request = ipc::DecodeRequestLine(*line, kParamKeys);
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
