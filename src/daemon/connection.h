// SPDX-License-Identifier: Apache-2.0
#pragma once
// Serving one client connection: request lines in, one response line out for each,
// in order, until the client's side of the stream ends.
//
// Threading: each connection runs in a coroutine of its own on the event loop; the
// coroutine owns the socket and its buffers.

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <chrono>
#include <memory>

#include "common/context.h"
#include "daemon/dispatcher.h"

namespace vorn::daemon {

// Reads lines through a 4096-byte reader, answers each through a 4096-byte writer, and
// closes the connection once reading fails (end of stream, a read error, or a line over
// the limit, which gets no answer). A failed write is not the end: the handler goes on
// reading and carrying out requests whose answers can no longer be delivered. Reports
// nothing.
//
// Every response is flushed before the handler next waits for anything: before it
// reads from the socket (nothing complete is left in the reader), and before a request
// that may wait for the printer or its lock. A client that sends requests one at a time
// sees each answer at once, exactly as with a flush after every response; a client that
// sends many at once gets its answers in full buffers, one write each, instead of one
// write per answer.
//
// A line begun must be finished within `line_timeout`, counted from when its first
// bytes were taken in and more were asked for; a client that leaves it unfinished
// longer is closed without an answer, and the memory its part of a line held is freed.
//
// It runs detached, so it holds its own share of the dispatcher: whoever started it may
// return while the connection is at work.
inline constexpr std::chrono::milliseconds kDefaultLineTimeout{10000};
asio::awaitable<void> handleConn(Context::Ptr shutdown,
                                 asio::local::stream_protocol::socket connection,
                                 std::shared_ptr<Dispatcher> dispatcher,
                                 std::chrono::milliseconds line_timeout = kDefaultLineTimeout);

}  // namespace vorn::daemon
