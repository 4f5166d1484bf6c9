// SPDX-License-Identifier: Apache-2.0
#include "mxw01/print_completion.h"

#include <asio/this_coro.hpp>
#include <string>

#include "common/failure_phrases.h"
#include "common/wakeup.h"
#include "mxw01/notification.h"

namespace vorn::mxw01 {

// Shared with the handlers, which may still be called after the exchange has stopped
// waiting (until the disconnect takes effect); the exchange simply lets go of it.
struct PrintCompletion::State {
  explicit State(const asio::any_io_executor& executor) : wakeup(executor) {}
  bool printed = false;
  bool link_lost = false;
  Wakeup wakeup;
};

asio::awaitable<Result<PrintCompletion>> PrintCompletion::Watch(ble::GattClient& client,
                                                                ble::Characteristic& notifyChr) {
  auto state = std::make_shared<State>(co_await asio::this_coro::executor);
  (void)co_await client.DiscoverDescriptors(notifyChr);
  // Named locals: g++ 12 destroys a temporary inside a co_await expression twice.
  ble::NotificationHandler offer = [state](Bytes value) {
    auto header = ParseNotification(value);
    if (!header || header->cmd != CmdPrintComplete) return;
    state->printed = true;
    state->wakeup.Notify();
  };
  auto subscribed = co_await client.Subscribe(notifyChr, std::move(offer));
  if (!subscribed) co_return Fail(subscribed.error());
  client.SetLinkLostHandler([state](const Error&) {
    state->link_lost = true;
    state->wakeup.Notify();
  });
  co_return PrintCompletion(std::move(state));
}

namespace {

Error NotConfirmed(std::string_view why) {
  std::string text(phrases::kNotConfirmed);
  text += ": ";
  text += why;
  return Error(std::move(text), Cause::kNotConfirmed);
}

}  // namespace

asio::awaitable<Result<void>> PrintCompletion::Wait(const Context::Ptr& limit,
                                                    std::chrono::steady_clock::duration within) {
  const ClockTime deadline = state_->wakeup.Now() + within;
  ContextWatch watch(limit, state_->wakeup);
  while (true) {
    // A notification that came just before the link went is still the printer's word.
    if (state_->printed) co_return Result<void>{};
    if (state_->link_lost) {
      co_return Fail(NotConfirmed("link lost after the raster was sent"));
    }
    if (limit->Done()) {
      co_return Fail(limit->Err()->Wrap(phrases::kNotConfirmed).WithCause(Cause::kNotConfirmed));
    }
    if (!co_await state_->wakeup.WaitUntil(deadline)) {
      if (state_->printed) co_return Result<void>{};
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(within).count();
      co_return Fail(NotConfirmed("no print-complete notification within " +
                                  std::to_string(seconds) + " s"));
    }
  }
}

}  // namespace vorn::mxw01
