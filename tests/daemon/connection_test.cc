// SPDX-License-Identifier: Apache-2.0
#include "daemon/connection.h"

#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/wakeup.h"
#include "ipc/protocol.h"
#include "tests/support/run_task.h"
#include "tests/support/stepped_loop.h"

namespace vorn::daemon {
namespace {

using test::RunUntil;

// One client connection served by handleConn on the test's loop; the test plays the
// client through a plain descriptor.
class Connection {
 public:
  // Keeps fds[0] as the client's end and gives fds[1] to an asio socket, which then owns and
  // closes it. co_spawn only queues the work: nothing is read or answered until the test runs the
  // loop. Serve writes to this object when it ends, so the object must stay in place for as long
  // as the loop is run.
  Connection(asio::io_context& io, Context::Ptr shutdown, Dispatcher& dispatcher) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client_ = fds[0];
    asio::local::stream_protocol::socket server(io);
    server.assign(asio::local::stream_protocol(), fds[1]);
    asio::co_spawn(io, Serve(std::move(shutdown), std::move(server), dispatcher), asio::detached);
  }
  ~Connection() {
    // Close() leaves -1 behind, so a descriptor the test has already closed is not closed again.
    if (client_ >= 0) ::close(client_);
  }

  bool done() const { return done_; }
  int client() const { return client_; }

  void Send(std::string_view data) const {
    // MSG_NOSIGNAL turns a write to a closed peer into a failed count instead of a SIGPIPE that
    // would end the test program. The send blocks and the loop runs on this same thread, so the
    // data must fit the socket buffer.
    ASSERT_EQ(::send(client_, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
  }
  // Closes only the sending half: the daemon reads to the end of the input, while its answers can
  // still be received.
  void EndSending() const { ::shutdown(client_, SHUT_WR); }
  void Close() {
    ::close(client_);
    client_ = -1;
  }

  // Every line the daemon sent until it closed the connection.
  std::vector<std::string> ReadLines() const {
    // recv blocks until the daemon's end is closed, and the daemon runs on this thread, so call
    // this only once done() holds; earlier it would hang.
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(client_, buffer, sizeof buffer, 0)) > 0;) {
      all.append(buffer, static_cast<std::size_t>(n));
    }
    std::vector<std::string> lines;
    // For "a\nb\n" this takes 0 to 1, then 2 to 3; the search from 4 finds nothing and ends the
    // loop. Text after the last LF is not returned, which is why the check below reports it.
    for (std::size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(all.substr(start, end - start));
    }
    EXPECT_TRUE(all.empty() || all.back() == '\n') << "partial line: " << all;
    return lines;
  }

 private:
  asio::awaitable<void> Serve(Context::Ptr shutdown, asio::local::stream_protocol::socket server,
                              Dispatcher& dispatcher) {
    // The test's dispatcher outlives the loop: a share that owns nothing.
    std::shared_ptr<Dispatcher> share(std::shared_ptr<void>(), &dispatcher);
    // done_ is set only when handleConn returns normally. An exception would be dropped by the
    // detached completion, and the test would see it as a done() that never comes true.
    co_await handleConn(std::move(shutdown), std::move(server), std::move(share));
    done_ = true;
  }

  int client_ = -1;
  bool done_ = false;
};

// No test here cancels shutdown_, so a connection ends through what its client does or through a
// limit of the daemon. Test locals are destroyed before io_, and a coroutine still suspended then
// goes with the loop without being resumed.
class ConnectionTest : public ::testing::Test {
 protected:
  asio::io_context io_;
  Context::Ptr shutdown_ = Context::WithCancel(Context::Background());
};

// With no routes each request gets the same error, so the ids alone show the order. The second
// line ends in CRLF and must parse like the first; the third has no LF and is completed by the end
// of the input.
TEST_F(ConnectionTest, AnswersLinesOfOneWriteInOrderAndALastLineWithoutLf) {
  Dispatcher dispatcher{Routes{}};
  Connection conn(io_, shutdown_, dispatcher);
  conn.Send("{\"id\":\"1\",\"method\":\"a\"}\n{\"id\":\"2\",\"method\":\"b\"}\r\n{\"id\":\"3\",\"method\":\"c\"}");
  conn.EndSending();
  ASSERT_TRUE(RunUntil(io_, [&] { return conn.done(); }));
  const std::string unknown = ",\"ok\":false,\"error\":{\"code\":\"ENOIMPL\",\"message\":\"unknown method\"}}";
  EXPECT_EQ(conn.ReadLines(), (std::vector<std::string>{"{\"id\":\"1\"" + unknown, "{\"id\":\"2\"" + unknown,
                                                        "{\"id\":\"3\"" + unknown}));
}

// The input holds a cut-off object, an empty line and a valid request. An empty line is answered
// as bad JSON rather than skipped. Bad lines get no id field at all, while a valid request that
// lacks an id gets "-".
TEST_F(ConnectionTest, AnswersABadLineWithoutIdAndServesTheNextOne) {
  Dispatcher dispatcher{Routes{}};
  Connection conn(io_, shutdown_, dispatcher);
  conn.Send("{\n\n{\"method\":\"x\"}\n");
  conn.EndSending();
  ASSERT_TRUE(RunUntil(io_, [&] { return conn.done(); }));
  EXPECT_EQ(conn.ReadLines(),
            (std::vector<std::string>{
                "{\"ok\":false,\"error\":{\"code\":\"EBADJSON\",\"message\":\"unexpected end of JSON input\"}}",
                "{\"ok\":false,\"error\":{\"code\":\"EBADJSON\",\"message\":\"unexpected end of JSON input\"}}",
                "{\"id\":\"-\",\"ok\":false,\"error\":{\"code\":\"ENOIMPL\",\"message\":\"unknown method\"}}"}));
}

TEST_F(ConnectionTest, ClosesAnOverlongLineWithoutAnAnswer) {
  Dispatcher dispatcher{Routes{}};
  Connection conn(io_, shutdown_, dispatcher);
  // More than the socket buffers hold: a thread plays the sending client.
  std::thread sender([fd = conn.client()] {
    // One byte over the limit before the first LF. The short request behind it would draw an
    // answer if the daemon skipped the long line and read on.
    std::string data(ipc::MaxLineBytes + 1, ' ');
    data += "\n{\"id\":\"after\"}\n";
    std::size_t done = 0;
    // Sends may be partial, so the loop continues from what was taken; it also ends when send
    // fails because the daemon has closed its end.
    for (ssize_t n; done < data.size() &&
                    (n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL)) > 0;) {
      done += static_cast<std::size_t>(n);
    }
  });
  const bool closed = RunUntil(io_, [&] { return conn.done(); });
  // Joined before the assertion, because an ASSERT that returns with the thread still joinable
  // would terminate the program.
  sender.join();
  ASSERT_TRUE(closed);
  EXPECT_TRUE(conn.ReadLines().empty());
}

// With a limit of T, the slow line begins at 0 and is still open at T - 1 ms and closed at T + 1
// ms. The finished line begins at T/2 and ends at T - 1 ms, so it has used less than half of its
// own limit.
TEST(ConnectionLineTimeout, ALineUnfinishedPastTheLimitClosesItsConnectionAndAnIdleOneStays) {
  using namespace std::chrono_literals;
  vorn::testing::SteppedLoop loop;
  Context::Ptr shutdown = Context::WithCancel(Context::Background());
  Dispatcher dispatcher{Routes{}};
  Connection idle(loop.io, shutdown, dispatcher);
  Connection slow(loop.io, shutdown, dispatcher);
  Connection finished(loop.io, shutdown, dispatcher);
  slow.Send("{\"id\":");
  // Lets the daemon read the first bytes before the clock moves, so that the line begins at time
  // 0.
  loop.Settle();
  loop.StepBy(kDefaultLineTimeout / 2);
  // More of the same line: the limit still counts from where the line began.
  slow.Send("\"slow\"");
  finished.Send("{\"id\":\"f\"");
  loop.Settle();
  loop.StepBy(kDefaultLineTimeout / 2 - 1ms);
  EXPECT_FALSE(slow.done());
  finished.Send("}\n");
  loop.Settle();
  loop.StepBy(2ms);
  EXPECT_TRUE(slow.done());
  EXPECT_TRUE(slow.ReadLines().empty());
  // The other line ended within its own limit and was answered; after it, nothing has
  // begun, and a connection with nothing begun is never closed.
  char answer[256];
  // This connection stays open, so ReadLines() would block for good; one read that does not wait
  // takes the answer already sent.
  const ssize_t n = ::recv(finished.client(), answer, sizeof answer, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  // rfind with position 0 tries only the start of the string, so this tests for a prefix.
  EXPECT_EQ(std::string(answer, static_cast<std::size_t>(n)).rfind("{\"id\":\"f\"", 0), 0u);
  loop.StepBy(1h);
  EXPECT_FALSE(finished.done());
  EXPECT_FALSE(idle.done());
}

TEST_F(ConnectionTest, GoesOnCarryingOutRequestsAfterItsAnswersCanNoLongerBeWritten) {
  int calls = 0;
  Routes routes;
  // The answers cannot be received in this test, so the count of calls is the evidence that a
  // request was carried out.
  routes["paper.eject"] = [&](Context::Ptr, const ipc::Object&) -> asio::awaitable<Result<ipc::Value>> {
    ++calls;
    co_return ipc::Value(ipc::Object{{"eject", ipc::Value(true)}});
  };
  Dispatcher dispatcher(std::move(routes));
  Connection conn(io_, shutdown_, dispatcher);
  ::shutdown(conn.client(), SHUT_RD);  // every write of an answer now fails
  for (int sent = 1; sent <= 3; ++sent) {
    conn.Send("{\"method\":\"paper.eject\"}\n");
    ASSERT_TRUE(RunUntil(io_, [&] { return calls == sent; })) << "request " << sent;
    vorn::testing::SettleLoop(io_);  // the failed write of its answer
    EXPECT_FALSE(conn.done());
  }
  conn.EndSending();
  EXPECT_TRUE(RunUntil(io_, [&] { return conn.done(); }));
}

TEST_F(ConnectionTest, ARequestSentJustBeforeTheClientLeavesIsStillCarriedOut) {
  int calls = 0;
  Routes routes;
  routes["paper.eject"] = [&](Context::Ptr, const ipc::Object&) -> asio::awaitable<Result<ipc::Value>> {
    ++calls;
    co_return ipc::Value(ipc::Object{{"eject", ipc::Value(true)}});
  };
  Dispatcher dispatcher(std::move(routes));
  Connection conn(io_, shutdown_, dispatcher);
  conn.Send("{\"method\":\"paper.eject\"}\n");
  // The request already lies in the daemon's receive buffer, so it is read before the end of the
  // input even though nobody is left to take the answer.
  conn.Close();
  ASSERT_TRUE(RunUntil(io_, [&] { return conn.done(); }));
  EXPECT_EQ(calls, 1);
}

// A routed method that runs until the test lets it finish.
struct HeldMethod {
  explicit HeldMethod(asio::io_context& io) : release(io.get_executor()) {}
  Method AsMethod() {
    // The closure keeps a pointer to this object, which must therefore outlive the dispatcher's
    // use of the route. running is set before the wait, so a test can tell that the request has
    // reached the method.
    return [this](Context::Ptr, const ipc::Object&) -> asio::awaitable<Result<ipc::Value>> {
      running = true;
      co_await release.Wait();
      co_return ipc::Value(ipc::Object{{"printed", ipc::Value(true)}});
    };
  }
  Wakeup release;
  bool running = false;
};

// A timeout of 0 only looks and returns at once. A closed peer also counts as readable, while a
// timeout or a poll error gives false.
bool ReadableWithin(int fd, int milliseconds) {
  pollfd poll_fd{fd, POLLIN, 0};
  return ::poll(&poll_fd, 1, milliseconds) == 1;
}

TEST_F(ConnectionTest, AnswersAlreadyMadeGoOutBeforeARequestWaitsForThePrinter) {
  HeldMethod print(io_);
  Routes routes;
  routes["print.start"] = print.AsMethod();
  Dispatcher dispatcher(std::move(routes));
  Connection conn(io_, shutdown_, dispatcher);
  conn.Send("{\"id\":\"quick\"}\n{\"id\":\"slow\",\"method\":\"print.start\"}\n");
  ASSERT_TRUE(RunUntil(io_, [&] { return print.running; }));
  vorn::testing::SettleLoop(io_);
  // Sampled before the release; afterwards the answer of the print itself would make the
  // descriptor readable too.
  const bool answered_during_print = ReadableWithin(conn.client(), 0);
  print.release.Notify();
  EXPECT_TRUE(answered_during_print);
  conn.EndSending();
  ASSERT_TRUE(RunUntil(io_, [&] { return conn.done(); }));
  auto lines = conn.ReadLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("{\"id\":\"quick\"", 0), 0u);
  EXPECT_EQ(lines[1], "{\"id\":\"slow\",\"ok\":true,\"result\":{\"printed\":true}}");
}

// Both connections share one dispatcher and so one printer lock. A request with no route still
// takes its turn at that lock, so its error comes only after the print.
TEST_F(ConnectionTest, AnUnroutedRequestOfAnotherClientWaitsForThePrintToFinish) {
  HeldMethod print(io_);
  Routes routes;
  routes["print.start"] = print.AsMethod();
  Dispatcher dispatcher(std::move(routes));
  Connection printing(io_, shutdown_, dispatcher);
  Connection asking(io_, shutdown_, dispatcher);
  printing.Send("{\"method\":\"print.start\"}\n");
  ASSERT_TRUE(RunUntil(io_, [&] { return print.running; }));
  asking.Send("{\"id\":\"waits\",\"method\":\"printer.none\"}\n");
  vorn::testing::SettleLoop(io_);
  const bool answered_during_print = ReadableWithin(asking.client(), 0);
  print.release.Notify();
  EXPECT_FALSE(answered_during_print);
  asking.EndSending();
  ASSERT_TRUE(RunUntil(io_, [&] { return asking.done(); }));
  EXPECT_EQ(asking.ReadLines(), (std::vector<std::string>{
      "{\"id\":\"waits\",\"ok\":false,\"error\":{\"code\":\"ENOIMPL\",\"message\":\"unknown method\"}}"}));
}

TEST_F(ConnectionTest, AClientThatNeverReadsHoldsNeitherTheLockNorOtherClients) {
  Dispatcher dispatcher{Routes{}};
  Connection stuck(io_, shutdown_, dispatcher);
  // Client and daemon share this thread, so a blocking send into a full buffer would stop the loop
  // as well.
  ASSERT_EQ(::fcntl(stuck.client(), F_SETFL, O_NONBLOCK), 0);
  // Send requests and never read until the daemon's answers fill the connection and
  // its writer can go no further.
  std::string requests;
  while (requests.size() < 65536) requests += "{\"id\":\"1\",\"method\":\"m\"}\n";
  int refused_rounds = 0;
  // A refused send means the buffer is full. Five refusals in a row, with the loop run after each,
  // show that the daemon has stopped reading; a send that gets through starts the count again. A
  // partial send may cut a request short, but the bad line that results draws an answer too.
  for (int round = 0; round < 2000 && refused_rounds < 5; ++round) {
    ssize_t n = ::send(stuck.client(), requests.data(), requests.size(), MSG_NOSIGNAL);
    refused_rounds = n < 0 ? refused_rounds + 1 : 0;
    vorn::testing::SettleLoop(io_);
  }
  ASSERT_EQ(refused_rounds, 5);
  EXPECT_FALSE(stuck.done());

  Connection other(io_, shutdown_, dispatcher);
  other.Send("{\"id\":\"other\",\"method\":\"m\"}\n");
  other.EndSending();
  ASSERT_TRUE(RunUntil(io_, [&] { return other.done(); }));
  EXPECT_EQ(other.ReadLines().size(), 1u);
  // An answer that cannot be written must not keep the lock, or one silent client would stop the
  // printer for all.
  EXPECT_FALSE(dispatcher.printerMu().Locked());

  // Closing the client's end makes the pending write fail, which lets the connection finish.
  stuck.Close();
  EXPECT_TRUE(RunUntil(io_, [&] { return stuck.done(); }));
}

}  // namespace
}  // namespace vorn::daemon
