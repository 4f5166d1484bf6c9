// SPDX-License-Identifier: Apache-2.0
// The host's controller state under any controller behaviour: a scripted controller
// answers each command as the input says (Command Complete, Command Status, an error,
// or nothing), adds the events it says (a link to the dialled peer or to another, a
// failed attempt, a disconnection, a Hardware Error) and returns ACL buffer credits or
// not, while the host runs scans, connects, writes and disconnects on it.
//
// Time is a clock the target steps from one deadline to the next, so that the stack's
// own limits (10 s for a command, 3 s for a buffer, 2 s for a cancelled attempt's end
// and for a link's last packets) hold as they are and no run depends on the machine.
//
// Invariants, after every request:
// - the request ended within a bound far above the sum of its steps' limits;
// - a connect that succeeded holds a link to the peer it dialled, in the central role;
// - it left nothing behind: with the controller neither lost nor waiting for a reset,
//   the controller is not scanning, not connecting, and holds no link the host has not
//   asked to end; a controller waiting for a reset gets one before anything else but
//   disconnections.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include "gatt/client.h"
#include "hci/controller_core.h"
#include "hci/packets.h"
#include "host/hci_device.h"
#include "tests/support/scripted_transport.h"
#include "tests/support/stepped_loop.h"

namespace {

using namespace vorn;
using hci::CommandPacket;
namespace op = hci::op;

// Far above any request's own limits: its context (at most 16 s), the set-up after a
// reset (six commands of 10 s at most), the connection request, its cancel and the
// cancel's settling, the writes and the disconnect.
constexpr auto kRequestBound = std::chrono::seconds(300);
// Long enough for what a request leaves to run in the background (the disconnection of
// a stray link, and of any link that comes up in answer to it) to reach the controller.
constexpr auto kSettleTime = std::chrono::seconds(60);
constexpr std::array<std::uint8_t, 6> kDialled = {0x42, 0x00, 0x00, 0x01, 0xAA, 0x00};
constexpr std::array<std::uint8_t, 6> kOther = {0x43, 0x00, 0x00, 0x01, 0xAA, 0x00};
constexpr std::uint16_t kStrayHandles = 0x0050;

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // The next byte; `otherwise` once the input is used up, so that a healthy
  // controller ends every run.
  std::uint8_t Next(std::uint8_t otherwise = 0) { return pos_ < size_ ? data_[pos_++] : otherwise; }
  bool Empty() const { return pos_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

[[noreturn]] void Broken() { __builtin_trap(); }

// The controller as the input plays it, and what it holds as far as it knows.
class Controller {
 public:
  Controller(asio::io_context& io, Input& input) : script(io.get_executor()), input_(input) {
    script.on_command = [this](const CommandPacket& c) { OnCommand(c); };
    script.on_acl = [this](const hci::AclPacket& p) {
      if ((input_.Next() & 0x01) == 0) {
        script.InjectEvent(hci::ev::kNumberOfCompletedPackets,
                           hci::NumberOfCompletedPacketsParameters({{p.handle, 1}}));
      }
    };
  }

  hci::testing::ScriptedController script;
  bool scanning = false;
  bool connecting = false;
  std::map<std::uint16_t, hci::LeConnectionComplete> links;
  // Set once a request left the controller waiting for a reset.
  bool reset_owed = false;

 private:
  void OnCommand(const CommandPacket& c) {
    if (reset_owed && c.opcode != op::kDisconnect && c.opcode != op::kReset) Broken();
    const std::uint8_t answer = input_.Next();
    const bool refused = (answer & 0x03) == 2;
    switch (c.opcode) {
      case op::kReset:
        reset_owed = false;
        scanning = connecting = false;
        links.clear();
        break;
      case op::kLeSetScanEnable:
        if (!refused || c.parameters.at(0) == 0) scanning = c.parameters.at(0) == 1;
        break;
      case op::kLeCreateConnection:
        if (!refused) connecting = true;
        break;
      case op::kLeCreateConnectionCancel:
        connecting = false;
        break;
      case op::kDisconnect:
        links.erase(static_cast<std::uint16_t>(c.parameters.at(0) | (c.parameters.at(1) & 0x0F) << 8));
        break;
      default:
        break;
    }
    switch (answer & 0x03) {
      case 0:
        script.Complete(c.opcode, c.opcode == op::kLeReadBufferSize ? Bytes{0x00, 27, 0x00, 2} : Bytes{0x00});
        break;
      case 1:
        script.Status(c.opcode, hci::kSuccess);
        break;
      case 2:
        script.Complete(c.opcode, {hci::kCommandDisallowed});
        break;
      default:
        break;  // never answered
    }
    AddEvent(input_.Next());
  }

  void Connected(std::uint16_t handle, const std::array<std::uint8_t, 6>& peer, std::uint8_t role) {
    hci::LeConnectionComplete link;
    link.handle = handle;
    link.peer_address = peer;
    link.role = role;
    links[handle] = link;
    script.InjectLeMeta(hci::LeConnectionCompleteParameters(link));
  }

  void AddEvent(std::uint8_t event) {
    // Links to the dialled peer take handles from 0x0040, the others from kStrayHandles,
    // so that a handle alone says which peer a link was made to.
    const auto handle = static_cast<std::uint16_t>(0x0040 + ((event >> 3) & 0x03));
    const auto stray = static_cast<std::uint16_t>(kStrayHandles + ((event >> 3) & 0x03));
    switch (event & 0x07) {
      case 1:  // the attempt's link
        if (!connecting) return;
        connecting = false;
        Connected(handle, kDialled, 0x00);
        return;
      case 2:  // a link to a peer no one dialled
        Connected(stray, kOther, 0x00);
        return;
      case 3: {  // the attempt ends without a link
        if (!connecting) return;
        connecting = false;
        hci::LeConnectionComplete failed;
        failed.status = hci::kUnknownConnectionIdentifier;
        script.InjectLeMeta(hci::LeConnectionCompleteParameters(failed));
        return;
      }
      case 4: {  // the peer ends a link
        const std::uint16_t ended = (event & 0x20) ? stray : handle;
        if (links.erase(ended) == 0) return;
        script.InjectEvent(hci::ev::kDisconnectionComplete,
                           hci::DisconnectionCompleteParameters({0, ended, 0x13}));
        return;
      }
      case 5:  // a link in the peripheral role
        Connected(static_cast<std::uint16_t>(stray + 4), kDialled, 0x01);
        return;
      case 7:
        if (event == 0xFF) script.InjectEvent(hci::ev::kHardwareError, Bytes{0x01});
        return;
      default:
        return;
    }
  }

  Input& input_;
};

// Runs the loop until `done`, stepping its clock from deadline to deadline, for at most
// kRequestBound of the clock's time. A request that waits for nothing but is not done
// has hung.
void RunUntil(asio::io_context& io, ManualClock& clock, const bool& done) {
  const ClockTime until = clock.Now() + kRequestBound;
  vorn::testing::SettleLoop(io);
  while (!done) {
    auto next = clock.NextDeadline();
    if (!next || *next > until) Broken();
    clock.Advance(*next - clock.Now());
    vorn::testing::SettleLoop(io);
  }
}

asio::awaitable<void> Scan(host::HciDevice& device, Context::Ptr limit, bool& done) {
  ble::ScanHandler ignore = [](const ble::Advertisement&) {};
  (void)co_await device.Scan(limit, std::move(ignore));
  done = true;
}

asio::awaitable<void> Exchange(host::HciDevice& device, Context::Ptr limit, int writes,
                               const std::vector<std::uint16_t>& made, bool& done) {
  auto client = co_await device.Connect(limit, ble::Address{kDialled, false});
  if (client) {
    // The link handed over is one to the dialled peer, in the central role.
    if (made.empty() || made.back() >= kStrayHandles) Broken();
    ble::Characteristic characteristic;
    characteristic.value_handle = 0x0010;
    const Bytes value(20, 0x5A);
    for (int i = 0; i < writes; ++i) {
      if (!co_await (*client)->WriteWithoutResponse(characteristic, value)) break;
    }
    co_await (*client)->Disconnect();
  }
  done = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  asio::io_context io;
  ManualClock clock(io);
  Input input(data, size);
  Controller controller(io, input);
  auto core = hci::ControllerCore::Start(io.get_executor(), controller.script.MakeTransport());
  core->SetAclBuffers(27, 2);
  std::vector<std::uint16_t> made;
  {
    host::HciDevice device(
        io.get_executor(), core,
        [&](asio::any_io_executor executor, hci::Controller& c, std::uint16_t handle, Context::Ptr limit) {
          made.push_back(handle);
          gatt::ClientOptions options;
          options.limit = std::move(limit);
          return gatt::MakeGattClient(executor, c, handle, options);
        });

    for (int request = 0; request < 16 && !input.Empty() && !core->Closed(); ++request) {
      const std::uint8_t choice = input.Next();
      auto limit = Context::WithTimeout(Context::Background(), io.get_executor(),
                                        std::chrono::seconds(1 + (choice >> 4)));
      bool done = false;
      if ((choice & 0x01) == 0) {
        asio::co_spawn(io, Scan(device, limit, done), asio::detached);
      } else {
        asio::co_spawn(io, Exchange(device, limit, (choice >> 1) & 0x03, made, done),
                       asio::detached);
      }
      RunUntil(io, clock, done);
      vorn::testing::StepClock(io, clock, kSettleTime);
      if (core->Closed()) break;
      if (core->NeedsReset()) {
        controller.reset_owed = true;
      } else if (controller.scanning || controller.connecting || !controller.links.empty()) {
        Broken();
      }
    }
  }
  // The reader ends once the loop runs it after the close.
  vorn::testing::SettleLoop(io);
  return 0;
}
