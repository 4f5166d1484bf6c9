// SPDX-License-Identifier: Apache-2.0
#include "daemon/socket_file.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "common/system_error.h"
#include "ipc/socket_path.h"
#include "ipc/unix_address.h"

namespace vorn::daemon {
namespace {

// A group entry lists its members; a group of thousands needs more than the first guess.
constexpr std::size_t kMaxGroupEntryBytes = 1 << 20;

std::unexpected<Error> SysFail(std::string_view what, const std::string& path, int errnum) {
  std::string text(what);
  text += ' ';
  text += path;
  text += ": ";
  text += SystemErrorText(errnum);
  return Fail(std::move(text));
}

}  // namespace

Result<void> MakeDirs(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return SysFail("mkdir", dir, ENOTDIR);
  }
  const std::string parent = ipc::ParentDir(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (auto made = MakeDirs(parent); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    const int err = errno;
    // Made meanwhile by someone else, or "a/b/." naming a directory that exists now.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return SysFail("mkdir", dir, err);
  }
  return {};
}

namespace {

// The address of `path`, or an error when it does not fit.
Result<ipc::UnixAddress> UnixAddress(const std::string& path) {
  auto address = ipc::MakeUnixAddress(path);
  if (!address) {
    return Fail("listen unix " + path + ": path too long for a unix socket (" +
                std::to_string(path.size()) + " bytes, at most " +
                std::to_string(ipc::MaxUnixPathBytes(path)) + ")");
  }
  return *address;
}

}  // namespace

bool SomeoneListens(const std::string& path) {
  auto address = UnixAddress(path);
  if (!address) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int rc;
  do {
    rc = ::connect(fd, address->data(), address->length);
  } while (rc != 0 && errno == EINTR);
  const bool listens = rc == 0 || errno == EAGAIN;
  ::close(fd);
  return listens;
}

namespace {

// What a bind that found the path taken met there, for anything but a socket.
std::string ObstacleText(const std::string& path) {
  struct stat st {};
  if (ipc::IsAbstractSocketPath(path) || ::lstat(path.c_str(), &st) != 0) return {};
  const char* what = nullptr;
  if (S_ISREG(st.st_mode)) {
    what = "a regular file";
  } else if (S_ISDIR(st.st_mode)) {
    what = "a directory that is not empty";
  } else if (S_ISLNK(st.st_mode)) {
    what = "a symbolic link";
  } else if (!S_ISSOCK(st.st_mode)) {
    what = "a file that is not a socket";
  }
  if (what == nullptr) return {};
  return std::string(what) + " is in the way (remove it, or give vornd another -socket path)";
}

}  // namespace

Result<void> RemoveStaleSocket(const std::string& path) {
  if (ipc::IsAbstractSocketPath(path)) {
    if (SomeoneListens(path)) return Fail("another vornd is listening on " + path);
    return {};
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISSOCK(st.st_mode)) {
    if (SomeoneListens(path)) return Fail("another vornd is listening on " + path);
    ::unlink(path.c_str());
  } else if (S_ISDIR(st.st_mode)) {
    ::rmdir(path.c_str());  // fails, and leaves it, unless it is empty
  }
  return {};
}

Result<int> ListenUnix(const std::string& path) {
  auto address = UnixAddress(path);
  if (!address) return Fail(address.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Fail("listen unix " + path + ": socket: " + SystemErrorText(errno));
  // The file is born with mode 0660 whatever the caller's mask: between bind and the
  // chmod that follows, no one outside the owner and group may connect.
  const mode_t mask = ::umask(0117);
  const int bound = ::bind(fd, address->data(), address->length);
  const int bind_errno = errno;
  ::umask(mask);
  if (bound != 0) {
    ::close(fd);
    if (bind_errno == EADDRINUSE) {
      if (std::string obstacle = ObstacleText(path); !obstacle.empty()) {
        return Fail("listen unix " + path + ": " + obstacle);
      }
    }
    return Fail("listen unix " + path + ": bind: " + SystemErrorText(bind_errno));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    ::close(fd);
    if (!ipc::IsAbstractSocketPath(path)) ::unlink(path.c_str());
    return Fail("listen unix " + path + ": listen: " + SystemErrorText(err));
  }
  return fd;
}

Result<void> setSocketPerms(const std::string& path, const std::string& group) {
  std::vector<char> buffer(1024);
  struct group entry {};
  struct group* found = nullptr;
  int rc;
  while ((rc = ::getgrnam_r(group.c_str(), &entry, buffer.data(), buffer.size(), &found)) ==
             ERANGE &&
         buffer.size() < kMaxGroupEntryBytes) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0) return Fail("user: lookup groupname " + group + ": " + SystemErrorText(rc));
  if (found == nullptr) return Fail("group: unknown group " + group);
  const gid_t gid = found->gr_gid;

  if (ipc::IsAbstractSocketPath(path)) {
    // Not a file name: touching a file of that name in the working directory would
    // change someone else's file.
    return Fail("chown " + path + ": an abstract socket has no file");
  }
  int chown_rc;
  do {
    chown_rc = ::chown(path.c_str(), static_cast<uid_t>(-1), gid);
  } while (chown_rc != 0 && errno == EINTR);
  if (chown_rc != 0) return SysFail("chown", path, errno);
  if (::chmod(path.c_str(), 0660) != 0) return SysFail("chmod", path, errno);
  return {};
}

}  // namespace vorn::daemon
