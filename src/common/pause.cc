// SPDX-License-Identifier: Apache-2.0
#include "common/pause.h"

#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "common/no_throw.h"

namespace vorn {

bool UseFinestTimerSlack() { return ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0; }

asio::awaitable<void> Pacer::Pause() {
  // One timer for the whole job: a pause then costs no allocation.
  if (!timer_) {
    const auto executor = co_await asio::this_coro::executor;
    timer_.emplace(executor);
    if (!timer_->Stepped()) {
      // Without a descriptor to spare the pacer waits on the loop's timer instead.
      const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
      if (fd >= 0) {
        std::error_code ec;
        alarm_.emplace(executor).assign(fd, ec);
        if (ec) {
          ::close(fd);
          alarm_.reset();
        }
      }
    }
  }
  const ClockTime deadline = timer_->Now() + step_;
  // Waited on here rather than in a coroutine of its own: this runs once a raster write.
  if (ArmAlarm(deadline)) {
    auto [ec] = co_await alarm_->async_wait(asio::posix::stream_descriptor::wait_read, kNoThrow);
    if (!ec) co_return;
  }
  (void)co_await timer_->WaitUntil(deadline);
}

bool Pacer::ArmAlarm(ClockTime deadline) {
  if (!alarm_) return false;
  // The steady clock is CLOCK_MONOTONIC, so its time points are the timerfd's own.
  const auto since_boot = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(since_boot.count() / 1'000'000'000);
  when.it_value.tv_nsec = static_cast<long>(since_boot.count() % 1'000'000'000);
  // Setting the timer also clears an expiry left unread from the pause before, so the
  // descriptor becomes readable at this deadline and not before; the loop checks the
  // descriptor again when the wait is queued, so an expiry that comes first is not missed.
  return ::timerfd_settime(alarm_->native_handle(), TFD_TIMER_ABSTIME, &when, nullptr) == 0;
}

}  // namespace vorn
