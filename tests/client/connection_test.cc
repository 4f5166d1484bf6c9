// SPDX-License-Identifier: Apache-2.0
// The connection to the daemon against a real Unix socket served by a thread of the
// test: what connecting tells, the exchange of a line for its answer, and each way the
// wait for an answer ends.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "client/connection.h"
#include "ipc/unix_address.h"
#include "tests/support/scratch_dir.h"

namespace vorn::client {
namespace {

using testing::HasSubstr;

// A socket listening at `path` whose one connection `serve` handles, on a thread.
class Server {
 public:
  Server(const std::string& path, std::function<void(int)> serve) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto address = ipc::MakeUnixAddress(path);
    EXPECT_TRUE(address.has_value());
    EXPECT_EQ(::bind(listener_, address->data(), address->length), 0) << errno;
    EXPECT_EQ(::listen(listener_, 1), 0);
    thread_ = std::thread([this, serve = std::move(serve)] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      serve(fd);
      ::close(fd);
    });
  }
  ~Server() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

 private:
  int listener_ = -1;
  std::thread thread_;
};

// Reads up to and with the request's LF.
std::string ReadRequest(int fd) {
  std::string got;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') got += c;
  return got;
}

void Write(int fd, const std::string& bytes) {
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class ConnectionTest : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }
  test::ScratchDir dir_{"client_connection"};
};

TEST(ConnectHint, NamesTheLikelyCause) {
  EXPECT_THAT(ConnectHint(ENOENT), HasSubstr("systemctl status vornd"));
  EXPECT_THAT(ConnectHint(ECONNREFUSED), HasSubstr("is vornd running?"));
  EXPECT_THAT(ConnectHint(EACCES), HasSubstr("group vorn"));
  EXPECT_EQ(ConnectHint(EMFILE), "");
}

TEST_F(ConnectionTest, NoDaemonIsUnreachableWithWhatToCheck) {
  const std::string path = Path("absent.sock");
  auto connection = Connection::Open(path);
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error().kind, FailureKind::kUnreachable);
  EXPECT_EQ(connection.error().text, "cannot connect to " + path +
                                         ": no such file or directory \u2014 " +
                                         ConnectHint(ENOENT));
  for (const std::string& bad : {std::string(), std::string(200, 'x')}) {
    auto refused = Connection::Open(bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, FailureKind::kUnreachable);
  }
}

TEST_F(ConnectionTest, ExchangesALineForItsAnswerOnAFileOrAnAbstractSocket) {
  const std::string abstract = "@vorn-client-test-" + std::to_string(::getpid());
  for (const std::string& path : {Path("d.sock"), abstract}) {
    SCOPED_TRACE(path);
    std::string request;
    {
      Server server(path, [&](int fd) {
        request = ReadRequest(fd);
        Write(fd, "{\"ok\":true}\r\n{\"second\":1}\n");
        ReadRequest(fd);  // the second request, or the client hanging up
      });
      auto connection = Connection::Open(path);
      ASSERT_TRUE(connection.has_value()) << connection.error().text;
      auto answer = connection->Exchange(R"({"id":"1","method":"printer.list"})");
      ASSERT_TRUE(answer.has_value()) << answer.error().text;
      EXPECT_EQ(*answer, R"({"ok":true})");
      // The second line came with the first; it answers the next request.
      auto next = connection->Exchange("x");
      ASSERT_TRUE(next.has_value()) << next.error().text;
      EXPECT_EQ(*next, R"({"second":1})");
    }
    EXPECT_EQ(request, R"({"id":"1","method":"printer.list"})");
  }
}

TEST_F(ConnectionTest, AWaitForAnAnswerEndsWithinItsLimitOrWithTheConnection) {
  struct Case {
    const char* name;
    std::function<void(int)> serve;
    const char* text;
  };
  const Case cases[] = {
      // Reads the request, then nothing more until the client hangs up.
      {"silent",
       [](int fd) {
         ReadRequest(fd);
         ReadRequest(fd);
       },
       "no answer from the daemon within 0 s"},
      {"closes", [](int fd) { ReadRequest(fd); },
       "the daemon closed the connection without an answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(std::string(c.name) + ".sock");
    Server server(path, c.serve);
    auto connection = Connection::Open(path);
    ASSERT_TRUE(connection.has_value()) << connection.error().text;
    Waiting waiting;
    waiting.tick = std::chrono::milliseconds(10);
    waiting.limit = std::chrono::milliseconds(100);
    auto answer = connection->Exchange("{}", waiting);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, FailureKind::kUnreachable);
    EXPECT_EQ(answer.error().text, c.text);
  }
}

TEST(PrintAnswerLimit, LeavesRoomAboveTheDaemonsOwnLimit) {
  EXPECT_EQ(PrintAnswerLimit(0), kQueryAnswerLimit);
  // The daemon allows at most 60 s and 120 ms a line for a waited print.
  EXPECT_GT(PrintAnswerLimit(65535),
            std::chrono::seconds(60) + std::chrono::milliseconds(120) * 65535);
}

}  // namespace
}  // namespace vorn::client
