// SPDX-License-Identifier: Apache-2.0
#include "host/open_device.h"

#include <cstdio>
#include <cstdlib>

#include "host/hci_device.h"
#include "host/reopening_device.h"
#include "gatt/client.h"
#include "hci/bring_up.h"
#include "hci/btsnoop.h"
#include "hci/h4_socket_transport.h"
#include "hci/user_channel_transport.h"

namespace vorn::host {
namespace {

// VORND_BTSNOOP names a file that receives every HCI packet in both directions. A
// capture that cannot be written is reported and left off; the daemon runs on.
std::unique_ptr<hci::Transport> WithCapture(std::unique_ptr<hci::Transport> transport) {
  const char* path = std::getenv("VORND_BTSNOOP");
  // Unset and empty both mean no capture, and the transport goes back unwrapped.
  if (path == nullptr || *path == '\0') return transport;
  auto writer = hci::BtsnoopWriter::Open(path);
  if (!writer) {
    std::fprintf(stderr, "%s (no capture)\n", writer.error().text().c_str());
    return transport;
  }
  return hci::MakeCapturingTransport(std::move(transport), std::move(*writer));
}

}  // namespace

// Gets a transport, starts the core on it and brings the controller up; a device is made only
// after BringUp has succeeded. The coroutine keeps `executor` and `h4_socket_path` by reference
// across its suspensions, so both must outlive the await.
asio::awaitable<Result<std::shared_ptr<HciDevice>>> OpenHciDevice(
    const asio::any_io_executor& executor, const std::optional<std::string>& h4_socket_path,
    std::function<void(std::string_view)> notice) {
  std::unique_ptr<hci::Transport> transport;
  // A given path settles the choice: if that socket can't be connected, the open fails and no user
  // channel is tried.
  if (h4_socket_path) {
    auto connected = co_await hci::ConnectH4Socket(executor, *h4_socket_path);
    if (!connected) co_return Fail(connected.error().Wrap("can't init hci"));
    transport = std::move(*connected);
  } else {
    auto opened = co_await hci::OpenUserChannel(executor, std::move(notice));
    if (!opened) co_return Fail(opened.error().Wrap("can't init hci"));
    transport = std::move(*opened);
  }

  // The capture goes around the transport before the core starts, so it sees the bring-up packets
  // too.
  auto core = hci::ControllerCore::Start(executor, WithCapture(std::move(transport)));
  if (auto up = co_await hci::BringUp(*core); !up) {
    // No HciDevice exists yet whose destructor would close the core, so it is closed here.
    core->Close();
    co_return Fail(up.error().Wrap("can't init hci"));
  }
  co_return std::make_shared<HciDevice>(
      executor, core,
      [](asio::any_io_executor link_executor, hci::Controller& controller, std::uint16_t handle,
         Context::Ptr limit) {
        gatt::ClientOptions options;
        options.limit = std::move(limit);
        return gatt::MakeGattClient(link_executor, controller, handle, options);
      });
}

asio::awaitable<Result<std::unique_ptr<Device>>> OpenDevice(
    const asio::any_io_executor& executor, const std::optional<std::string>& h4_socket_path,
    std::function<void(std::string_view)> log) {
  auto first = co_await OpenHciDevice(executor, h4_socket_path, log);
  // Retrying starts only after a first controller has been held; a failure here goes straight to
  // the caller.
  if (!first) co_return Fail(first.error());
  // Each later controller is found the way the first one was.
  ReopeningDevice::Opener reopen = [executor, h4_socket_path, log] {
    // The lambda holds copies because it outlives this function's reference parameters. The
    // coroutine refers to those copies, so the opener must stay alive until the open ends.
    return OpenHciDevice(executor, h4_socket_path, log);
  };
  std::unique_ptr<Device> device =
      std::make_unique<ReopeningDevice>(executor, std::move(*first), std::move(reopen), std::move(log));
  co_return device;
}

}  // namespace vorn::host
