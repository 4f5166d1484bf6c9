// SPDX-License-Identifier: Apache-2.0
#pragma once
// The printer's ATT server for one link (Core Vol 3, Part F): it answers each request
// PDU from the attribute table, the way a GATT server should, and reports what the
// central wrote so that the printer can act on it. Requests it does not serve get
// Request Not Supported; a request too short for its fields gets Invalid PDU.
//
// Threading: one per link, used from the event-loop thread only.

#include <cstdint>
#include <optional>
#include <string>

#include "att/pdu.h"
#include "common/bytes.h"
#include "tools/mxw01-sim/gatt_database.h"

namespace vorn::sim {

// ATT error codes the server gives beyond those the client acts on (Core Vol 3,
// Part F, 3.4.1.1).
inline constexpr std::uint8_t kAttReadNotPermitted = 0x02;
inline constexpr std::uint8_t kAttWriteNotPermitted = 0x03;
inline constexpr std::uint8_t kAttInvalidOffset = 0x07;
inline constexpr std::uint8_t kAttInvalidAttributeValueLength = 0x0D;
inline constexpr std::uint8_t kAttUnsupportedGroupType = 0x10;

// A value the central wrote to an attribute of the table.
struct AttWrite {
  std::uint16_t handle = 0;
  Role role = Role::kOther;
  Bytes value;
  bool with_response = false;  // Write Request rather than Write Command
};

struct AttOutcome {
  std::optional<Bytes> response;
  std::optional<AttWrite> write;
  // Set when this PDU was an Exchange MTU Request that was answered.
  std::optional<std::uint16_t> exchanged_mtu;
  // Why a PDU was not acted on ("write command to a read-only handle 0x0003"); empty
  // when it was.
  std::string ignored;
};

class AttServer {
 public:
  struct Options {
    std::uint16_t rx_mtu = 182;
    bool refuse_mtu = false;
    // What the Exchange MTU Response says instead of rx_mtu; the link's MTU is still
    // 23 or more.
    std::optional<std::uint16_t> reported_mtu = std::nullopt;
  };

  AttServer(const GattDatabase& database, Options options)
      : database_(database), options_(options) {}

  AttOutcome Handle(ByteView pdu);

  // The link's ATT MTU: 23 until an exchange, then the smaller of the two receive MTUs.
  std::uint16_t mtu() const { return mtu_; }
  bool notifications_enabled() const { return notifications_enabled_; }

 private:
  AttOutcome ExchangeMtu(ByteView pdu);
  AttOutcome FindInformation(ByteView pdu);
  AttOutcome FindByTypeValue(ByteView pdu);
  AttOutcome ReadByType(ByteView pdu);
  AttOutcome Read(ByteView pdu);
  AttOutcome ReadByGroupType(ByteView pdu);
  AttOutcome Write(ByteView pdu);

  const GattDatabase& database_;
  Options options_;
  std::uint16_t mtu_ = att::kDefaultMtu;
  bool notifications_enabled_ = false;
};

}  // namespace vorn::sim
