// SPDX-License-Identifier: Apache-2.0
#include "hci/h4_socket_transport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <optional>

#include "tests/support/run_task.h"
#include "tests/support/stepped_loop.h"

namespace vorn::hci {
namespace {

using test::RunTask;
using test::RunUntil;
using test::Spawn;

// A connected pair: the transport's end, and the controller's end as a plain socket.
struct Pair {
  // Builds the socket pair with EXPECT, because fatal assertions can't be used in a constructor.
  // The transport gets fds[0], and the destructor closes fds[1] alone.
  explicit Pair(asio::io_context& io) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // A small buffer, so that a large packet cannot be written at once.
    const int small = 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    transport = MakeH4StreamTransport(io.get_executor(), fds[0]);
    controller = fds[1];
  }
  ~Pair() {
    if (controller >= 0) ::close(controller);
  }
  std::unique_ptr<Transport> transport;
  int controller = -1;
};

// The payload length goes low byte first, so 60000 (0xEA60) becomes 0x60, 0xEA. The pattern i * 7
// repeats after 256 bytes, so lost or swapped parts show in the comparison.
Bytes AclPacket(std::size_t payload) {
  Bytes packet{0x02, 0x40, 0x00, static_cast<std::uint8_t>(payload), static_cast<std::uint8_t>(payload >> 8)};
  for (std::size_t i = 0; i < payload; ++i) packet.push_back(static_cast<std::uint8_t>(i * 7));
  return packet;
}

TEST(H4StreamTransport, WritesAPacketWholeAndInOrderWhenTheSocketTakesItAtOnceOrInParts) {
  for (std::size_t payload : {std::size_t{27}, std::size_t{60000}}) {
    SCOPED_TRACE(payload);
    asio::io_context io;
    Pair pair(io);
    const Bytes packet = AclPacket(payload);
    std::optional<Result<void>> written;
    // Started in the background: the 60000-byte payload can't finish until the predicate below
    // drains the other end.
    Spawn(io, pair.transport->Write(packet), written);
    Bytes received;
    ASSERT_TRUE(RunUntil(io, [&] {
      std::uint8_t chunk[8192];
      // MSG_DONTWAIT, since a blocking read would stop the thread that also runs the write.
      const ssize_t n = ::recv(pair.controller, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) received.insert(received.end(), chunk, chunk + n);
      // Both conditions are needed: the write can finish with bytes still in the socket, and the
      // last bytes can arrive before its result is stored.
      return written.has_value() && received.size() >= packet.size();
    }));
    ASSERT_TRUE(written->has_value()) << written->error().text();
    EXPECT_EQ(received, packet);
  }
}

// The exchange leaves -1 in the pair, so its destructor doesn't close the descriptor a second
// time.
TEST(H4StreamTransport, AWriteToAControllerThatHasGoneFailsWithTheReason) {
  asio::io_context io;
  Pair pair(io);
  ::close(std::exchange(pair.controller, -1));
  const Bytes packet = AclPacket(27);
  Result<void> written = RunTask(io, pair.transport->Write(packet));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().text(), "hci: write failed: broken pipe");
}

TEST(H4StreamTransport, ReadsThePacketsTheControllerSends) {
  asio::io_context io;
  Pair pair(io);
  // Two packets in one send, the second cut short, then its end.
  const Bytes event{0x04, 0x13, 0x05, 0x01, 0x40, 0x00, 0x01, 0x00};
  Bytes both = event;
  both.insert(both.end(), event.begin(), event.end() - 3);
  ASSERT_EQ(::send(pair.controller, both.data(), both.size(), 0), static_cast<ssize_t>(both.size()));
  // The first read must stop after 8 bytes and keep the 5 behind them for the next one.
  EXPECT_EQ(RunTask(io, pair.transport->Read()).value(), event);
  std::optional<Result<Bytes>> second;
  Spawn(io, pair.transport->Read(), second);
  vorn::testing::SettleLoop(io);
  // 5 of 8 bytes are in, so the read must still be waiting.
  EXPECT_FALSE(second.has_value());
  ASSERT_EQ(::send(pair.controller, event.data() + event.size() - 3, 3, 0), 3);
  ASSERT_TRUE(RunUntil(io, [&] { return second.has_value(); }));
  EXPECT_EQ(second->value(), event);
}

}  // namespace
}  // namespace vorn::hci
