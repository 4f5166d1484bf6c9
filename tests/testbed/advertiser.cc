// SPDX-License-Identifier: Apache-2.0
#include "tests/testbed/advertiser.h"

#include <algorithm>

#include "hci/packets.h"

namespace vorn::test {
namespace {

namespace op = hci::op;

// Drives a controller through the HCI commands that make it a legacy advertiser. Advertise resets
// it, settles the address, sets the parameters and both payloads, and enables advertising last.
// Each command goes through Must, which turns a failed exchange or a non-zero status into an
// error, so the first refusal ends the sequence.
Bytes Padded(const Bytes& ad) {
  Bytes out(32, 0x00);
  // Data beyond 31 bytes is cut, and the length byte counts what is kept: the three bytes of
  // kFlags give 03 02 01 06 and then 28 zeros.
  out[0] = static_cast<std::uint8_t>(std::min<std::size_t>(ad.size(), 31));
  std::copy_n(ad.begin(), out[0], out.begin() + 1);
  return out;
}

}  // namespace

Bytes Ad(std::uint8_t type, const std::string& value) {
  Bytes ad(value.size() + 2);
  // The length counts the type byte but not itself: a 5-letter name gives 6, in a structure of 7
  // bytes.
  ad[0] = static_cast<std::uint8_t>(value.size() + 1);
  ad[1] = type;
  std::copy(value.begin(), value.end(), ad.begin() + 2);
  return ad;
}

Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

asio::awaitable<Result<Bytes>> Must(hci::ControllerCore& core, std::uint16_t opcode, Bytes parameters) {
  auto result = co_await core.Command(opcode, parameters);
  if (!result) co_return Fail(result.error());
  if (result->status != 0) co_return Fail("command refused: " + hci::HciErrorName(result->status));
  co_return std::move(result->parameters);
}

asio::awaitable<Result<Bytes>> Advertise(hci::ControllerCore& core, const Advertising& how) {
  if (auto r = co_await Must(core, op::kReset, {}); !r) co_return Fail(r.error());
  Bytes address;
  if (how.random_address) {
    address.assign(how.random_address->begin(), how.random_address->end());
    if (auto r = co_await Must(core, op::kLeSetRandomAddress, address); !r) co_return Fail(r.error());
  } else {
    auto bd_addr = co_await Must(core, op::kReadBdAddr, {});
    // The status byte comes first and the six address bytes follow, hence at least 7.
    if (!bd_addr || bd_addr->size() < 7) co_return Fail("can't read the peer's address");
    address.assign(bd_addr->begin() + 1, bd_addr->begin() + 7);
  }
  ByteWriter parameters;
  // The interval counts in units of 0.625 ms, so 0x0020 is 20 ms for both minimum and maximum.
  parameters.U16(0x0020).U16(0x0020).U8(hci::kAdvInd).U8(how.random_address ? 0x01 : 0x00);
  parameters.U8(0x00).Append(Bytes(6, 0)).U8(0x07).U8(0x00);
  if (auto r = co_await Must(core, op::kLeSetAdvertisingParameters, parameters.Take()); !r) {
    co_return Fail(r.error());
  }
  if (auto r = co_await Must(core, op::kLeSetAdvertisingData, Padded(how.data)); !r) co_return Fail(r.error());
  if (auto r = co_await Must(core, op::kLeSetScanResponseData, Padded(how.scan_response)); !r) {
    co_return Fail(r.error());
  }
  if (auto r = co_await ResumeAdvertising(core); !r) co_return Fail(r.error());
  co_return address;
}

asio::awaitable<Result<Bytes>> ResumeAdvertising(hci::ControllerCore& core) {
  return Must(core, op::kLeSetAdvertisingEnable, Bytes{0x01});
}

}  // namespace vorn::test
