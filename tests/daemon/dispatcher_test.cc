// SPDX-License-Identifier: Apache-2.0
#include "daemon/dispatcher.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <vector>

#include "common/wakeup.h"
#include "tests/support/run_task.h"
#include "tests/support/stepped_loop.h"

namespace vorn::daemon {
namespace {

using test::RunTask;
using test::RunUntil;

// Leaving out params means that the request has none, which is not the same as passing an empty
// object.
ipc::Request MakeRequest(std::string id, std::string method,
                         std::optional<ipc::Object> params = std::nullopt) {
  return ipc::Request{std::move(id), std::move(method), std::move(params)};
}

// Makes a method that ignores its arguments and gives the same outcome on each call. The outcome
// is captured by value because the route is called long after this function has returned.
Method Returning(Result<ipc::Value> outcome) {
  return [outcome](Context::Ptr, const ipc::Object&) -> asio::awaitable<Result<ipc::Value>> {
    co_return outcome;
  };
}

class DispatcherTest : public ::testing::Test {
 protected:
  // Runs the loop until the response is there. A method that waits for the test to release it
  // would never finish this way, so such tests spawn dispatch themselves.
  ipc::Response Dispatch(Dispatcher& dispatcher, ipc::Request request) {
    return RunTask(io_, dispatcher.dispatch(shutdown_, std::move(request)));
  }

  asio::io_context io_;
  Context::Ptr shutdown_ = Context::WithCancel(Context::Background());
};

TEST_F(DispatcherTest, AnswersUnroutedMethodsWithEnoimplAndTheIdOrDash) {
  Routes routes;
  routes["print.start"] = Returning(ipc::Value(true));
  Dispatcher dispatcher(std::move(routes));
  struct Case {
    const char* id;
    const char* method;
    const char* want_id;
  };
  // Method names must match exactly: neither the different case of "Print.Start" nor the trailing
  // blank of "print.start " reaches the route. An empty id comes back as "-".
  for (const Case& c : {Case{"7", "printer.nothing", "7"}, Case{"", "", "-"},
                        Case{"x", "Print.Start", "x"}, Case{"", "print.start ", "-"}}) {
    ipc::Response response = Dispatch(dispatcher, MakeRequest(c.id, c.method));
    EXPECT_EQ(response.ID, c.want_id) << c.method;
    EXPECT_FALSE(response.OK);
    EXPECT_FALSE(response.Result.has_value());
    ASSERT_TRUE(response.Error.has_value());
    EXPECT_EQ(response.Error->Code, "ENOIMPL");
    EXPECT_EQ(response.Error->Message, "unknown method");
  }
}

// A response carries either a result or an error, and the other stays unset. Wrap puts the outer
// text first, so "broken pipe" wrapped in "flush failed" reads "flush failed: broken pipe".
TEST_F(DispatcherTest, TurnsAMethodsResultIntoOkAndItsErrorIntoEfail) {
  Routes routes;
  routes["good"] = Returning(ipc::Value(ipc::Object{{"battery", ipc::Value(80)}}));
  routes["bad"] = Returning(Fail(Error("broken pipe").Wrap("flush failed")));
  Dispatcher dispatcher(std::move(routes));

  ipc::Response good = Dispatch(dispatcher, MakeRequest("", "good"));
  EXPECT_EQ(good.ID, "-");
  EXPECT_TRUE(good.OK);
  EXPECT_FALSE(good.Error.has_value());
  ASSERT_TRUE(good.Result.has_value());
  EXPECT_EQ(ipc::EncodeResponse(good), "{\"id\":\"-\",\"ok\":true,\"result\":{\"battery\":80}}\n");

  ipc::Response bad = Dispatch(dispatcher, MakeRequest("9", "bad"));
  EXPECT_EQ(ipc::EncodeResponse(bad),
            "{\"id\":\"9\",\"ok\":false,\"error\":{\"code\":\"EFAIL\",\"message\":\"flush failed: broken pipe\"}}\n");
}

TEST_F(DispatcherTest, PassesParamsAndShutdownAndAnEmptyObjectWhenParamsAreAbsent) {
  std::vector<ipc::Object> seen;
  Context::Ptr seen_context;
  Routes routes;
  routes["m"] = [&](Context::Ptr shutdown, const ipc::Object& params) -> asio::awaitable<Result<ipc::Value>> {
    // Copied, since the reference need not remain valid after the call.
    seen.push_back(params);
    seen_context = shutdown;
    co_return ipc::Value(nullptr);
  };
  Dispatcher dispatcher(std::move(routes));
  Dispatch(dispatcher, MakeRequest("1", "m"));
  Dispatch(dispatcher, MakeRequest("2", "m", ipc::Object{{"lines", ipc::Value(3.0)}}));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].empty());
  ASSERT_EQ(seen[1].count("lines"), 1u);
  EXPECT_EQ(seen[1].at("lines").AsNumber(), 3.0);
  // Compares pointers: the method gets the very context given to dispatch, not one derived from
  // it.
  EXPECT_EQ(seen_context, shutdown_);
}

TEST_F(DispatcherTest, HoldsThePrinterLockOnlyWhileTheRequestIsHandled) {
  // The method needs the dispatcher, which can be built only after the routes, so the pointer is
  // filled in afterwards and must be set before the first dispatch.
  Dispatcher* self = nullptr;
  bool locked_inside = false;
  Routes routes;
  routes["m"] = [&](Context::Ptr, const ipc::Object&) -> asio::awaitable<Result<ipc::Value>> {
    locked_inside = self->printerMu().Locked();
    co_return Fail("no printer");
  };
  Dispatcher dispatcher(std::move(routes));
  self = &dispatcher;
  Dispatch(dispatcher, MakeRequest("1", "m"));
  EXPECT_TRUE(locked_inside);
  EXPECT_FALSE(dispatcher.printerMu().Locked());  // released on the failure path too
  Dispatch(dispatcher, MakeRequest("2", "unrouted"));
  EXPECT_FALSE(dispatcher.printerMu().Locked());
}

TEST_F(DispatcherTest, UnroutedRequestWaitsBehindAMethodAtThePrinter) {
  Wakeup finish_print(io_.get_executor());
  std::vector<std::string> finished;
  Routes routes;
  routes["print.start"] = [&](Context::Ptr, const ipc::Object&) -> asio::awaitable<Result<ipc::Value>> {
    co_await finish_print.Wait();
    co_return ipc::Value(ipc::Object{{"printed", ipc::Value(true)}});
  };
  Dispatcher dispatcher(std::move(routes));
  // method is taken by value so that the coroutine's frame owns it; a reference to the caller's
  // temporary would dangle once the coroutine is suspended.
  auto run = [&](std::string method) -> asio::awaitable<void> {
    ipc::Response response = co_await dispatcher.dispatch(shutdown_, MakeRequest("", method));
    finished.push_back(method);
  };
  // Spawned first, so the print takes the lock first and the unrouted request finds it held.
  asio::co_spawn(io_, run("print.start"), asio::detached);
  asio::co_spawn(io_, run("unrouted"), asio::detached);
  vorn::testing::SettleLoop(io_);
  EXPECT_TRUE(finished.empty());  // the unrouted request is still waiting for the lock
  finish_print.Notify();
  ASSERT_TRUE(RunUntil(io_, [&] { return finished.size() == 2; }));
  EXPECT_EQ(finished, (std::vector<std::string>{"print.start", "unrouted"}));
}

TEST_F(DispatcherTest, APrinterRequestOverTheQueuedMemoryIsBusyAtOnceAndOthersStillQueue) {
  Wakeup finish_print(io_.get_executor());
  Routes routes;
  routes["print.start"] = [&](Context::Ptr, const ipc::Object&) -> asio::awaitable<Result<ipc::Value>> {
    co_await finish_print.Wait();
    co_return ipc::Value(true);
  };
  // Room for two such requests, the one at the printer counted as well, not three.
  constexpr std::size_t kLimit = 3 << 19;
  Dispatcher dispatcher(std::move(routes), kLimit);
  auto big = [] { return ipc::Object{{"pixels_b64", ipc::Value(std::string(600 * 1024, 'A'))}}; };
  std::vector<ipc::Response> answers(5);
  std::vector<bool> answered(5, false);
  auto run = [&](std::size_t slot, ipc::Request request) -> asio::awaitable<void> {
    answers[slot] = co_await dispatcher.dispatch(shutdown_, std::move(request));
    answered[slot] = true;
  };
  // The first holds the printer; the second queues within the limit; the third would
  // pass it; an unrouted one, with its params dropped, queues whatever the total.
  asio::co_spawn(io_, run(0, MakeRequest("printing", "print.start", big())), asio::detached);
  asio::co_spawn(io_, run(1, MakeRequest("queued", "print.start", big())), asio::detached);
  // Waits until both requests are counted, so that the next one is measured against the full
  // total. The bound is the pixels of the two alone, and the count must exceed it.
  ASSERT_TRUE(RunUntil(io_, [&] { return dispatcher.queuedBytes() > 2 * 600 * 1024; }));
  asio::co_spawn(io_, run(2, MakeRequest("refused", "print.start", big())), asio::detached);
  asio::co_spawn(io_, run(3, MakeRequest("unrouted", "nothing", big())), asio::detached);
  // The printer is still held here, so this answer can come only from a refusal that did not wait
  // for the lock.
  ASSERT_TRUE(RunUntil(io_, [&] { return answered[2]; }));
  EXPECT_EQ(ipc::EncodeResponse(answers[2]),
            "{\"id\":\"refused\",\"ok\":false,\"error\":{\"code\":\"EFAIL\",\"message\":\"daemon busy\"}}\n");
  EXPECT_FALSE(answered[0] || answered[1] || answered[3]);

  finish_print.Notify();
  // The first answer is awaited before the second Notify, so that each release serves its own
  // print: the queued one begins to wait only after it has got the lock.
  ASSERT_TRUE(RunUntil(io_, [&] { return answered[0]; }));
  finish_print.Notify();
  ASSERT_TRUE(RunUntil(io_, [&] { return answered[1] && answered[3]; }));
  EXPECT_TRUE(answers[0].OK && answers[1].OK);
  EXPECT_EQ(answers[3].Error->Code, "ENOIMPL");
  // The memory of a request is given back once it is dealt with; a remainder would slowly use up
  // the limit and make later requests busy.
  EXPECT_EQ(dispatcher.queuedBytes(), 0u);
  // With nothing queued, even a request larger than the limit is taken.
  asio::co_spawn(io_, run(4, MakeRequest("alone", "print.start",
                                         ipc::Object{{"pixels_b64", ipc::Value(std::string(2 * kLimit, 'A'))}})),
                 asio::detached);
  // The loop has not yet run the new request, so this relies on a Notify being kept for the Wait
  // that follows. The request holds 3,145,728 bytes of pixels, twice the limit, and is taken
  // because nothing else is counted.
  finish_print.Notify();
  ASSERT_TRUE(RunUntil(io_, [&] { return answered[4]; }));
  EXPECT_TRUE(answers[4].OK);
}

}  // namespace
}  // namespace vorn::daemon
