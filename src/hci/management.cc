// SPDX-License-Identifier: Apache-2.0
#include "hci/management.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "common/bytes.h"
#include "common/system_error.h"
#include "hci/kernel_socket.h"

namespace vorn::hci {
namespace {

// net/bluetooth/hci_sock.h, net/bluetooth/mgmt.h.
constexpr std::uint16_t kHciChannelControl = 3;
// Stands for "no controller", both in the bound address and in the command header.
constexpr std::uint16_t kIndexNone = 0xFFFF;
constexpr std::uint16_t kOpReadExtIndexList = 0x003C;
constexpr std::uint16_t kEvCommandComplete = 0x0001;
constexpr std::uint16_t kEvCommandStatus = 0x0002;
constexpr std::size_t kMessageHeaderSize = 6;  // opcode or event, index, parameter length
constexpr std::size_t kMaxParameters = 65535;
constexpr std::size_t kExtIndexEntrySize = 4;  // index, type, bus

// The kernel answers a management command before the send returns; the bound only
// keeps a kernel that does not from stalling the caller.
constexpr auto kAnswerLimit = std::chrono::seconds(1);

}  // namespace

// An empty result tells SetUpControllers to keep waiting, while a failure or a list ends its wait.
// After the 6-byte header come the opcode (2), the status (1), the count (2) and the entries.
std::optional<Result<std::vector<std::uint16_t>>> ReadExtIndexListAnswer(ByteView packet) {
  ByteReader reader(packet);
  auto event = reader.U16();
  reader.U16();  // the controller index: none for this command
  auto length = reader.U16();
  auto opcode = reader.U16();
  auto status = reader.U8();
  // The length field also covers the opcode and status already read, hence the 3. With two
  // controllers it is 3 + 2 + 8 = 13, and 10 bytes remain here.
  if (!status || *opcode != kOpReadExtIndexList || *length != reader.remaining() + 3) {
    return std::nullopt;
  }
  // A status event carries no list, so it counts as a failure even with status 0.
  if (*event == kEvCommandStatus || (*event == kEvCommandComplete && *status != 0)) {
    return Fail("management: read index list failed with status " + std::to_string(*status));
  }
  if (*event != kEvCommandComplete) return std::nullopt;
  auto count = reader.U16();
  // Three controllers need 12 bytes. Checking this first lets the loop below dereference each
  // index without a test of its own.
  if (!count || reader.remaining() < std::size_t{*count} * kExtIndexEntrySize) {
    return Fail("management: short index list");
  }
  std::vector<std::uint16_t> indexes;
  indexes.reserve(*count);
  for (std::uint16_t i = 0; i < *count; ++i) {
    indexes.push_back(*reader.U16());
    reader.Take(2);  // type and bus
  }
  return indexes;
}

Result<ManagementSocket> ManagementSocket::Open() {
  int fd = ::socket(kAfBluetooth, SOCK_RAW | SOCK_CLOEXEC, kBtProtoHci);
  if (fd < 0) return Fail("can't open management socket: " + SystemErrorText(errno));
  SockaddrHci address{static_cast<sa_family_t>(kAfBluetooth), kIndexNone, kHciChannelControl};
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    // Saved first, because close may overwrite errno.
    int error = errno;
    ::close(fd);
    return Fail("can't open management socket: " + SystemErrorText(error));
  }
  return ManagementSocket(fd);
}

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
ManagementSocket::ManagementSocket(ManagementSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

ManagementSocket& ManagementSocket::operator=(ManagementSocket&& other) noexcept {
  // Without this test, a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ManagementSocket::~ManagementSocket() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::vector<std::uint16_t>> ManagementSocket::SetUpControllers() {
  // Opcode, controller index (none), parameter length (none).
  const std::array<std::uint8_t, kMessageHeaderSize> command{
      kOpReadExtIndexList & 0xFF, kOpReadExtIndexList >> 8, kIndexNone & 0xFF, kIndexNone >> 8,
      0, 0};
  // The bytes sent are 3C 00 FF FF 00 00, each field low byte first.
  if (::send(fd_, command.data(), command.size(), MSG_NOSIGNAL) < 0) {
    return Fail("management: send failed: " + SystemErrorText(errno));
  }
  // Events about other controllers may come first; each read gives one whole packet.
  Bytes packet(kMessageHeaderSize + kMaxParameters);
  // Fixed once for the whole wait, so a run of unrelated events can't extend it.
  const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // A negative timeout would make poll wait forever, so a deadline already passed counts as no
    // answer. Less than a millisecond left rounds down to 0 and ends the wait too.
    int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
    // Going round again works out the time left afresh.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Fail("management: poll failed: " + SystemErrorText(errno));
    if (ready == 0) return Fail("management: no answer to read index list");
    ssize_t n = ::recv(fd_, packet.data(), packet.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail("management: read failed: " + SystemErrorText(errno));
    auto answer = ReadExtIndexListAnswer(ByteView(packet.data(), static_cast<std::size_t>(n)));
    // Other events give an empty answer, and the loop waits for the next packet.
    if (answer) return std::move(*answer);
  }
}

}  // namespace vorn::hci
