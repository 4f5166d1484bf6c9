// SPDX-License-Identifier: Apache-2.0
#include "hci/h4_socket_transport.h"

#include <asio/local/stream_protocol.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <array>
#include <cerrno>
#include <deque>
#include <sys/un.h>

#include "common/no_throw.h"
#include "common/system_error.h"
#include "hci/h4_parser.h"

namespace vorn::hci {
namespace {

constexpr std::size_t kReadChunk = 4096;

// Incoming bytes go from the socket into chunk_, through parser_ and into packets_. Both the
// parser state and the queue outlive a single Read, so a packet split over two socket reads is
// joined, and extra packets from one read wait for later calls.
class H4StreamTransport : public Transport {
 public:
  explicit H4StreamTransport(asio::local::stream_protocol::socket socket)
      : socket_(std::move(socket)) {
    // Lets Write try the socket at once: a packet nearly always fits, and then the
    // write costs no trip through the loop.
    std::error_code ignored;
    socket_.non_blocking(true, ignored);
  }

  asio::awaitable<Result<Bytes>> Read() override {
    // One socket read may complete no packet or several, hence the loop. Packets already queued
    // are handed out before the socket is looked at, so they can still be read after Close.
    while (packets_.empty()) {
      if (!socket_.is_open()) co_return Fail("hci: transport closed");
      auto [ec, n] = co_await socket_.async_read_some(asio::buffer(chunk_), kNoThrow);
      if (ec == asio::error::eof) co_return Fail("hci: controller closed the connection");
      if (ec) co_return Fail("hci: read failed: " + SystemErrorText(ec));
      // Feed runs the handler before it returns, so chunk_ is free for the next read.
      parser_.Feed(ByteView(chunk_.data(), n),
                   [this](Bytes packet) { packets_.push_back(std::move(packet)); });
    }
    Bytes packet = std::move(packets_.front());
    packets_.pop_front();
    co_return packet;
  }

  // Returns how many bytes the socket took: 0 when it is full, possibly fewer than the packet
  // holds. The rest must go out before another packet starts, or the two would mix in the stream.
  Result<std::size_t> WriteNow(ByteView packet) override {
    if (!socket_.is_open()) return Fail("hci: transport closed");
    // In blocking mode write_some could stall the event loop; returning 0 leaves the whole packet
    // to async_write.
    if (!socket_.non_blocking()) return std::size_t{0};
    std::error_code ec;
    const std::size_t written = socket_.write_some(asio::buffer(packet.data(), packet.size()), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return std::size_t{0};
    if (ec) return Fail("hci: write failed: " + SystemErrorText(ec));
    return written;
  }

  asio::awaitable<Result<void>> Write(ByteView packet) override {
    auto tried = WriteNow(packet);
    if (!tried) co_return Fail(tried.error());
    const std::size_t written = *tried;
    // If 60 of 100 bytes went out at once, this sends the 40 from offset 60. The caller's bytes
    // must stay valid until then.
    if (written < packet.size()) {
      auto [async_ec, n] = co_await asio::async_write(
          socket_, asio::buffer(packet.data() + written, packet.size() - written), kNoThrow);
      if (async_ec) co_return Fail("hci: write failed: " + SystemErrorText(async_ec));
    }
    co_return Result<void>{};
  }

  void Close() override {
    std::error_code ignored;
    // A Read waiting on the socket ends with an error.
    socket_.close(ignored);
  }

 private:
  asio::local::stream_protocol::socket socket_;
  H4Parser parser_;
  std::array<std::uint8_t, kReadChunk> chunk_{};
  std::deque<Bytes> packets_;
};

}  // namespace

asio::awaitable<Result<std::unique_ptr<Transport>>> ConnectH4Socket(asio::any_io_executor executor,
                                                                    std::string path) {
  // Asio would throw for a path that does not fit a socket address.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    co_return Fail("can't connect to " + path + ": " + SystemErrorText(ENAMETOOLONG));
  }
  asio::local::stream_protocol::socket socket(executor);
  auto [ec] = co_await socket.async_connect(asio::local::stream_protocol::endpoint(path), kNoThrow);
  if (ec) co_return Fail("can't connect to " + path + ": " + SystemErrorText(ec));
  co_return std::make_unique<H4StreamTransport>(std::move(socket));
}

std::unique_ptr<Transport> MakeH4StreamTransport(asio::any_io_executor executor, int fd) {
  return std::make_unique<H4StreamTransport>(
      asio::local::stream_protocol::socket(executor, asio::local::stream_protocol(), fd));
}

}  // namespace vorn::hci
