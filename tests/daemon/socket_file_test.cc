// SPDX-License-Identifier: Apache-2.0
#include "daemon/socket_file.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace vorn::daemon {
namespace {

namespace fs = std::filesystem;

// Exercises the socket file helpers against the real file system and real Unix sockets: creating
// directories, clearing stale sockets, listening, and setting group and mode. Each test works in
// its own temporary directory, which Path prefixes to names and TearDown deletes. The working
// directory and the umask belong to the whole process, so the fixture restores the first and the
// tests that change the second put it back themselves. Descriptors returned by ListenUnix are
// closed by the test that opened them.
class SocketFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/vornd-socket-file-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    cwd_ = fs::current_path();
  }
  void TearDown() override {
    // Some tests change into the temporary directory, so the process leaves it before it is
    // deleted.
    fs::current_path(cwd_);
    fs::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // The mode passes through the process umask, as with any open that creates a file.
  static void MakeFile(const std::string& path, mode_t mode = 0600) {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, mode);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }

  // Uses lstat, so a symbolic link reports itself and not its target. The result includes the file
  // type bits; callers that want permissions alone mask with 07777.
  static mode_t Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
  }

  // Gives an empty string when the group id has no entry in the group database.
  static std::string CurrentGroupName() {
    struct group* entry = ::getgrgid(::getgid());
    return entry ? entry->gr_name : "";
  }

  std::string dir_;
  fs::path cwd_;
};

TEST_F(SocketFileTest, MakeDirsCreatesMissingParentsWithMode0755) {
  // With the mask cleared, the modes seen below are the ones MakeDirs asks for, not the result of
  // the caller's umask.
  mode_t old_mask = ::umask(0);
  auto made = MakeDirs(Path("a/b/c"));
  ::umask(old_mask);
  ASSERT_TRUE(made) << made.error().text();
  for (const char* dir : {"a", "a/b", "a/b/c"}) EXPECT_EQ(Mode(Path(dir)), S_IFDIR | 0755) << dir;
  EXPECT_TRUE(MakeDirs(Path("a/b/c")));  // existing: left as it is
}

TEST_F(SocketFileTest, MakeDirsFailsUnderARegularFile) {
  MakeFile(Path("file"));
  auto made = MakeDirs(Path("file/sub"));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text(), "mkdir " + Path("file") + ": not a directory");
}

// Leaving something in place is not an error: the call succeeds for the regular file, the full
// directory, the link and even the missing name.
TEST_F(SocketFileTest, RemoveStaleSocketTakesOnlySocketsAndEmptyDirectories) {
  auto listening = ListenUnix(Path("stale.sock"));
  ASSERT_TRUE(listening);
  ::close(*listening);  // a socket file left behind by an earlier run
  MakeFile(Path("regular"));
  fs::create_directory(Path("empty"));
  fs::create_directories(Path("full/inner"));
  fs::create_symlink(Path("stale.sock"), Path("link"));

  struct Case {
    const char* name;
    bool removed;
  };
  // The socket goes first, which leaves the link dangling. The checks therefore use
  // symlink_status, since a plain exists would follow the link and report it missing.
  for (const Case& c : {Case{"stale.sock", true}, Case{"empty", true}, Case{"regular", false},
                        Case{"full", false}, Case{"link", false}, Case{"nothing-here", false}}) {
    const bool existed = fs::exists(fs::symlink_status(Path(c.name)));
    EXPECT_TRUE(RemoveStaleSocket(Path(c.name))) << c.name;
    EXPECT_EQ(fs::exists(fs::symlink_status(Path(c.name))), existed && !c.removed) << c.name;
  }
}

TEST_F(SocketFileTest, ASocketThatTakesConnectionsIsNeverTakenOver) {
  // Abstract names are not confined to the temporary directory, so the process id keeps parallel
  // runs apart.
  const std::string abstract = "@vornd-live-" + std::to_string(::getpid());
  for (const std::string& path : {Path("live.sock"), abstract}) {
    auto listening = ListenUnix(path);
    ASSERT_TRUE(listening) << listening.error().text();
    EXPECT_TRUE(SomeoneListens(path)) << path;
    auto cleared = RemoveStaleSocket(path);
    ASSERT_FALSE(cleared) << path;
    EXPECT_EQ(cleared.error().text(), "another vornd is listening on " + path);
    // Only the path form has a file to look at; the refused clearing must have left it a socket.
    if (path != abstract) {
      EXPECT_TRUE(S_ISSOCK(Mode(path)));
    }
    ::close(*listening);
    // Closed, it refuses connections: stale, and replaced.
    EXPECT_FALSE(SomeoneListens(path)) << path;
    EXPECT_TRUE(RemoveStaleSocket(path)) << path;
  }
  EXPECT_FALSE(fs::exists(Path("live.sock")));
}

// Tries both extremes: a mask of 0 would let a wider mode through, and 0077 would strip the
// group's access. Both files must still end up as 0660.
TEST_F(SocketFileTest, TheSocketFileIsBornWithMode0660WhateverTheMask) {
  const mode_t mask = ::umask(0);
  auto listening = ListenUnix(Path("open.sock"));
  ::umask(0077);
  auto closed = ListenUnix(Path("closed.sock"));
  // umask returns the mask it replaces, so this one call both checks that 0077 survived ListenUnix
  // and restores the original.
  EXPECT_EQ(::umask(mask), 0077u);  // the caller's mask is given back
  ASSERT_TRUE(listening && closed);
  EXPECT_EQ(Mode(Path("open.sock")) & 07777, 0660u);
  EXPECT_EQ(Mode(Path("closed.sock")) & 07777, 0660u);
  ::close(*listening);
  ::close(*closed);
}

// Things that are not cleared away make listening fail, and the error names what kind of thing is
// there. The link is reported as a link although it points to a regular file.
TEST_F(SocketFileTest, ListenSaysWhatIsInTheWayOfTheSocket) {
  MakeFile(Path("regular"));
  fs::create_directories(Path("full/inner"));
  fs::create_symlink(Path("regular"), Path("link"));
  struct Case {
    const char* name;
    const char* what;
  };
  for (const Case& c : {Case{"regular", "a regular file"}, Case{"full", "a directory that is not empty"},
                        Case{"link", "a symbolic link"}}) {
    auto listening = ListenUnix(Path(c.name));
    ASSERT_FALSE(listening) << c.name;
    EXPECT_EQ(listening.error().text(),
              "listen unix " + Path(c.name) + ": " + c.what +
                  " is in the way (remove it, or give vornd another -socket path)");
  }
}

// The at sign stands for the leading zero byte of an abstract address, and no terminating zero is
// needed: 1 + 107 = 108 bytes fill sun_path, and one more makes 109.
TEST_F(SocketFileTest, AnAbstractNameFitsUpTo107BytesAfterItsAtSign) {
  const std::string fits = "@" + std::string(107, 'a');
  auto good = ListenUnix(fits);
  ASSERT_TRUE(good) << good.error().text();
  EXPECT_TRUE(SomeoneListens(fits));
  ::close(*good);
  auto bad = ListenUnix(fits + "b");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "listen unix " + fits + "b: path too long for a unix socket "
                                "(109 bytes, at most 108)");
}

TEST_F(SocketFileTest, ListenFailsWhenThePathDoesNotFitTheAddress) {
  // sun_path holds 108 bytes; a path needs its terminating zero byte too.
  std::string fits = Path("");
  // Pads the name so that the whole path is 107 bytes, however long the temporary directory's name
  // is.
  fits += std::string(107 - fits.size(), 'f');
  std::string too_long = fits + "g";
  ASSERT_EQ(fits.size(), 107u);

  auto good = ListenUnix(fits);
  ASSERT_TRUE(good) << good.error().text();
  ::close(*good);
  auto bad = ListenUnix(too_long);
  ASSERT_FALSE(bad);
  // rfind with position 0 is a prefix test; the reason after the path is left open.
  EXPECT_EQ(bad.error().text().rfind("listen unix " + too_long + ": ", 0), 0u) << bad.error().text();
  EXPECT_FALSE(fs::exists(too_long));
}

// The first socket is still open here, so its path is in use and not stale.
TEST_F(SocketFileTest, ListenFailsWhileAnotherSocketHoldsThePath) {
  auto first = ListenUnix(Path("d.sock"));
  ASSERT_TRUE(first);
  auto second = ListenUnix(Path("d.sock"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "listen unix " + Path("d.sock") + ": bind: address already in use");
  ::close(*first);
}

TEST_F(SocketFileTest, AtSignListensInTheAbstractNamespaceWithoutAFile) {
  // If the name were wrongly taken as a relative path, its file would appear in this directory,
  // where the check below looks.
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  const std::string name = "@vornd-test-" + std::to_string(::getpid());
  auto listening = ListenUnix(name);
  ASSERT_TRUE(listening) << listening.error().text();
  EXPECT_FALSE(fs::exists(Path(name)));

  int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path[0] stays zero, which marks the address as abstract; the name without its at sign
  // follows.
  std::memcpy(address.sun_path + 1, name.data() + 1, name.size() - 1);
  // The length must be exact, because trailing zero bytes would count as part of an abstract name.
  // The leading zero replaces the at sign, so name.size() is already right.
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), length), 0) << std::strerror(errno);
  ::close(client);
  ::close(*listening);
}

TEST_F(SocketFileTest, SetSocketPermsGivesGroupAndMode0660) {
  // Uses the process's own group, since an ordinary user may only give a file to a group they
  // belong to.
  const std::string group = CurrentGroupName();
  ASSERT_FALSE(group.empty());
  auto listening = ListenUnix(Path("d.sock"));
  ASSERT_TRUE(listening);
  auto set = setSocketPerms(Path("d.sock"), group);
  ASSERT_TRUE(set) << set.error().text();
  struct stat st {};
  ASSERT_EQ(::stat(Path("d.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_gid, ::getgid());
  EXPECT_EQ(st.st_uid, ::getuid());
  ::close(*listening);
}

// The group is looked up before the file is changed, so an unknown group leaves the existing
// file's mode at 0600.
TEST_F(SocketFileTest, SetSocketPermsReportsEachFailingStep) {
  const std::string group = CurrentGroupName();
  MakeFile(Path("present"));
  struct Case {
    std::string path;
    std::string group;
    std::string error;
  };
  const Case cases[] = {
      {Path("present"), "no-such-group-vornd", "group: unknown group no-such-group-vornd"},
      {Path("missing"), group, "chown " + Path("missing") + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    auto set = setSocketPerms(c.path, c.group);
    ASSERT_FALSE(set) << c.path;
    EXPECT_EQ(set.error().text(), c.error);
  }
  EXPECT_EQ(Mode(Path("present")) & 07777, 0600u);  // untouched by the failed look-up
}

// A regular file with the same spelling sits in the working directory; the call must fail at the
// chown step and leave that file's mode alone.
TEST_F(SocketFileTest, SetSocketPermsLeavesAFileNamedLikeAnAbstractSocketAlone) {
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  MakeFile(Path("@name"), 0600);
  auto set = setSocketPerms("@name", CurrentGroupName());
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text().rfind("chown @name: ", 0), 0u) << set.error().text();
  EXPECT_EQ(Mode(Path("@name")) & 07777, 0600u);
}

}  // namespace
}  // namespace vorn::daemon
