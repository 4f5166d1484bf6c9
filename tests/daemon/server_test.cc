// SPDX-License-Identifier: Apache-2.0
#include "daemon/server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cstring>
#include <filesystem>
#include <vector>

#include "daemon/socket_file.h"
#include "tests/support/run_task.h"

namespace vorn::daemon {
namespace {

using namespace std::chrono_literals;
using test::RunUntil;
namespace fs = std::filesystem;

TEST(AcceptBackoffTest, DoublesFromAFewMillisecondsToASecondAndStartsOverAfterSuccess) {
  AcceptBackoff backoff;
  std::vector<long> pauses;
  for (int i = 0; i < 10; ++i) pauses.push_back(static_cast<long>(backoff.Next().count()));
  EXPECT_EQ(pauses, (std::vector<long>{5, 10, 20, 40, 80, 160, 320, 640, 1000, 1000}));
  backoff.Reset();
  EXPECT_EQ(backoff.Next(), 5ms);
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vornd-server-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/d.sock";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static int Connect(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  asio::io_context io_;
  Context::Ptr shutdown_ = Context::WithCancel(Context::Background());
  std::string dir_;
  std::string path_;
};

TEST_F(ServerTest, ServesConnectionsUntilShutdownAndRemovesTheFileBeforeTheLoopEnds) {
  auto fd = ListenUnix(path_);
  ASSERT_TRUE(fd);
  auto listener = std::make_shared<Listener>(io_);
  listener->assign(asio::local::stream_protocol(), *fd);
  // Only the loop and its connections hold the dispatcher: the connections must keep
  // it, as they do in the daemon once Run has returned.
  auto dispatcher = std::make_shared<Dispatcher>(Routes{});
  std::weak_ptr<Dispatcher> dispatcher_alive = dispatcher;
  std::vector<std::string> logged;
  bool loop_ended = false;
  bool file_gone_when_loop_ended = false;
  asio::co_spawn(io_, shutdownWatcher(shutdown_, listener, RecordSocketFile(path_)), asio::detached);
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        LogFunction log = [&](std::string_view line) { logged.emplace_back(line); };
        co_await acceptLoop(shutdown_, listener, std::move(dispatcher), std::move(log));
        file_gone_when_loop_ended = !fs::exists(fs::symlink_status(path_));
        loop_ended = true;
      },
      asio::detached);

  // Two clients at once, each answered.
  int first = Connect(path_);
  int second = Connect(path_);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  for (int client : {second, first}) {
    ASSERT_EQ(::send(client, "{\"id\":\"q\"}\n", 11, MSG_NOSIGNAL), 11);
    std::string answer;
    ASSERT_TRUE(RunUntil(io_, [&] {
      char buffer[256];
      ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) answer.append(buffer, static_cast<std::size_t>(n));
      return answer.find('\n') != std::string::npos;
    }));
    EXPECT_EQ(answer.rfind("{\"id\":\"q\",\"ok\":false", 0), 0u) << answer;
  }

  shutdown_->Cancel();
  ASSERT_TRUE(RunUntil(io_, [&] { return loop_ended; }));
  EXPECT_TRUE(file_gone_when_loop_ended);
  EXPECT_TRUE(logged.empty());  // shutting down is no accept error
  EXPECT_EQ(Connect(path_), -1);
  // The loop has ended; the two connections still hold the dispatcher until their
  // clients leave.
  EXPECT_FALSE(dispatcher_alive.expired());
  ::close(first);
  ::close(second);
  ASSERT_TRUE(RunUntil(io_, [&] { return dispatcher_alive.expired(); }));
}

TEST_F(ServerTest, LeavesASocketFileThatAnotherDaemonPutAtThePath) {
  auto mine = ListenUnix(path_);
  ASSERT_TRUE(mine);
  SocketFile recorded = RecordSocketFile(path_);
  ASSERT_TRUE(recorded.has_file);
  fs::remove(path_);  // the file taken away, and another daemon listening there
  auto theirs = ListenUnix(path_);
  ASSERT_TRUE(theirs);

  RemoveSocketFile(recorded);
  EXPECT_TRUE(fs::exists(path_));
  RemoveSocketFile(RecordSocketFile(path_));
  EXPECT_FALSE(fs::exists(path_));
  ::close(*mine);
  ::close(*theirs);
}

TEST(ConnectionCountTest, GivesMemoryBackOnceABurstHasHalvedAndNotForSmallSwings) {
  ConnectionCount count;
  for (int i = 0; i < 10; ++i) count.Add();
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(count.Release());  // a swing of 10: never
  for (std::size_t i = 0; i < 200; ++i) count.Add();
  std::vector<std::size_t> trimmed_at;
  while (count.live() > 0) {
    if (count.Release()) trimmed_at.push_back(count.live());
  }
  // Half of 200; then, from a peak of 100, half is only 50 fewer, short of the
  // smallest burst worth a trim, so the next comes 64 lower; from 36 none is worth it.
  EXPECT_EQ(trimmed_at, (std::vector<std::size_t>{100, 100 - ConnectionCount::kTrimAfter}));
}

}  // namespace
}  // namespace vorn::daemon
