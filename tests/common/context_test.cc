// SPDX-License-Identifier: Apache-2.0
#include "common/context.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Checks how an end spreads through a tree of contexts: cancelling a parent reaches its children
// and grandchildren, while cancelling a child leaves the parent running, and the first reason is
// kept. Callbacks run when their context ends, or at once if it already has; removing one or
// releasing its context keeps it from running.
TEST(Context, CancelEndsChildrenWithParentsReason) {
  auto root = Context::Background();
  auto child = Context::WithCancel(root);
  auto grandchild = Context::WithCancel(child);
  root->Cancel();
  ASSERT_TRUE(grandchild->Done());
  EXPECT_TRUE(grandchild->Err()->IsCanceled());
  EXPECT_EQ(grandchild->Err()->text(), "context canceled");
}

TEST(Context, FirstReasonIsKept) {
  asio::io_context io;
  auto root = Context::Background();
  auto limited = Context::WithTimeout(root, io.get_executor(), 1ms);
  // Returns once the 1 ms timer has fired and no work is left, so the deadline is already the
  // reason when the two cancels follow.
  io.run();
  ASSERT_TRUE(limited->Done());
  limited->Cancel();
  root->Cancel();
  EXPECT_TRUE(limited->Err()->IsDeadlineExceeded());
  EXPECT_EQ(limited->Err()->text(), "context deadline exceeded");
  EXPECT_FALSE(Context::Background()->Done());
}

TEST(Context, CancellingChildLeavesParentRunning) {
  auto root = Context::Background();
  auto child = Context::WithCancel(root);
  child->Cancel();
  EXPECT_TRUE(child->Done());
  EXPECT_FALSE(root->Done());
}

TEST(Context, ReleasedChildDetachesFromParent) {
  auto root = Context::Background();
  int calls = 0;
  {
    // The only strong pointer in this test ends with the scope. A parent that kept the child alive
    // would run its callback on Cancel().
    auto child = Context::WithCancel(root);
    child->OnDone([&] { ++calls; });
  }
  root->Cancel();
  EXPECT_EQ(calls, 0);
}

TEST(Context, OnDoneAfterEndRunsAtOnceAndRemovedCallbackNeverRuns) {
  auto root = Context::Background();
  int removed_calls = 0, calls = 0;
  auto id = root->OnDone([&] { ++removed_calls; });
  root->RemoveOnDone(id);
  root->Cancel();
  root->OnDone([&] { ++calls; });
  EXPECT_EQ(removed_calls, 0);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vorn
