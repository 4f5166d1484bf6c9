// SPDX-License-Identifier: Apache-2.0
#include "mxw01/print_completion.h"

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include "tests/support/fake_printer.h"
#include "tests/support/run_task.h"

namespace vorn::mxw01 {
namespace {

using namespace std::chrono_literals;
using testing::FakeGattClient;
using testing::FakeLink;
using testing::MakeNotification;
using test::RunTask;

// Subscribes on a fresh link, lets `meanwhile` act on it (the job being sent), then
// waits at most `within`.
struct Confirmation {
  // Before the link: the link's handlers hold timers of this loop.
  asio::io_context io;
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  // Passed to Wait; the "limit ended" case cancels it from a handler on the loop.
  Context::Ptr limit = Context::WithCancel(Context::Background());

  Result<void> Run(const std::function<void(Confirmation&)>& meanwhile,
                   std::chrono::steady_clock::duration within = 60s) {
    FakeGattClient client(link);
    return RunTask(io, WatchAndWait(client, meanwhile, within));
  }

  // The coroutine keeps references to client and meanwhile. Both stay valid because Run does not
  // return until RunTask has its result.
  asio::awaitable<Result<void>> WatchAndWait(FakeGattClient& client,
                                             const std::function<void(Confirmation&)>& meanwhile,
                                             std::chrono::steady_clock::duration within) {
    auto notify_chr = testing::MakeCharacteristic(0xAE02, testing::kNotifyHandle);
    auto watch = co_await PrintCompletion::Watch(client, notify_chr);
    // A failed subscription ends here with its own error, before meanwhile is called.
    if (!watch) co_return Fail(watch.error());
    // What meanwhile does directly happens after subscribing but before Wait starts. What it posts
    // to io can run only once this coroutine suspends, so it arrives during the wait.
    meanwhile(*this);
    co_return co_await watch->Wait(limit, within);
  }
};

Bytes PrintComplete() { return MakeNotification(CmdPrintComplete, 1, {0x00}); }

TEST(PrintCompletion, ReturnsOnThePrintCompleteNotificationAndSkipsOthers) {
  struct Case {
    const char* name;
    std::function<void(Confirmation&)> meanwhile;
  };
  const Case cases[] = {
      {"while the job was sent", [](Confirmation& c) { c.link->Notify(PrintComplete()); }},
      {"after others",
       [](Confirmation& c) {
         asio::post(c.io, [&c] {
           c.link->Notify(MakeNotification(0xA1, 8, Bytes(10)));
           c.link->Notify(Bytes{0x22, 0x21, 0xAA, 0x00, 0x01});    // too short
           c.link->Notify(Bytes{0x21, 0x22, 0xAA, 0x00, 0x01, 0x00});  // wrong header
           c.link->Notify(PrintComplete());
         });
       }},
      {"just before the link went",
       [](Confirmation& c) {
         // Both events come from one handler, completion first: losing the link afterwards must
         // not turn a confirmed print into a failure.
         asio::post(c.io, [&c] {
           c.link->Notify(PrintComplete());
           c.link->LoseLink();
         });
       }},
  };
  for (const Case& c : cases) {
    Confirmation confirmation;
    auto waited = confirmation.Run(c.meanwhile);
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(waited.has_value()) << c.name << ": " << waited.error().text();
    // The whole list is compared, so any call on the link beyond these two would fail the case.
    EXPECT_EQ(confirmation.link->calls,
              (std::vector<std::string>{"descriptors 0x0005", "subscribe 0x0005"})) << c.name;
  }
}

TEST(PrintCompletion, FailsSayingThePrintIsNotConfirmed) {
  struct Case {
    const char* name;
    std::function<void(Confirmation&)> meanwhile;
    std::chrono::steady_clock::duration within;
    const char* error;
  };
  // The first case loses the link before Wait begins, so Wait has to notice a loss that has
  // already happened. The silent printer gets a 1 s limit, as that case runs until its time is up.
  const Case cases[] = {
      {"link lost while sending", [](Confirmation& c) { c.link->LoseLink(); }, 60s,
       "print not confirmed: link lost after the raster was sent"},
      {"link lost while waiting",
       [](Confirmation& c) {
         asio::post(c.io, [&c] {
           // An unrelated notification must not count as confirmation, so the loss that follows
           // still decides the outcome.
           c.link->Notify(MakeNotification(0xA1, 8, Bytes(10)));
           c.link->LoseLink();
         });
       },
       60s, "print not confirmed: link lost after the raster was sent"},
      {"limit ended", [](Confirmation& c) { asio::post(c.io, [&c] { c.limit->Cancel(); }); }, 60s,
       "print not confirmed: context canceled"},
      {"printer silent", [](Confirmation&) {}, 1s,
       "print not confirmed: no print-complete notification within 1 s"},
  };
  for (const Case& c : cases) {
    Confirmation confirmation;
    auto waited = confirmation.Run(c.meanwhile, c.within);
    ASSERT_FALSE(waited.has_value()) << c.name;
    EXPECT_EQ(waited.error().text(), c.error) << c.name;
    // Link loss, cancellation and timeout share one cause, so a caller can recognise an
    // unconfirmed print without reading the text.
    EXPECT_EQ(waited.error().cause(), Cause::kNotConfirmed) << c.name;
  }
}

TEST(PrintCompletion, PassesTheSubscriptionErrorThrough) {
  Confirmation confirmation;
  // With no descriptors to find, Watch fails and meanwhile must not run, which ADD_FAILURE
  // enforces.
  confirmation.link->notify_descriptors.clear();
  auto waited = confirmation.Run([](Confirmation&) { ADD_FAILURE() << "no wait without a subscription"; });
  ASSERT_FALSE(waited.has_value());
  // The text has no "print not confirmed" prefix, unlike the errors that come from Wait.
  EXPECT_EQ(waited.error().text(), "CCCD not found");
}

}  // namespace
}  // namespace vorn::mxw01
