#pragma once
// Serving one client connection: request lines in, one response line out for each,
// in order, until the client's side of the stream ends.
//
// Threading: each connection runs in a coroutine of its own on the event loop; the
// coroutine owns the socket and its buffers.

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "common/context.h"
#include "daemon/dispatcher.h"

namespace vorn::daemon {

// Reads lines through a 4096-byte reader, answers each through a 4096-byte writer
// flushed after every response, and closes the connection once reading fails (end of
// stream, a read error, or a line over the limit, which gets no answer). A failed
// write is not the end: the handler goes on reading and carrying out requests whose
// answers can no longer be delivered. Reports nothing.
asio::awaitable<void> handleConn(Context::Ptr shutdown,
                                 asio::local::stream_protocol::socket connection,
                                 Dispatcher& dispatcher);

}  // namespace vorn::daemon
