// SPDX-License-Identifier: Apache-2.0
#include "hci/user_channel_transport.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <poll.h>
#include <string>
#include <tuple>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "common/no_throw.h"
#include "common/system_error.h"
#include "common/wakeup.h"
#include "hci/kernel_socket.h"
#include "hci/management.h"

namespace vorn::hci {
namespace {

// The rest of the kernel's HCI socket interface (net/bluetooth/hci_sock.h).
constexpr std::uint16_t kHciChannelUser = 1;
constexpr int kMaxDevices = 16;

struct HciDevReq {
  std::uint16_t dev_id;
  std::uint32_t dev_opt;
};
struct HciDevListReq {
  std::uint16_t dev_num;
  HciDevReq dev_req[kMaxDevices];
};

// _IOW('H', 201, int), _IOW('H', 202, int), _IOR('H', 210, int).
constexpr unsigned long kHciDevUp = _IOW('H', 201, int);
constexpr unsigned long kHciDevDown = _IOW('H', 202, int);
constexpr unsigned long kHciGetDevList = _IOR('H', 210, int);

constexpr auto kDrainLimit = std::chrono::milliseconds(20);
// A USB controller that loads firmware takes a few seconds to be set up; vhci ones take
// milliseconds.
constexpr auto kSetUpLimit = std::chrono::seconds(10);
constexpr auto kSetUpPoll = std::chrono::milliseconds(20);
constexpr std::uint32_t kHciUpFlag = 1u << 0;  // HCI_UP in a device list entry's options
constexpr std::size_t kMaxPacket = 1 + 4 + 65535;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string Reason(const char* what) { return std::string(what) + ": " + SystemErrorText(errno); }

// Reads and drops what the controller had queued before we took it, stopping when
// nothing more comes or the time limit has passed.
void DrainPendingInput(int fd) {
  auto until = std::chrono::steady_clock::now() + kDrainLimit;
  std::array<std::uint8_t, 1024> scratch{};
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
    if (::read(fd, scratch.data(), scratch.size()) < 0 && errno != EINTR) return;
  }
}

// Binds a user channel socket. Empty on success (with the bound socket in `bound`).
std::string Bind(std::uint16_t dev_id, int& bound) {
  Fd user(::socket(kAfBluetooth, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, kBtProtoHci));
  if (user.get() < 0) return Reason("can't bind socket to hci user channel");
  SockaddrHci address{static_cast<sa_family_t>(kAfBluetooth), dev_id, kHciChannelUser};
  if (::bind(user.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    return Reason("can't bind socket to hci user channel");
  }
  bound = user.release();
  return {};
}

// Down, up, down, bind. Empty on success (with the bound socket in `bound`).
std::string TakeOver(int control, std::uint16_t dev_id, int& bound) {
  if (::ioctl(control, kHciDevDown, static_cast<int>(dev_id)) < 0) return Reason("can't down device");
  if (::ioctl(control, kHciDevUp, static_cast<int>(dev_id)) < 0 && errno != EALREADY) {
    return Reason("can't up device");
  }
  if (::ioctl(control, kHciDevDown, static_cast<int>(dev_id)) < 0) return Reason("can't down device");
  return Bind(dev_id, bound);
}

bool IsSetUp(ManagementSocket& management, std::uint16_t dev_id) {
  auto listed = management.SetUpControllers();
  // Without an answer nothing is known, and the controller is taken as before.
  if (!listed) return true;
  return std::find(listed->begin(), listed->end(), dev_id) != listed->end();
}

// Waits until the kernel has set controller `dev_id` up, for at most kSetUpLimit. True
// once it has.
asio::awaitable<bool> AwaitSetUp(ManagementSocket& management, std::uint16_t dev_id,
                                 const OpenNotice& notice) {
  if (IsSetUp(management, dev_id)) co_return true;
  const std::string name = "hci" + std::to_string(dev_id);
  const std::string limit = std::to_string(kSetUpLimit.count()) + " s";
  if (notice) {
    notice(name + ": waiting for the kernel to finish setting the controller up (at most " + limit +
           ")");
  }
  const auto executor = co_await asio::this_coro::executor;
  const auto deadline = Now(executor) + kSetUpLimit;
  while (Now(executor) < deadline) {
    co_await Sleep(kSetUpPoll);
    if (IsSetUp(management, dev_id)) {
      if (notice) notice(name + ": set up by the kernel");
      co_return true;
    }
  }
  if (notice) {
    notice(name + ": the kernel has not finished setting the controller up within " + limit);
  }
  co_return false;
}

class UserChannelTransport : public Transport {
 public:
  UserChannelTransport(const asio::any_io_executor& executor, int fd)
      : socket_(executor, fd), buffer_(kMaxPacket) {
    // Lets Write try the socket at once: the kernel nearly always takes a packet, and
    // then the write costs no trip through the loop.
    std::error_code ignored;
    socket_.non_blocking(true, ignored);
  }

  asio::awaitable<Result<Bytes>> Read() override {
    for (;;) {
      if (!socket_.is_open()) co_return Fail("hci: transport closed");
      auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buffer_), kNoThrow);
      if (ec) co_return Fail("hci: read failed: " + SystemErrorText(ec));
      if (n > 0) co_return Bytes(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }

  // A packet is one datagram: the socket takes all of it or nothing.
  Result<std::size_t> WriteNow(ByteView packet) override {
    if (!socket_.is_open()) return Fail("hci: transport closed");
    if (!socket_.non_blocking()) return std::size_t{0};
    std::error_code ec;
    const std::size_t n = socket_.write_some(asio::buffer(packet.data(), packet.size()), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return std::size_t{0};
    if (ec) return Fail("hci: write failed: " + SystemErrorText(ec));
    if (n != packet.size()) return Fail("hci: write failed: short write");
    return n;
  }

  asio::awaitable<Result<void>> Write(ByteView packet) override {
    auto tried = WriteNow(packet);
    if (!tried) co_return Fail(tried.error());
    if (*tried == packet.size()) co_return Result<void>{};
    auto [ec, n] = co_await socket_.async_write_some(asio::buffer(packet.data(), packet.size()),
                                                     kNoThrow);
    if (ec) co_return Fail("hci: write failed: " + SystemErrorText(ec));
    if (n != packet.size()) co_return Fail("hci: write failed: short write");
    co_return Result<void>{};
  }

  void Close() override {
    std::error_code ignored;
    socket_.close(ignored);
  }

 private:
  asio::posix::stream_descriptor socket_;
  Bytes buffer_;
};

}  // namespace

asio::awaitable<Result<std::unique_ptr<Transport>>> OpenUserChannel(asio::any_io_executor executor,
                                                                    OpenNotice notice) {
  Fd control(::socket(kAfBluetooth, SOCK_RAW | SOCK_CLOEXEC, kBtProtoHci));
  if (control.get() < 0) co_return Fail(Reason("can't create socket"));

  HciDevListReq list{};
  list.dev_num = kMaxDevices;
  if (::ioctl(control.get(), kHciGetDevList, &list) < 0) {
    co_return Fail(Reason("can't get device list"));
  }

  // Without the management interface (an old kernel) controllers are taken as they come.
  auto management = ManagementSocket::Open();
  std::string tried;
  int count = std::min<int>(list.dev_num, kMaxDevices);
  for (int i = 0; i < count; ++i) {
    const std::uint16_t dev_id = list.dev_req[i].dev_id;
    // A controller that a user channel holds is up; one the kernel sets up is shown down
    // until its set-up is done.
    const bool shown_up = (list.dev_req[i].dev_opt & kHciUpFlag) != 0;
    bool set_up = true;
    if (management && !shown_up) set_up = co_await AwaitSetUp(*management, dev_id, notice);
    int bound = -1;
    std::string why = set_up ? TakeOver(control.get(), dev_id, bound) : Bind(dev_id, bound);
    if (why.empty()) {
      DrainPendingInput(bound);
      co_return std::make_unique<UserChannelTransport>(executor, bound);
    }
    tried += "(hci" + std::to_string(i) + ": " + why + ")";
  }
  co_return Fail("no devices available: " + tried);
}

}  // namespace vorn::hci
