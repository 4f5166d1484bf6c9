// SPDX-License-Identifier: Apache-2.0
// How much longer than asked a 6 ms pause on the event loop lasts on this machine, and
// the CPU time each pause costs: the platform's part in the pacing of a print job,
// with no Bluetooth stack around it. Each pause is the daemon's own (vorn::Sleep on
// an io_context), measured with the default timer slack and with a slack of 1 ns; the
// last row is the print's own pacer (a deadline a full step after each call, on a
// timerfd of its own).
//
//   bench_pause_overshoot [PAUSES]      (default 500 pauses per row)

#include <sys/prctl.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/on_cpu_time.h"
#include "common/pause.h"
#include "common/wakeup.h"

namespace {

using vorn::bench::OnCpuSeconds;

using Clock = std::chrono::steady_clock;
constexpr auto kPause = std::chrono::milliseconds(6);

asio::awaitable<void> Pauses(int count, std::vector<double>& overshoots_us) {
  for (int i = 0; i < count; ++i) {
    auto started = Clock::now();
    co_await vorn::Sleep(kPause);
    auto took = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
    overshoots_us.push_back(took - 6000.0);
  }
}

asio::awaitable<void> PacedPauses(int count, std::vector<double>& overshoots_us) {
  vorn::Pacer pacer(kPause);
  for (int i = 0; i < count; ++i) {
    auto started = Clock::now();
    co_await pacer.Pause();
    auto took = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
    overshoots_us.push_back(took - 6000.0);
  }
}

void Row(const char* label, int count, bool paced = false) {
  asio::io_context io;
  std::vector<double> overshoots;
  overshoots.reserve(static_cast<std::size_t>(count));
  double cpu_before = OnCpuSeconds();
  asio::co_spawn(io, paced ? PacedPauses(count, overshoots) : Pauses(count, overshoots),
                 asio::detached);
  io.run();
  double cpu_us = (OnCpuSeconds() - cpu_before) * 1e6 / count;
  std::sort(overshoots.begin(), overshoots.end());
  auto at = [&](double fraction) {
    return overshoots[static_cast<std::size_t>(fraction * static_cast<double>(overshoots.size() - 1))];
  };
  std::printf("  %-22s over by: least %6.1f us, p10 %6.1f us, median %6.1f us, p90 %6.1f us; CPU %5.1f us a pause\n",
              label, overshoots.front(), at(0.1), at(0.5), at(0.9), cpu_us);
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: bench_pause_overshoot [PAUSES]\n"
      "Times PAUSES (default 500) pauses of 6 ms on an event loop, with the default timer\n"
      "slack and with 1 ns, then through the print's pacer, and prints how much longer than\n"
      "6 ms they last and their CPU cost.\n";
  if (argc > 1 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
    std::fputs(usage, stdout);
    return 0;
  }
  int count = argc > 1 ? std::atoi(argv[1]) : 500;
  if (argc > 2 || count <= 0) {
    std::fputs(usage, stderr);
    return 2;
  }
  std::printf("6 ms pauses on the event loop, %d a row:\n", count);
  Row("default timer slack", count);
  if (::prctl(PR_SET_TIMERSLACK, 1UL) != 0) {
    std::perror("prctl(PR_SET_TIMERSLACK)");
    return 1;
  }
  Row("timer slack 1 ns", count);
  Row("the print's pacer", count, true);
  return 0;
}
