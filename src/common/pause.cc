#include "common/pause.h"

#include <sys/prctl.h>

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace vorn {

bool UseFinestTimerSlack() { return ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0; }

asio::awaitable<void> Pacer::Pause() {
  const Clock::time_point earliest = Clock::now() + step_ - kMaxCatchUp;
  deadline_ = deadline_ ? std::max(*deadline_ + step_, earliest) : earliest + kMaxCatchUp;
  // One timer for the whole job: a pause then costs no allocation.
  if (!timer_) timer_.emplace(co_await asio::this_coro::executor);
  timer_->expires_at(*deadline_);
  co_await timer_->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

}  // namespace vorn
