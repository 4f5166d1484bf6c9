#include "daemon/connection.h"

#include "ipc/stream_io.h"

namespace vorn::daemon {

asio::awaitable<void> handleConn(Context::Ptr shutdown,
                                 asio::local::stream_protocol::socket connection,
                                 Dispatcher& dispatcher) {
  using Socket = asio::local::stream_protocol::socket;
  ipc::BufferedReader<Socket> reader(connection);
  ipc::BufferedWriter<Socket> writer(connection);
  for (;;) {
    Result<std::string> line = co_await ipc::ReadLine(reader);
    if (!line) break;
    Result<ipc::Request> request = ipc::DecodeRequestLine(*line);
    ipc::Response response;
    if (request) {
      response = co_await dispatcher.dispatch(shutdown, std::move(*request));
    } else {
      response = badJson(request.error());
    }
    // A client that has gone or stopped reading loses its answers, nothing more.
    (void)co_await ipc::EncodeLine(writer, response);
    (void)co_await writer.Flush();
  }
  (void)co_await writer.Flush();
  asio::error_code ignored;
  connection.close(ignored);
}

}  // namespace vorn::daemon
