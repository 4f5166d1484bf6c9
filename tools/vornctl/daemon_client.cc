// SPDX-License-Identifier: Apache-2.0
#include "tools/vornctl/daemon_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "common/system_error.h"
#include "ipc/protocol.h"
#include "tools/vornctl/messages.h"

namespace vorn::vornctl {
namespace {

// Answers are small objects; this only stops a broken peer from filling memory.
constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

// Where the JSON value that starts at `at` ends. The line was decoded already, so it is
// well-formed; this only steps over strings and nesting.
std::size_t ValueEnd(std::string_view line, std::size_t at) {
  // Strings, objects and arrays end just past their closing character. A number, true, false or
  // null has none, so it ends at the comma or bracket after it, and blanks before that are still
  // included.
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = at; i < line.size(); ++i) {
    const char c = line[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so that an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
        if (depth == 0) return i + 1;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '{':
      case '[': ++depth; break;
      case '}':
      case ']':
        if (depth == 0) return i;  // the end of the enclosing object
        if (--depth == 0) return i + 1;
        break;
      case ',':
        if (depth == 0) return i;
        break;
      default: break;
    }
  }
  return line.size();
}

std::size_t SkipBlanks(std::string_view line, std::size_t at) {
  while (at < line.size() && std::string_view(" \t\r\n").find(line[at]) != std::string_view::npos) {
    ++at;
  }
  return at;
}

// The text of the top-level member `key` of the object on `line`, as it was sent.
std::string MemberText(std::string_view line, std::string_view key) {
  // Walks the members in order and returns the first one whose name matches; names are compared as
  // sent, with escapes left undecoded. A missing key or an unexpected character gives an empty
  // string.
  std::size_t at = SkipBlanks(line, 0);
  if (at >= line.size() || line[at] != '{') return "";
  ++at;
  while (at < line.size()) {
    at = SkipBlanks(line, at);
    if (at >= line.size() || line[at] != '"') return "";
    const std::size_t name_end = ValueEnd(line, at);
    // name_end lies past the closing quote, so both quotes come off: for "ok" starting at 1,
    // name_end is 5 and the name is the 2 characters from 2.
    const std::string_view name = line.substr(at + 1, name_end - at - 2);
    at = SkipBlanks(line, name_end);
    if (at >= line.size() || line[at] != ':') return "";
    const std::size_t value_start = SkipBlanks(line, at + 1);
    std::size_t value_end = ValueEnd(line, value_start);
    if (name == key) {
      // Only a value without a closing character of its own can have blanks at its end here.
      while (value_end > value_start &&
             (line[value_end - 1] == ' ' || line[value_end - 1] == '\t')) {
        --value_end;
      }
      return std::string(line.substr(value_start, value_end - value_start));
    }
    // After the last member this stops at the closing brace, which fails the quote test at the top
    // of the loop and ends the search.
    at = SkipBlanks(line, value_end);
    if (at < line.size() && line[at] == ',') ++at;
  }
  return "";
}

}  // namespace

Result<DaemonAnswer> ParseAnswer(std::string_view line) {
  // Decoding comes first because MemberText and ValueEnd rely on well-formed JSON.
  auto value = ipc::DecodeValue(line);
  if (!value) return Fail(value.error().Wrap("malformed answer from daemon"));
  const ipc::Value* ok = value->Find("ok");
  if (ok == nullptr || !ok->is_bool()) {
    return Fail("malformed answer from daemon: no \"ok\" member");
  }
  DaemonAnswer answer;
  answer.ok = *ok->AsBool();
  if (answer.ok) {
    answer.result_text = "null";  // as an absent result reads in JSON
    if (const ipc::Value* result = value->Find("result")) {
      answer.result = *result;
      // Cut from the line itself and not encoded again from the decoded value, so spacing, member
      // order and number spelling stay as they were sent.
      answer.result_text = MemberText(line, "result");
    }
    return answer;
  }
  // Both parts of the error are optional: the code may stay empty, while the message gets a
  // general text so that there is something to show.
  const ipc::Value* error = value->Find("error");
  if (error != nullptr) {
    if (const ipc::Value* code = error->Find("code"); code && code->is_string()) {
      answer.error_code = *code->AsString();
    }
    if (const ipc::Value* message = error->Find("message"); message && message->is_string()) {
      answer.error_message = *message->AsString();
    }
  }
  if (answer.error_message.empty()) answer.error_message = "the daemon reported an error";
  return answer;
}

Result<DaemonClient> DaemonClient::Connect(const std::string& path) {
  auto failure = [&](const std::string& reason) {
    return Fail("cannot connect to " + path + ": " + reason);
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The "@" is only notation: it is overwritten below by the NUL byte that marks an abstract name
  // on Linux, so it takes up one byte of the room.
  const bool abstract = !path.empty() && path.front() == '@';
  // A filesystem path needs room for its terminating NUL; an abstract name does not.
  const std::size_t room = sizeof(address.sun_path) - (abstract ? 0 : 1);
  if (path.empty()) return failure("empty socket path");
  if (path.size() > room) return failure("socket path too long");
  std::memcpy(address.sun_path, path.data(), path.size());
  if (abstract) address.sun_path[0] = '\0';
  // The kernel takes every byte within the length as part of an abstract name, so a NUL counted at
  // the end would name a different socket. "@vorn" counts 5 bytes of sun_path, "/tmp/v" counts 7
  // with its NUL.
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 0 : 1));

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failure(SystemErrorText(errno));
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved before close, which may change errno.
    const int err = errno;
    ::close(fd);
    const std::string hint = ConnectHint(err);
    return failure(SystemErrorText(err) + (hint.empty() ? "" : " — " + hint));
  }
  return DaemonClient(fd);
}

// The source is left with -1, so that only one object closes the descriptor.
DaemonClient::DaemonClient(DaemonClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)) {}

DaemonClient& DaemonClient::operator=(DaemonClient&& other) noexcept {
  if (this != &other) {
    // The connection held so far is closed first, or its descriptor would leak.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    pending_ = std::move(other.pending_);
  }
  return *this;
}

DaemonClient::~DaemonClient() {
  if (fd_ >= 0) ::close(fd_);
}

// Nothing pairs answers with requests except their order: the next line to arrive is taken as the
// answer. If sending fails, no answer is read.
Result<std::string> DaemonClient::Exchange(std::string_view line,
                                           const std::function<void()>& while_waiting,
                                           std::chrono::milliseconds tick) {
  std::string framed(line);
  framed += '\n';
  if (auto sent = SendAll(framed); !sent) return std::unexpected(sent.error());
  return ReadLine(while_waiting, tick);
}

Result<void> DaemonClient::SendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a daemon that went away is an error to report, not a SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("cannot send to the daemon: " + SystemErrorText(errno));
    }
    // send may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> DaemonClient::ReadLine(const std::function<void()>& while_waiting,
                                           std::chrono::milliseconds tick) {
  std::array<char, 4096> chunk;
  for (;;) {
    // What was already received is looked at before polling: one recv can bring several lines, and
    // waiting for new bytes could then block although an answer is at hand.
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // Tested before each further read, so pending_ exceeds the limit by less than or at most one
    // chunk of 4096 bytes.
    if (pending_.size() > kMaxAnswerBytes) return Fail("answer from the daemon too long");
    pollfd watch{fd_, POLLIN, 0};
    // The tick limits only this one wait. There is no overall time limit: as long as the daemon
    // keeps the connection open and silent, the loop calls while_waiting and polls again.
    const int ready = ::poll(&watch, 1, static_cast<int>(tick.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Fail("cannot read from the daemon: " + SystemErrorText(errno));
    }
    if (ready == 0) {
      if (while_waiting) while_waiting();
      continue;
    }
    const ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("cannot read from the daemon: " + SystemErrorText(errno));
    }
    // The daemon closed its end. A last line without its LF is still handed out, and pending_ is
    // emptied, so that a further call reports the closed connection.
    if (n == 0) {
      if (pending_.empty()) return Fail("the daemon closed the connection without an answer");
      return std::exchange(pending_, {});
    }
    pending_.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace vorn::vornctl
