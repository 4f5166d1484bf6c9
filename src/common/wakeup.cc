#include "common/wakeup.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace vorn {
namespace {
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);
}

Wakeup::Wakeup(const asio::any_io_executor& executor) : timer_(executor) {}

void Wakeup::Notify() {
  pending_ = true;
  timer_.cancel();
}

asio::awaitable<void> Wakeup::Wait() {
  while (!pending_) {
    timer_.expires_at(asio::steady_timer::time_point::max());
    co_await timer_.async_wait(kNoThrow);
  }
  pending_ = false;
}

asio::awaitable<bool> Wakeup::WaitFor(std::chrono::steady_clock::duration timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!pending_) {
    if (std::chrono::steady_clock::now() >= until) co_return false;
    timer_.expires_at(until);
    co_await timer_.async_wait(kNoThrow);
  }
  pending_ = false;
  co_return true;
}

ContextWatch::ContextWatch(Context::Ptr context, Wakeup& wakeup)
    : context_(std::move(context)), id_(context_->OnDone([&wakeup] { wakeup.Notify(); })) {}

ContextWatch::~ContextWatch() { context_->RemoveOnDone(id_); }

asio::awaitable<Error> WaitDone(Context::Ptr context) {
  Wakeup wakeup(co_await asio::this_coro::executor);
  ContextWatch watch(context, wakeup);
  while (!context->Done()) co_await wakeup.Wait();
  co_return *context->Err();
}

asio::awaitable<void> Sleep(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(kNoThrow);
}

}  // namespace vorn
