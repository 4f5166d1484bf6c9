// SPDX-License-Identifier: Apache-2.0
// mxw01-sim: an emulated MXW01 printer on an HCI controller. See README.md beside this
// file, or run it with --help.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "common/wakeup.h"
#include "hci/btsnoop.h"
#include "hci/controller_core.h"
#include "hci/h4_socket_transport.h"
#include "hci/user_channel_transport.h"
#include "tools/mxw01-sim/event_log.h"
#include "tools/mxw01-sim/peripheral.h"
#include "tools/mxw01-sim/sim_options.h"

namespace vorn::sim {
namespace {

// Runs the simulator from command line to exit status on a single event loop. Main parses the
// options, opens the log and starts Serve, which opens a transport, hands it to a ControllerCore,
// starts the Peripheral on that and then polls until the core closes. Bad options exit with 2;
// help and a stop by SIGINT or SIGTERM exit with 0; Serve has no successful end and returns 1.
constexpr auto kControllerPoll = std::chrono::milliseconds(200);

asio::awaitable<Result<std::unique_ptr<hci::Transport>>> OpenTransport(asio::any_io_executor executor,
                                                                       const SimOptions& options,
                                                                       EventLog& log) {
  std::unique_ptr<hci::Transport> transport;
  if (options.hci_socket) {
    auto opened = co_await hci::ConnectH4Socket(executor, *options.hci_socket);
    if (!opened) co_return Fail(opened.error());
    transport = std::move(*opened);
  } else {
    // The notice keeps a reference to the log, so the log must live at least as long as the
    // callback.
    hci::OpenNotice notice = [&log](std::string_view line) {
      log.Write("controller-wait", "reason=" + std::string(line));
    };
    auto opened = co_await hci::OpenUserChannel(executor, std::move(notice));
    if (!opened) co_return Fail(opened.error());
    transport = std::move(*opened);
  }
  if (options.btsnoop_path) {
    auto capture = hci::BtsnoopWriter::Open(*options.btsnoop_path);
    if (!capture) co_return Fail(capture.error());
    // The capture wraps the transport that was just opened, so the code above it uses one
    // transport whether or not a capture runs.
    transport = hci::MakeCapturingTransport(std::move(transport), std::move(*capture));
  }
  co_return std::move(transport);
}

// Serves until the controller goes; then the exit status.
asio::awaitable<int> Serve(SimOptions options, EventLog& log) {
  auto executor = co_await asio::this_coro::executor;
  auto transport = co_await OpenTransport(executor, options, log);
  if (!transport) {
    log.Write("fatal", "reason=" + transport.error().Wrap("can't open controller").text());
    co_return 1;
  }
  auto core = hci::ControllerCore::Start(executor, std::move(*transport));
  // The options are moved away here, after OpenTransport has read them. The core's callbacks hold
  // only weak pointers to the peripheral, so this local is what keeps it alive while the loop
  // below waits.
  auto peripheral = std::make_shared<Peripheral>(executor, core, std::move(options), log);
  if (auto started = co_await peripheral->Start(); !started) {
    log.Write("fatal", "reason=" + started.error().text());
    core->Close();
    co_return 1;
  }
  while (!core->Closed()) co_await Sleep(kControllerPoll);
  log.Write("fatal", "reason=controller gone");
  co_return 1;
}

int Main(int argc, char** argv) {
  auto parsed = ParseSimOptions(argc, argv, std::getenv("VORND_HCI_SOCKET"));
  if (!parsed) {
    std::cerr << "mxw01-sim: " << parsed.error().text() << "\n";
    return 2;
  }
  if (auto* help = std::get_if<HelpRequested>(&*parsed)) {
    std::cout << help->text;
    return 0;
  }
  SimOptions options = std::get<SimOptions>(std::move(*parsed));
  // Declared before `io` so that it is destroyed after it: coroutines still suspended at exit are
  // destroyed with the loop and hold references to the log. The path pointer refers into `options`
  // and is used before they are moved into Serve.
  auto log = EventLog::Open(options.log_path ? &*options.log_path : nullptr);
  if (!log) {
    std::cerr << "mxw01-sim: " << log.error().text() << "\n";
    return 1;
  }

  asio::io_context io;
  int status = 0;
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const std::error_code& error, int signal_number) {
    // A cancelled wait also calls this handler, with an error, and is not a signal to stop for.
    if (error) return;
    (*log)->Write("stopped", "signal=" + std::to_string(signal_number));
    status = 0;
    io.stop();
  });
  asio::co_spawn(io, Serve(std::move(options), **log), [&](std::exception_ptr, int exit_status) {
    status = exit_status;
    io.stop();
  });
  // Returns once a handler has called stop; work still pending then is not run.
  io.run();
  return status;
}

}  // namespace
}  // namespace vorn::sim

int main(int argc, char** argv) { return vorn::sim::Main(argc, argv); }
