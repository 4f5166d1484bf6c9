// SPDX-License-Identifier: Apache-2.0
// vornd: lets local programs use an MXW01 printer through a Unix stream socket, one
// JSON request per line. Start-up runs in a fixed order (options, socket path, signals,
// the Bluetooth controller, the socket), then the daemon serves until SIGINT or SIGTERM.
//
// Threading: everything below runs on the one event-loop thread of main.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/use_awaitable.hpp>
#include <csignal>
#include <exception>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/no_throw.h"
#include "common/pause.h"
#include "daemon/dispatcher.h"
#include "daemon/log.h"
#include "daemon/options.h"
#include "daemon/routes.h"
#include "daemon/server.h"
#include "daemon/socket_file.h"
#include "host/open_device.h"
#include "ipc/socket_path.h"

namespace vorn::daemon {
namespace {

// Each connection holds a descriptor; the soft limit alone (often 1024) would cap the
// clients served together far below what the hard limit allows.
void RaiseFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::optional<std::string> H4SocketPath() {
  const char* path = std::getenv("VORND_HCI_SOCKET");
  if (path == nullptr || *path == '\0') return std::nullopt;
  return std::string(path);
}

// A second signal finds the context already cancelled and changes nothing.
asio::awaitable<void> CancelOnSignals(asio::signal_set& signals, Context::Ptr shutdown) {
  for (;;) {
    auto [error, signal_number] = co_await signals.async_wait(kNoThrow);
    if (error) co_return;
    shutdown->Cancel();
  }
}

// The default BLE device (which reopens a lost controller) and the dispatcher whose
// routes use it. Connections share it, so it lives until the last of them has ended,
// even after Run has returned.
struct Serving {
  Serving(std::unique_ptr<ble::Device> opened, std::size_t max_queued_bytes)
      : device(std::move(opened)), dispatcher(BuildRoutes(*device), max_queued_bytes) {}
  std::unique_ptr<ble::Device> device;
  Dispatcher dispatcher;
};

[[noreturn]] void Exit(int status) {
  std::fflush(stderr);
  std::_Exit(status);
}

asio::awaitable<void> Run(Options options, std::string socket_path, Context::Ptr shutdown) {
  auto executor = co_await asio::this_coro::executor;

  // Before the controller: a second daemon must not take it from the first either.
  if (SomeoneListens(socket_path)) Fatal("another vornd is listening on " + socket_path);
  LogFunction log = [](std::string_view line) { LogLine(line); };
  auto device = co_await host::OpenDevice(executor, H4SocketPath(), log);
  if (!device) {
    LogLine("Failed to open BLE device: " + device.error().text());
    LogLine("Hint: vornd needs CAP_NET_RAW and CAP_NET_ADMIN. Example:");
    LogLine("  sudo setcap cap_net_raw,cap_net_admin=eip $(which vornd)");
    Fatal("Exiting.");
  }
  auto serving = std::make_shared<Serving>(std::move(*device), options.max_queued_bytes);
  std::shared_ptr<Dispatcher> dispatcher(serving, &serving->dispatcher);

  const bool abstract = ipc::IsAbstractSocketPath(socket_path);
  if (!abstract) {
    if (auto made = MakeDirs(ipc::ParentDir(socket_path)); !made) {
      Fatal("Failed to create socket dir: " + made.error().text());
    }
  }
  if (auto cleared = RemoveStaleSocket(socket_path); !cleared) Fatal(cleared.error().text());
  auto fd = ListenUnix(socket_path);
  if (!fd) Fatal("Listen failed: " + fd.error().text());
  auto listener = std::make_shared<Listener>(executor);
  asio::error_code assign_error;
  listener->assign(asio::local::stream_protocol(), *fd, assign_error);
  if (assign_error) Fatal("Listen failed: " + assign_error.message());
  SocketFile socket_file = RecordSocketFile(socket_path);

  if (auto perms = setSocketPerms(socket_path, options.group); !perms) {
    LogLine("Warning: failed to set socket permissions: " + perms.error().text());
    LogLine("Hint: if running unprivileged, prefer an XDG runtime socket (set $XDG_RUNTIME_DIR)");
  }
  LogLine("vornd listening on " + socket_path);

  asio::co_spawn(executor, shutdownWatcher(shutdown, listener, socket_file), asio::detached);
  ConnectionLimits limits;
  limits.max_connections = options.max_connections;
  limits.line_timeout = options.line_timeout;
  co_await acceptLoop(shutdown, listener, dispatcher, log, limits);

  // The signals stay caught until the process exits: a second one while stopping must
  // change nothing, and with their default action restored it would end the process.
  asio::error_code ignored;
  listener->close(ignored);
}

// A process started with standard input, output or error closed would otherwise hand
// those numbers to the first sockets it opens, and the log would be written into one.
void KeepStandardDescriptorsTaken() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

int Main(int argc, char** argv) {
  KeepStandardDescriptorsTaken();
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const std::string_view program = argc > 0 ? argv[0] : "vornd";
  ParsedOptions parsed = ParseOptions(args);
  switch (parsed.outcome) {
    case ParseOutcome::kHelp:
      std::fputs(UsageText(program).c_str(), stderr);
      Exit(0);
    case ParseOutcome::kBadOption:
      std::fputs((parsed.error + "\n" + UsageText(program)).c_str(), stderr);
      Exit(2);
    case ParseOutcome::kRun:
      break;
  }
  std::string socket_path =
      ipc::autoSocketPath(parsed.options.socket, std::getenv("XDG_RUNTIME_DIR"));

  std::signal(SIGPIPE, SIG_IGN);
  RaiseFileLimit();
  // Print pacing wakes on time without spinning; a refusal costs only precision.
  (void)UseFinestTimerSlack();
  asio::io_context io(1);
  asio::signal_set signals(io, SIGINT, SIGTERM);
  Context::Ptr shutdown = Context::WithCancel(Context::Background());
  asio::co_spawn(io, CancelOnSignals(signals, shutdown), asio::detached);
  // The process ends when Run does: connections still at work are not waited for. An
  // exception escaping Run is a fault that must not pass for a clean exit, so it leaves
  // io.run() and ends the process abnormally.
  asio::co_spawn(io, Run(std::move(parsed.options), std::move(socket_path), shutdown),
                 [](std::exception_ptr fault) {
                   if (fault) std::rethrow_exception(fault);
                   Exit(0);
                 });
  io.run();
  return 0;
}

}  // namespace
}  // namespace vorn::daemon

int main(int argc, char** argv) { return vorn::daemon::Main(argc, argv); }
