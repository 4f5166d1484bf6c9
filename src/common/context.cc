// SPDX-License-Identifier: Apache-2.0
#include "common/context.h"

#include <utility>
#include <vector>

#include "common/clock.h"

namespace vorn {

// Each way of ending a context leads to Finish, which records the first reason and then runs the
// registered callbacks. A child registers such a callback with its parent, so an end travels down
// the tree with its reason. Children own their parent, while the parent's and the timer's
// callbacks hold the child weakly and cannot keep a dropped one alive.
Context::Ptr Context::Background() { return Ptr(new Context()); }

Context::Ptr Context::WithCancel(const Ptr& parent) {
  Ptr child(new Context());
  // Set before OnDone, which runs the callback at once if the parent has already ended, and the
  // callback reads parent_.
  child->parent_ = parent;
  std::weak_ptr<Context> weak = child;
  child->parent_registration_ = parent->OnDone([weak] {
    if (auto self = weak.lock()) self->Finish(*self->parent_->Err());
  });
  return child;
}

Context::Ptr Context::WithTimeout(const Ptr& parent, const asio::any_io_executor& executor,
                                  Duration timeout) {
  Ptr child = WithCancel(parent);
  if (child->Done()) return child;
  child->timer_ = std::make_unique<Timer>(executor);
  std::weak_ptr<Context> weak = child;
  child->timer_->AsyncWaitUntil(child->timer_->Now() + timeout, [weak](bool reached) {
    if (!reached) return;
    if (auto self = weak.lock()) self->Finish(Error::DeadlineExceeded());
  });
  return child;
}

Context::~Context() {
  if (parent_) parent_->RemoveOnDone(parent_registration_);
  if (timer_) timer_->Cancel();
}

void Context::Cancel() { Finish(Error::Canceled()); }

std::uint64_t Context::OnDone(Callback callback) {
  std::uint64_t id = next_id_++;
  if (Done()) {
    callback();
    return id;
  }
  callbacks_.emplace(id, std::move(callback));
  return id;
}

void Context::RemoveOnDone(std::uint64_t id) { callbacks_.erase(id); }

void Context::Finish(Error reason) {
  if (Done()) return;
  // Recorded before the callbacks run, so they see Done() as true and a nested Finish returns at
  // once.
  err_ = std::move(reason);
  if (timer_) timer_->Cancel();
  // A callback may release this context or others: run from a copy, keep self alive.
  Ptr keep_alive = shared_from_this();
  auto callbacks = std::exchange(callbacks_, {});
  for (auto& [id, callback] : callbacks) callback();
}

}  // namespace vorn
