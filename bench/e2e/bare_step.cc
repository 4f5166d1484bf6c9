// SPDX-License-Identifier: Apache-2.0
// What one step of a paced print costs this machine with no daemon around it: the least
// that any program doing the same work would pay here. A step is what the daemon does
// for each raster chunk at MTU 100: wait on a timerfd for an absolute deadline 6 ms
// after the one before, write one 60-byte packet to another process, and read the
// 8 bytes that process answers (as a controller answers with a Number Of Completed
// Packets event). The peer is a forked child on a Unix stream socket pair, as btvirt is
// on its socket. Plain system calls on one epoll set, no event-loop library.
//
// The CPU time is this process's alone (schedstat), as the benchmark counts the
// daemon's; the switch counts say how often the step slept and how often it was put
// off the processor for another task.
//
//   bench_bare_step [STEPS]      (default 500 steps)

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "bench/on_cpu_time.h"

namespace {

using vorn::bench::OnCpuSeconds;

constexpr long kStepNanoseconds = 6'000'000;
constexpr std::size_t kPacketBytes = 60;
constexpr std::size_t kAnswerBytes = 8;

timespec Later(timespec at, long nanoseconds) {
  at.tv_nsec += nanoseconds;
  while (at.tv_nsec >= 1'000'000'000) {
    at.tv_nsec -= 1'000'000'000;
    ++at.tv_sec;
  }
  return at;
}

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

bool RunSteps(int steps) {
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
  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  if (alarm < 0 || poller < 0) return Fail("timerfd or epoll");
  epoll_event watch{};
  watch.events = EPOLLIN | EPOLLET;
  watch.data.fd = alarm;
  ::epoll_ctl(poller, EPOLL_CTL_ADD, alarm, &watch);
  watch.data.fd = link;
  ::epoll_ctl(poller, EPOLL_CTL_ADD, link, &watch);

  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  auto arm = [&] {
    deadline = Later(deadline, kStepNanoseconds);
    itimerspec at{};
    at.it_value = deadline;
    ::timerfd_settime(alarm, TFD_TIMER_ABSTIME, &at, nullptr);
  };
  arm();
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  const double cpu_before = OnCpuSeconds();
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
        arm();
      } else {
        while (::read(link, answers.data(), answers.size()) > 0) {
        }
      }
    }
  }
  const double cpu_us = (OnCpuSeconds() - cpu_before) * 1e6 / steps;
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  ::close(link);
  ::waitpid(peer, nullptr, 0);
  if (!written) return Fail("write to the peer");
  std::printf("  bare step: CPU %5.1f us a step, %.2f %% of one core; %.2f sleeps and %.2f"
              " preemptions a step\n",
              cpu_us, 100.0 * cpu_us * 1000.0 / static_cast<double>(kStepNanoseconds),
              static_cast<double>(after.ru_nvcsw - before.ru_nvcsw) / steps,
              static_cast<double>(after.ru_nivcsw - before.ru_nivcsw) / steps);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: bench_bare_step [STEPS]\n"
      "Runs STEPS (default 500) steps of a paced print with plain system calls: a 6 ms wait\n"
      "on a timerfd, a 60-byte write to a peer process and the read of its 8-byte answer;\n"
      "prints the CPU each step costs this machine.\n";
  if (argc > 1 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
    std::fputs(usage, stdout);
    return 0;
  }
  const int steps = argc > 1 ? std::atoi(argv[1]) : 500;
  if (argc > 2 || steps <= 0) {
    std::fputs(usage, stderr);
    return 2;
  }
  // The daemon's own setting: wakes at the platform's latency, not up to 50 us later.
  ::prctl(PR_SET_TIMERSLACK, 1UL);
  return RunSteps(steps) ? 0 : 1;
}
