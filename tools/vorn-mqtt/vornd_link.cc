// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-mqtt/vornd_link.h"

#include <sys/socket.h>

#include <asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "client/connection.h"
#include "common/clock.h"
#include "common/no_throw.h"
#include "common/system_error.h"

namespace vorn::mqtt {
namespace {

// Keeps one stream connection to the daemon that two coroutines share: Run watches it while it is
// idle, and Exchange sends a line and reads the answer. Either one connects when socket_ is empty,
// and either one closes it on failure. While busy_ is set, Run leaves incoming bytes to Exchange
// and waits on exchange_done_.
constexpr std::chrono::milliseconds kFirstPause{500};
constexpr std::chrono::seconds kLongestPause{30};

asio::local::stream_protocol::endpoint Endpoint(const std::string& path) {
  // A leading "@" names the abstract namespace: a NUL first, no terminator.
  if (!path.empty() && path.front() == '@') {
    return asio::local::stream_protocol::endpoint(std::string(1, '\0') + path.substr(1));
  }
  return asio::local::stream_protocol::endpoint(path);
}

}  // namespace

VorndLink::VorndLink(asio::any_io_executor executor, std::string socket_path,
                     std::function<void(bool up)> changed)
    : executor_(executor),
      path_(std::move(socket_path)),
      changed_(std::move(changed)),
      exchange_done_(executor),
      closed_(executor) {}

asio::awaitable<Result<void>> VorndLink::Connect() {
  Socket socket(executor_);
  auto [error] = co_await socket.async_connect(Endpoint(path_), kNoThrow);
  if (error) {
    const std::string hint = client::ConnectHint(error.value());
    co_return Fail("cannot connect to vornd at " + path_ + ": " + SystemErrorText(error) +
                   (hint.empty() ? "" : " \u2014 " + hint));
  }
  socket_.emplace(std::move(socket));
  // Built on the socket now inside socket_, since the local one has been moved from; Close drops
  // the two in the reverse order.
  reader_ = std::make_unique<ipc::BufferedReader<Socket>>(*socket_);
  std::fprintf(stderr, "vorn-mqtt: connected to vornd at %s\n", path_.c_str());
  if (changed_) changed_(true);
  co_return Result<void>{};
}

void VorndLink::Close(const std::string& why) {
  // A second call for the same loss returns here, so changed_(false) is not repeated.
  if (!socket_) return;
  std::fprintf(stderr, "vorn-mqtt: lost vornd at %s: %s\n", path_.c_str(), why.c_str());
  reader_.reset();
  std::error_code ignored;
  socket_->close(ignored);
  socket_.reset();
  closed_.Notify();
  if (changed_) changed_(false);
}

void VorndLink::Stop() {
  // Set before the wakeups, so that Run finds it when it resumes from the socket wait, the pause
  // or the wait for an exchange.
  stopping_ = true;
  if (socket_) {
    std::error_code ignored;
    socket_->cancel(ignored);
  }
  closed_.Notify();
  exchange_done_.Notify();
}

asio::awaitable<void> VorndLink::Run() {
  auto pause = std::chrono::duration_cast<ClockDuration>(kFirstPause);
  bool reported_down = false;
  while (!stopping_) {
    if (!socket_) {
      auto connected = co_await Connect();
      if (!connected) {
        if (!reported_down) {
          std::fprintf(stderr, "vorn-mqtt: %s; trying again at growing pauses\n",
                       connected.error().text().c_str());
          if (changed_) changed_(false);
          reported_down = true;
        }
        (void)co_await closed_.WaitFor(pause);
        // Successive failures pause 0.5, 1, 2, 4, 8 and 16 s, then 30 s, where doubling would give
        // 32.
        pause = std::min(pause * 2, std::chrono::duration_cast<ClockDuration>(kLongestPause));
        continue;
      }
      pause = std::chrono::duration_cast<ClockDuration>(kFirstPause);
      reported_down = false;
    }
    auto [error] = co_await socket_->async_wait(Socket::wait_read, kNoThrow);
    if (stopping_) break;
    // An exchange may have closed the socket during the wait, and the code below dereferences it.
    if (!socket_) continue;
    if (busy_) {
      // The answer to a request arrived; the request reads it.
      co_await exchange_done_.Wait();
      continue;
    }
    char byte = 0;
    // Peeking leaves the byte unread, and MSG_DONTWAIT keeps the event loop from blocking. A
    // result of 0 means the daemon closed its end; EAGAIN without a wait error sends the loop back
    // to waiting.
    const ssize_t n = ::recv(socket_->native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (error || n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      Close(n == 0 ? "it closed the connection" : "the connection failed");
    } else if (n > 0) {
      Close("it sent a line that no request asked for");
    }
  }
}

asio::awaitable<Result<std::string>> VorndLink::Exchange(std::string line) {
  AsyncMutex::Guard turn = co_await turn_.Acquire();
  if (!socket_) {
    auto connected = co_await Connect();
    if (!connected) co_return Fail(connected.error());
  }
  // Set before the write, so that an answer waking Run is left for ReadLine.
  busy_ = true;
  line += '\n';
  auto [error, written] = co_await asio::async_write(*socket_, asio::buffer(line), kNoThrow);
  Result<std::string> answer;
  if (error) {
    answer = Fail("cannot send to vornd: " + SystemErrorText(error));
  } else {
    answer = co_await ipc::ReadLine(*reader_);
    if (!answer) answer = Fail(answer.error().Wrap("no answer from vornd"));
  }
  busy_ = false;
  exchange_done_.Notify();
  // After a failed exchange an answer could still arrive late and be taken for the next request's,
  // so the connection is given up.
  if (!answer) Close(answer.error().text());
  co_return answer;
}

}  // namespace vorn::mqtt
