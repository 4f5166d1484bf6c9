// SPDX-License-Identifier: Apache-2.0
#include "common/clock.h"

#include <asio/execution/context.hpp>
#include <asio/post.hpp>
#include <asio/query.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <set>

#include "common/no_throw.h"

namespace vorn {
namespace detail {

struct ManualClockState {
  ClockTime now = std::chrono::steady_clock::now();
  // The timers of the loop; a parked one waits for `now` to reach its deadline.
  std::set<Timer*> timers;

  void Advance(ClockDuration step) {
    now += step;
    for (Timer* timer : timers) {
      if (timer->parked_ && timer->deadline_ <= now) Release(*timer);
    }
  }

  static void Release(Timer& timer) {
    timer.parked_ = false;
    *timer.stepped_past_ = true;
    timer.timer_.cancel();
  }
};

}  // namespace detail

namespace {

// Holds a loop's manual clock, for as long as the loop lives.
class ClockService : public asio::execution_context::service {
 public:
  using key_type = ClockService;
  static inline asio::execution_context::id id;
  explicit ClockService(asio::execution_context& context) : service(context) {}
  std::shared_ptr<detail::ManualClockState> manual;

 private:
  void shutdown() override {}
};

asio::execution_context& LoopOf(const asio::any_io_executor& executor) {
  return asio::query(executor, asio::execution::context);
}

std::shared_ptr<detail::ManualClockState> ManualStateOf(const asio::any_io_executor& executor) {
  asio::execution_context& loop = LoopOf(executor);
  if (!asio::has_service<ClockService>(loop)) return nullptr;
  return asio::use_service<ClockService>(loop).manual;
}

}  // namespace

ClockTime Now(const asio::any_io_executor& executor) {
  if (auto manual = ManualStateOf(executor)) return manual->now;
  return std::chrono::steady_clock::now();
}

Timer::Timer(const asio::any_io_executor& executor)
    : timer_(executor), manual_(ManualStateOf(executor)) {
  if (manual_) manual_->timers.insert(this);
}

Timer::~Timer() {
  if (manual_) manual_->timers.erase(this);
}

ClockTime Timer::Now() const {
  return manual_ ? manual_->now : std::chrono::steady_clock::now();
}

void Timer::Arm(ClockTime deadline) {
  if (!manual_) {
    timer_.expires_at(deadline);
    return;
  }
  deadline_ = deadline;
  parked_ = true;
  stepped_past_ = std::make_shared<bool>(false);
  timer_.expires_at(ClockTime::max());
  if (deadline > manual_->now) return;
  // A deadline already reached completes the next time the loop runs, as a real
  // timer's would. Not through an expired asio timer: the reactor arms its own timerfd
  // a nanosecond ahead for that, and a poll of the loop can run before it fires, so a
  // test that settles the loop would find the wait still pending on a loaded machine.
  // The token tells this wait from a later one of the same timer, or of a new timer
  // at the same address, since the handler holds it alive.
  asio::post(timer_.get_executor(), [state = std::weak_ptr(manual_), timer = this,
                                     token = stepped_past_] {
    auto manual = state.lock();
    if (!manual || !manual->timers.contains(timer)) return;
    if (timer->stepped_past_ == token && timer->parked_) {
      detail::ManualClockState::Release(*timer);
    }
  });
}

asio::awaitable<bool> Timer::WaitUntil(ClockTime deadline) {
  Arm(deadline);
  auto stepped_past = stepped_past_;
  auto [error] = co_await timer_.async_wait(kNoThrow);
  parked_ = false;
  co_return !error || (stepped_past && *stepped_past);
}

void Timer::AsyncWaitUntil(ClockTime deadline, std::function<void(bool reached)> done) {
  Arm(deadline);
  timer_.async_wait(
      [stepped_past = stepped_past_, done = std::move(done)](const std::error_code& error) {
        done(!error || (stepped_past && *stepped_past));
      });
}

void Timer::Cancel() {
  parked_ = false;
  timer_.cancel();
}

ManualClock::ManualClock(asio::execution_context& context) {
  auto& service = asio::use_service<ClockService>(context);
  if (!service.manual) service.manual = std::make_shared<detail::ManualClockState>();
  state_ = service.manual;
}

ClockTime ManualClock::Now() const { return state_->now; }

void ManualClock::Advance(ClockDuration step) { state_->Advance(step); }

std::optional<ClockTime> ManualClock::NextDeadline() const {
  std::optional<ClockTime> next;
  for (const Timer* timer : state_->timers) {
    if (!timer->parked_ || timer->deadline_ == ClockTime::max()) continue;
    // A wait already due is released by the loop's next run, not by a step back.
    const ClockTime due = std::max(timer->deadline_, state_->now);
    if (!next || due < *next) next = due;
  }
  return next;
}

}  // namespace vorn
