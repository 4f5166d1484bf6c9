// SPDX-License-Identifier: Apache-2.0
#pragma once
// Cancellation contexts with time limits, as a tree: a context ends when it is
// cancelled, when its deadline passes, or when its parent ends, whichever comes first,
// and keeps the first reason. The shutdown context is the root that SIGINT and SIGTERM
// cancel; every exchange derives its time limit from it.
//
// Threading: a context belongs to the one event-loop thread that created it; all calls
// happen there.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "common/error.h"

namespace asio {
class any_io_executor;
}

namespace vorn {

class Timer;

class Context : public std::enable_shared_from_this<Context> {
 public:
  using Ptr = std::shared_ptr<Context>;
  using Callback = std::function<void()>;
  using Duration = std::chrono::steady_clock::duration;

  // A root that ends only when cancelled.
  static Ptr Background();
  // Ends when Cancel() is called or the parent ends.
  static Ptr WithCancel(const Ptr& parent);
  // Ends `timeout` from now on the loop's clock with "context deadline exceeded", or
  // as WithCancel.
  static Ptr WithTimeout(const Ptr& parent, const asio::any_io_executor& executor,
                         Duration timeout);

  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  // Releasing a context detaches it from its parent and stops its timer.
  ~Context();

  // Ends the context with "context canceled". Harmless when it has already ended.
  void Cancel();

  bool Done() const { return err_.has_value(); }
  // Why the context ended; empty while it runs.
  const std::optional<Error>& Err() const { return err_; }

  // Runs `callback` once when the context ends (at once if it already has). The
  // returned id removes it again; removal after it ran is harmless.
  std::uint64_t OnDone(Callback callback);
  void RemoveOnDone(std::uint64_t id);

 private:
  Context() = default;
  void Finish(Error reason);

  std::optional<Error> err_;
  std::map<std::uint64_t, Callback> callbacks_;
  std::uint64_t next_id_ = 1;
  Ptr parent_;
  std::uint64_t parent_registration_ = 0;
  std::unique_ptr<Timer> timer_;
};

}  // namespace vorn
