// SPDX-License-Identifier: Apache-2.0
#include "ipc/socket_path.h"

#include <gtest/gtest.h>

namespace vorn::ipc {
namespace {

TEST(CleanPathTest, ResolvesElementsTextually) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"/", "/"},
      {"//a//b//", "/a/b"},
      {"a/./b/.", "a/b"},
      {"/a/b/../c", "/a/c"},
      {"/../a", "/a"},
      {"a/../..", ".."},
      {"../../a/../b", "../../b"},
      {"./", "."},
      {"a/..", "."},
      {"/../a/..", "/"},
      {"../a/../../b", "../../b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << "path: " << in;
}

TEST(ParentDirTest, TakesEverythingUpToTheLastSlash) {
  EXPECT_EQ(ParentDir("/run/vorn/vornd.sock"), "/run/vorn");
  EXPECT_EQ(ParentDir("/vornd.sock"), "/");
  EXPECT_EQ(ParentDir("vornd.sock"), ".");
  EXPECT_EQ(ParentDir("a//b/../c.sock"), "a");
}

// The daemon and vornctl both resolve the path here, so a client finds the socket
// wherever the daemon it would start listens.
TEST(AutoSocketPathTest, PrefersExplicitThenXdgThenSystem) {
  struct Case {
    const char* explicit_path;
    const char* xdg;
    const char* want;
  };
  const Case cases[] = {
      {"rel/d.sock", "/run/user/1000", "rel/d.sock"},  // explicit path kept as given
      {"/x//y/../d.sock", nullptr, "/x//y/../d.sock"},
      {"@vorn", nullptr, "@vorn"},  // abstract names too
      {"", "/run/user/1000", "/run/user/1000/vorn/vornd.sock"},
      {"", "/run/user/1000/", "/run/user/1000/vorn/vornd.sock"},
      {"", "/run//user/./1000/../1001", "/run/user/1001/vorn/vornd.sock"},
      {"", "rel", "rel/vorn/vornd.sock"},
      {"", "", "/run/vorn/vornd.sock"},  // empty counts as unset
      {"", nullptr, "/run/vorn/vornd.sock"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(autoSocketPath(c.explicit_path, c.xdg), c.want)
        << "explicit: " << c.explicit_path << " xdg: " << (c.xdg ? c.xdg : "(unset)");
  }
}

}  // namespace
}  // namespace vorn::ipc
