// SPDX-License-Identifier: Apache-2.0
#include "common/pause.h"

#include <sys/prctl.h>

#include <algorithm>
#include <asio/this_coro.hpp>

namespace vorn {

bool UseFinestTimerSlack() { return ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0; }

asio::awaitable<void> Pacer::Pause() {
  // One timer for the whole job: a pause then costs no allocation.
  if (!timer_) timer_.emplace(co_await asio::this_coro::executor);
  const ClockTime now = timer_->Now();
  const ClockTime earliest = now + step_ - kMaxCatchUp;
  deadline_ = deadline_ ? std::max(*deadline_ + step_, earliest) : now + step_;
  (void)co_await timer_->WaitUntil(*deadline_);
}

}  // namespace vorn
