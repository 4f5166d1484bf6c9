// SPDX-License-Identifier: Apache-2.0
#include "host/open_device.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include "host/hci_device.h"
#include "tests/support/run_task.h"

namespace vorn::host {
namespace {

using namespace ble;

// Checks the error text a caller gets when an HCI device cannot be opened: no kernel Bluetooth
// socket family in one test, an unreachable H4 socket path in the other. Each attempt runs to its
// end on its own io_context.
TEST(OpenDevice, WithoutKernelBluetoothSaysTheSocketCannotBeCreated) {
  int probe = ::socket(31 /* AF_BLUETOOTH */, SOCK_RAW, 1 /* BTPROTO_HCI */);
  // The expected message arises only where the kernel lacks the address family, so a probe that
  // succeeds skips the test.
  if (probe >= 0) {
    ::close(probe);
    GTEST_SKIP() << "this kernel has Bluetooth";
  }
  ASSERT_EQ(errno, EAFNOSUPPORT);
  asio::io_context io;
  auto device = test::RunTask(io, OpenHciDevice(io.get_executor(), std::nullopt));
  ASSERT_FALSE(device.has_value());
  EXPECT_EQ(device.error().text(),
            "can't init hci: can't create socket: address family not supported by protocol");
}

TEST(OpenDevice, H4SocketThatCannotBeReachedIsNamed) {
  struct Case {
    std::string path;
    std::string reason;
  };
  // The second path has 121 characters, more than a Unix socket address can hold on Linux, so its
  // length alone gets it refused.
  for (const Case& c : {Case{"/nonexistent/hci.sock", "no such file or directory"},
                        Case{"/" + std::string(120, 'x'), "file name too long"}}) {
    asio::io_context io;
    auto device = test::RunTask(io, OpenHciDevice(io.get_executor(), c.path));
    ASSERT_FALSE(device.has_value());
    EXPECT_EQ(device.error().text(), "can't init hci: can't connect to " + c.path + ": " + c.reason);
  }
}

}  // namespace
}  // namespace vorn::host
