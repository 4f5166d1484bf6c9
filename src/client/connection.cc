// SPDX-License-Identifier: Apache-2.0
#include "client/connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "common/system_error.h"
#include "ipc/socket_path.h"
#include "ipc/unix_address.h"

namespace vorn::client {
namespace {

using Clock = std::chrono::steady_clock;

// Answers are small objects; this only stops a broken peer from filling memory.
constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

// What is left of the wait until `deadline`, for poll, in whole milliseconds (rounded
// up, so that a wait never ends before its deadline), at most `most`.
int PollMillis(Clock::time_point deadline, std::chrono::milliseconds most) {
  // A deadline already past gives a negative rest, which is raised to 0 so that poll returns at
  // once instead of waiting forever. With `most` at 200 ms, 250.2 ms left gives 200 and 50.2 ms
  // left gives 51.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), most).count());
}

}  // namespace

std::string DaemonSocketPath(std::string_view explicit_path) {
  return ipc::autoSocketPath(explicit_path, std::getenv("XDG_RUNTIME_DIR"));
}

std::string ConnectHint(int error_number) {
  switch (error_number) {
    // ENOENT means there is no socket file at the path; ECONNREFUSED means nothing listens on it.
    case ENOENT:
    case ECONNREFUSED:
      return "is vornd running? (systemctl status vornd)";
    case EACCES:
    case EPERM:
      return "is your user in group vorn? (sudo usermod -aG vorn $USER, then log in again)";
    default:
      return "";
  }
}

std::chrono::milliseconds PrintAnswerLimit(int lines) {
  // 500 lines give 300 s + 100 s = 400 s; a negative count adds nothing.
  return kQueryAnswerLimit + std::chrono::milliseconds(200) * std::max(lines, 0);
}

Outcome<Connection> Connection::Open(const std::string& path) {
  auto failure = [&](FailureKind kind, const std::string& reason) {
    return Fails(kind, "cannot connect to " + path + ": " + reason);
  };
  if (path.empty()) return failure(FailureKind::kUnreachable, "empty socket path");
  const auto address = ipc::MakeUnixAddress(path);
  if (!address) return failure(FailureKind::kUnreachable, "socket path too long");

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failure(FailureKind::kUnreachable, SystemErrorText(errno));
  int rc;
  do {
    rc = ::connect(fd, address->data(), address->length);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Kept before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    const std::string hint = ConnectHint(err);
    const FailureKind kind =
        err == EACCES || err == EPERM ? FailureKind::kRefused : FailureKind::kUnreachable;
    return failure(kind, SystemErrorText(err) + (hint.empty() ? "" : " \u2014 " + hint));
  }
  // From here the Connection owns the descriptor and closes it; until now each failing path had to
  // close it by hand.
  return Connection(fd);
}

// The source is left with -1, so its destructor does not close the descriptor that moved here.
Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  // Without this check a self-move would close the very socket it is to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    pending_ = std::move(other.pending_);
  }
  return *this;
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

Outcome<std::string> Connection::Exchange(std::string_view line, const Waiting& waiting) {
  // One deadline covers both halves, so time spent sending is taken from the time left for the
  // answer.
  const Clock::time_point deadline = Clock::now() + waiting.limit;
  std::string framed(line);
  framed += '\n';
  if (auto sent = SendAll(framed, deadline); !sent) return std::unexpected(sent.error());
  return ReadLine(waiting, deadline);
}

// Tries to send first and polls only when the socket's buffer is full, so a short request normally
// goes out without a wait.
Outcome<void> Connection::SendAll(std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a daemon that went away is an error to report, not a SIGPIPE.
    // MSG_DONTWAIT: a daemon that takes nothing more is waited for with poll, within
    // the deadline.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      // A stream socket may take only part of the bytes; the rest goes out on the next pass.
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return Fails(FailureKind::kUnreachable,
                   "cannot send to the daemon: " + SystemErrorText(errno));
    }
    pollfd watch{fd_, POLLOUT, 0};
    // The one-hour cap keeps the wait within poll's int. A poll that ends at the cap is no
    // timeout: the deadline check below decides, and the loop tries again.
    const int ready = ::poll(&watch, 1, PollMillis(deadline, std::chrono::hours(1)));
    if (ready < 0 && errno != EINTR) {
      return Fails(FailureKind::kUnreachable,
                   "cannot send to the daemon: " + SystemErrorText(errno));
    }
    if (ready == 0 && Clock::now() >= deadline) {
      return Fails(FailureKind::kUnreachable, "the daemon took no request for too long");
    }
  }
  return {};
}

// Looks in pending_ before it reads the socket, so a line that arrived together with an earlier
// one is returned without waiting. Bytes after the LF stay for the next call.
Outcome<std::string> Connection::ReadLine(const Waiting& waiting, Clock::time_point deadline) {
  std::array<char, 4096> chunk;
  for (;;) {
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // Reached only while no LF has come, so the limit is on an unfinished line, which may pass it
    // by up to one chunk.
    if (pending_.size() > kMaxAnswerBytes) {
      return Fails(FailureKind::kBadAnswer, "answer from the daemon too long");
    }
    // Checked on each pass, not only after an idle poll, so a peer that sends a byte now and then
    // cannot stretch the wait.
    if (Clock::now() >= deadline) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waiting.limit);
      return Fails(FailureKind::kUnreachable, "no answer from the daemon within " +
                                                  std::to_string(seconds.count()) + " s");
    }
    pollfd watch{fd_, POLLIN, 0};
    const int ready = ::poll(&watch, 1, PollMillis(deadline, waiting.tick));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Fails(FailureKind::kUnreachable,
                   "cannot read from the daemon: " + SystemErrorText(errno));
    }
    if (ready == 0) {
      // Both callbacks run only after a tick in which nothing arrived, the progress call first;
      // either may be unset.
      if (waiting.while_waiting) waiting.while_waiting();
      if (waiting.keep_waiting && !waiting.keep_waiting()) {
        return Fails(FailureKind::kAbandoned, "the answer was no longer awaited");
      }
      continue;
    }
    // Poll has reported the socket readable or closed, so this does not wait for data although the
    // socket is a blocking one.
    const ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fails(FailureKind::kUnreachable,
                   "cannot read from the daemon: " + SystemErrorText(errno));
    }
    if (n == 0) {
      if (pending_.empty()) {
        return Fails(FailureKind::kUnreachable,
                     "the daemon closed the connection without an answer");
      }
      // The daemon closed after sending text without an LF: that text counts as the line. It also
      // empties pending_, so a further read reports the closed connection.
      return std::exchange(pending_, {});
    }
    pending_.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace vorn::client
