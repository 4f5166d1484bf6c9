// SPDX-License-Identifier: Apache-2.0
// What one step of a paced print costs this machine with no daemon around it: the least
// that any program doing the same work would pay here. A step is what the daemon does
// for each raster chunk at MTU 100: wait on a timerfd for an absolute deadline 6 ms
// after the one before, write one 60-byte packet to another process, and read the
// 8 bytes that process answers (as a controller answers with a Number Of Completed
// Packets event). The peer is a forked child on a Unix stream socket pair, as btvirt is
// on its socket.
//
// Plainly, the steps are system calls on one epoll set, with no event-loop library.
// Through Asio they are run as the daemon runs them: the timerfd waited on with
// async_wait in one coroutine that then writes the packet at once, and the answers read
// with async_read_some by a coroutine of their own. The gap between the two is the event
// loop's share of what the daemon pays for a line; the rest is the daemon's own.
//
// The CPU time is this process's alone (schedstat), as the benchmark counts the
// daemon's; the switch counts say how often the step slept and how often it was put
// off the processor for another task.
//
//   bench_bare_step [--through-asio] [STEPS]      (default 500 steps)

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "bench/on_cpu_time.h"
#include "common/no_throw.h"

namespace {

using vorn::kNoThrow;
using vorn::bench::OnCpuSeconds;

constexpr long kStepNanoseconds = 6'000'000;
constexpr std::size_t kPacketBytes = 60;
constexpr std::size_t kAnswerBytes = 8;

// Absolute deadlines one step apart, on the clock a timerfd takes them in.
class Deadlines {
 public:
  Deadlines() { ::clock_gettime(CLOCK_MONOTONIC, &at_); }

  // Sets `alarm` to ring one step after the deadline before.
  bool ArmNext(int alarm) {
    at_.tv_nsec += kStepNanoseconds;
    while (at_.tv_nsec >= 1'000'000'000) {
      at_.tv_nsec -= 1'000'000'000;
      ++at_.tv_sec;
    }
    itimerspec when{};
    when.it_value = at_;
    return ::timerfd_settime(alarm, TFD_TIMER_ABSTIME, &when, nullptr) == 0;
  }

 private:
  timespec at_{};
};

// What the steps cost, read before and after them.
class Meter {
 public:
  Meter() {
    ::getrusage(RUSAGE_SELF, &before_);
    cpu_before_ = OnCpuSeconds();
  }

  void Report(const char* label, int steps) const {
    const double cpu_us = (OnCpuSeconds() - cpu_before_) * 1e6 / steps;
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    std::printf("  %s: CPU %5.1f us a step, %.2f %% of one core; %.2f sleeps and %.2f"
                " preemptions a step\n",
                label, cpu_us, 100.0 * cpu_us * 1000.0 / static_cast<double>(kStepNanoseconds),
                static_cast<double>(after.ru_nvcsw - before_.ru_nvcsw) / steps,
                static_cast<double>(after.ru_nivcsw - before_.ru_nivcsw) / steps);
  }

 private:
  rusage before_{};
  double cpu_before_ = 0;
};

[[noreturn]] void AnswerEachPacket(int socket) {
  std::array<char, 4096> buffer{};
  const std::array<char, kAnswerBytes> answer{};
  for (;;) {
    const ssize_t got = ::read(socket, buffer.data(), buffer.size());
    if (got <= 0) ::_exit(0);
    if (::write(socket, answer.data(), answer.size()) < 0) ::_exit(0);
  }
}

bool Fail(const char* what) {
  std::perror(what);
  return false;
}

bool RunPlainSteps(int link, int alarm, int steps) {
  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  if (poller < 0) return Fail("epoll_create1");
  epoll_event watch{};
  watch.events = EPOLLIN | EPOLLET;
  watch.data.fd = alarm;
  ::epoll_ctl(poller, EPOLL_CTL_ADD, alarm, &watch);
  watch.data.fd = link;
  ::epoll_ctl(poller, EPOLL_CTL_ADD, link, &watch);

  Deadlines deadlines;
  deadlines.ArmNext(alarm);
  const Meter meter;
  std::array<char, kPacketBytes> packet{};
  std::array<char, 4096> answers{};
  bool written = true;
  for (int done = 0; done < steps && written;) {
    std::array<epoll_event, 4> ready{};
    const int count = ::epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), -1);
    for (int i = 0; i < count; ++i) {
      if (ready[static_cast<std::size_t>(i)].data.fd == alarm) {
        written = ::write(link, packet.data(), packet.size()) == static_cast<ssize_t>(packet.size());
        ++done;
        deadlines.ArmNext(alarm);
      } else {
        while (::read(link, answers.data(), answers.size()) > 0) {
        }
      }
    }
  }
  meter.Report("bare step", steps);
  ::close(poller);
  return written || Fail("write to the peer");
}

asio::awaitable<void> ReadAnswers(asio::local::stream_protocol::socket& link) {
  std::array<char, 4096> answers{};
  for (;;) {
    auto [ec, n] = co_await link.async_read_some(asio::buffer(answers), kNoThrow);
    if (ec) co_return;
  }
}

asio::awaitable<void> WritePaced(asio::local::stream_protocol::socket& link,
                                 asio::posix::stream_descriptor& alarm, int steps, bool& written) {
  Deadlines deadlines;
  const Meter meter;
  const std::array<char, kPacketBytes> packet{};
  for (int done = 0; done < steps && written; ++done) {
    deadlines.ArmNext(alarm.native_handle());
    auto [wait_ec] = co_await alarm.async_wait(asio::posix::stream_descriptor::wait_read, kNoThrow);
    std::error_code write_ec;
    written = !wait_ec && link.write_some(asio::buffer(packet), write_ec) == packet.size();
  }
  meter.Report("through asio", steps);
  // Ends the reader; the descriptors are closed by their owner after the loop.
  std::error_code ignored;
  link.cancel(ignored);
}

bool RunAsioSteps(int link_fd, int alarm_fd, int steps) {
  asio::io_context io(1);
  asio::local::stream_protocol::socket link(io, asio::local::stream_protocol(), link_fd);
  asio::posix::stream_descriptor alarm(io, alarm_fd);
  bool written = true;
  asio::co_spawn(io, ReadAnswers(link), asio::detached);
  asio::co_spawn(io, WritePaced(link, alarm, steps, written), asio::detached);
  io.run();
  (void)alarm.release();
  (void)link.release();
  return written || Fail("write to the peer");
}

bool RunSteps(bool through_asio, int steps) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return Fail("socketpair");
  const pid_t peer = ::fork();
  if (peer < 0) return Fail("fork");
  if (peer == 0) {
    ::close(pair[0]);
    AnswerEachPacket(pair[1]);
  }
  ::close(pair[1]);
  const int link = pair[0];
  ::fcntl(link, F_SETFL, O_NONBLOCK);
  const int alarm = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (alarm < 0) return Fail("timerfd_create");
  const bool ran =
      through_asio ? RunAsioSteps(link, alarm, steps) : RunPlainSteps(link, alarm, steps);
  ::close(alarm);
  ::close(link);
  ::waitpid(peer, nullptr, 0);
  return ran;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: bench_bare_step [--through-asio] [STEPS]\n"
      "Runs STEPS (default 500) steps of a paced print: a 6 ms wait on a timerfd, a 60-byte\n"
      "write to a peer process and the read of its 8-byte answer; prints the CPU each step\n"
      "costs this machine. Plain system calls, or with --through-asio on Asio's event loop\n"
      "as the daemon runs them.\n";
  int next = 1;
  if (argc > next && (std::string(argv[next]) == "-h" || std::string(argv[next]) == "--help")) {
    std::fputs(usage, stdout);
    return 0;
  }
  const bool through_asio = argc > next && std::string(argv[next]) == "--through-asio";
  if (through_asio) ++next;
  const int steps = argc > next ? std::atoi(argv[next]) : 500;
  if (argc > next + 1 || steps <= 0) {
    std::fputs(usage, stderr);
    return 2;
  }
  // The daemon's own setting: wakes at the platform's latency, not up to 50 us later.
  ::prctl(PR_SET_TIMERSLACK, 1UL);
  return RunSteps(through_asio, steps) ? 0 : 1;
}
