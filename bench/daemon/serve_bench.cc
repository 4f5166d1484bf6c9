// SPDX-License-Identifier: Apache-2.0
// Throughput of the daemon's serving path: the real accept loop, connection handler and
// dispatcher (no printer methods, so every request is answered "ENOIMPL" under the
// printer lock) on an event-loop thread of their own, driven by clients on another.
//
//   PipelinedUnroutedRequests: one connection, requests written back to back without
//     waiting; answers per second (goal: 300,000 or more).
//   ManyClientsMixedLines: 200 clients each send 1,000 lines (good and bad mixed) at
//     once; every answer is checked to arrive, in order.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "daemon/server.h"
#include "daemon/socket_file.h"

namespace vorn::daemon {
namespace {

class Server {
 public:
  Server() {
    char pattern[] = "/tmp/vornd-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    dir_ = pattern;
    path_ = dir_ + "/d.sock";
    auto fd = ListenUnix(path_);
    if (!fd) std::abort();
    listener_->assign(asio::local::stream_protocol(), *fd);
    asio::co_spawn(io_, shutdownWatcher(shutdown_, listener_, RecordSocketFile(path_)), asio::detached);
    asio::co_spawn(io_, acceptLoop(shutdown_, listener_, dispatcher_, [](std::string_view) {}),
                   asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Server() {
    asio::post(io_, [this] { shutdown_->Cancel(); });
    io_.stop();
    thread_.join();
    std::filesystem::remove_all(dir_);
  }

  // CPU time the event-loop thread has used so far.
  std::chrono::nanoseconds LoopCpuTime() {
    std::promise<std::chrono::nanoseconds> used;
    asio::post(io_, [&] {
      timespec now{};
      ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
      used.set_value(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
    });
    return used.get_future().get();
  }

  int Connect() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.data(), path_.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    return fd;
  }

 private:
  asio::io_context io_{1};
  Context::Ptr shutdown_ = Context::WithCancel(Context::Background());
  std::shared_ptr<Listener> listener_ = std::make_shared<Listener>(io_);
  std::shared_ptr<Dispatcher> dispatcher_ = std::make_shared<Dispatcher>(Routes{});
  std::thread thread_;
  std::string dir_;
  std::string path_;
};

// In pieces the size a client program would write, not all of it in one call.
void SendAll(int fd, const std::string& data) {
  constexpr std::size_t kPiece = 16384;
  for (std::size_t done = 0; done < data.size();) {
    ssize_t n = ::send(fd, data.data() + done, std::min(kPiece, data.size() - done), MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
}

void PipelinedUnroutedRequests(benchmark::State& state) {
  Server server;
  constexpr int kRequests = 200000;
  std::string requests;
  for (int i = 0; i < kRequests; ++i) {
    requests += "{\"id\":\"" + std::to_string(i) + "\",\"method\":\"printer.none\"}\n";
  }
  std::vector<char> buffer(1 << 16);
  const auto cpu_before = server.LoopCpuTime();
  for (auto _ : state) {
    // One client thread, writing while the socket takes more and reading the answers
    // as they come, the way a pipelining client program does.
    int fd = server.Connect();
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    std::size_t sent = 0;
    long answers = 0;
    while (answers < kRequests) {
      pollfd poll_fd{fd, static_cast<short>(POLLIN | (sent < requests.size() ? POLLOUT : 0)), 0};
      if (::poll(&poll_fd, 1, 10000) <= 0) break;
      if ((poll_fd.revents & POLLOUT) && sent < requests.size()) {
        ssize_t n = ::send(fd, requests.data() + sent, requests.size() - sent, MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<std::size_t>(n);
      }
      if (poll_fd.revents & (POLLIN | POLLHUP)) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        answers += std::count(buffer.data(), buffer.data() + n, '\n');
      }
    }
    ::close(fd);
    if (answers != kRequests) state.SkipWithError("answers missing");
  }
  const double answers = static_cast<double>(state.iterations()) * kRequests;
  const double loop_ns = static_cast<double>((server.LoopCpuTime() - cpu_before).count());
  state.SetItemsProcessed(state.iterations() * kRequests);
  state.counters["answers_per_second"] = benchmark::Counter(answers, benchmark::Counter::kIsRate);
  // What one event-loop thread with a core to itself could answer, whatever else the
  // machine is doing meanwhile.
  state.counters["loop_cpu_ns_per_answer"] = loop_ns / answers;
  state.counters["answers_per_loop_cpu_second"] = answers / (loop_ns / 1e9);
}
BENCHMARK(PipelinedUnroutedRequests)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Line i of a client: even lines are requests with an id, odd lines are not JSON.
std::string ClientLines(int client, int lines) {
  std::string out;
  for (int i = 0; i < lines; ++i) {
    if (i % 2 == 0) {
      out += "{\"id\":\"" + std::to_string(client) + "-" + std::to_string(i) + "\",\"method\":\"m\"}\n";
    } else {
      out += "{\"id\":\n";
    }
  }
  return out;
}

bool AnswerMatches(std::string_view answer, int client, int line) {
  if (line % 2 == 1) return answer.starts_with("{\"ok\":false,\"error\":{\"code\":\"EBADJSON\"");
  return answer.starts_with("{\"id\":\"" + std::to_string(client) + "-" + std::to_string(line) + "\",");
}

void ManyClientsMixedLines(benchmark::State& state) {
  Server server;
  constexpr int kClients = 200;
  constexpr int kLines = 1000;
  std::vector<std::string> sent;
  for (int c = 0; c < kClients; ++c) sent.push_back(ClientLines(c, kLines));
  long wrong = 0;
  for (auto _ : state) {
    std::vector<int> fds;
    std::vector<std::string> pending(kClients);
    std::vector<int> answered(kClients, 0);
    for (int c = 0; c < kClients; ++c) fds.push_back(server.Connect());
    std::thread writer([&] {
      for (int c = 0; c < kClients; ++c) SendAll(fds[static_cast<std::size_t>(c)], sent[static_cast<std::size_t>(c)]);
    });
    int open = kClients;
    std::vector<pollfd> polls(kClients);
    char buffer[65536];
    while (open > 0) {
      for (int c = 0; c < kClients; ++c) {
        polls[static_cast<std::size_t>(c)] = {answered[static_cast<std::size_t>(c)] < kLines ? fds[static_cast<std::size_t>(c)] : -1, POLLIN, 0};
      }
      if (::poll(polls.data(), polls.size(), 10000) <= 0) break;
      for (int c = 0; c < kClients; ++c) {
        auto i = static_cast<std::size_t>(c);
        if (!(polls[i].revents & (POLLIN | POLLHUP))) continue;
        ssize_t n = ::recv(fds[i], buffer, sizeof buffer, 0);
        if (n <= 0) {
          answered[i] = kLines;
          --open;
          continue;
        }
        pending[i].append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end; (end = pending[i].find('\n', start)) != std::string::npos; start = end + 1) {
          if (!AnswerMatches(std::string_view(pending[i]).substr(start, end - start), c, answered[i])) ++wrong;
          if (++answered[i] == kLines) --open;
        }
        pending[i].erase(0, start);
      }
    }
    writer.join();
    long answers = 0;
    for (int c = 0; c < kClients; ++c) {
      answers += answered[static_cast<std::size_t>(c)];
      ::close(fds[static_cast<std::size_t>(c)]);
    }
    if (open > 0 || answers != static_cast<long>(kClients) * kLines) state.SkipWithError("answers missing");
  }
  if (wrong > 0) state.SkipWithError("answers out of order or wrong");
  state.SetItemsProcessed(state.iterations() * kClients * kLines);
  state.counters["wrong_or_lost"] = static_cast<double>(wrong);
}
BENCHMARK(ManyClientsMixedLines)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace vorn::daemon

BENCHMARK_MAIN();
