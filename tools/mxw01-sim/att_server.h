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

#include "common/bytes.h"
#include "tools/mxw01-sim/gatt_database.h"

namespace vorn::sim {

namespace att {
// Opcodes (Core Vol 3, Part F, 3.4.8).
inline constexpr std::uint8_t kErrorResponse = 0x01;
inline constexpr std::uint8_t kExchangeMtuRequest = 0x02;
inline constexpr std::uint8_t kExchangeMtuResponse = 0x03;
inline constexpr std::uint8_t kFindInformationRequest = 0x04;
inline constexpr std::uint8_t kFindInformationResponse = 0x05;
inline constexpr std::uint8_t kFindByTypeValueRequest = 0x06;
inline constexpr std::uint8_t kFindByTypeValueResponse = 0x07;
inline constexpr std::uint8_t kReadByTypeRequest = 0x08;
inline constexpr std::uint8_t kReadByTypeResponse = 0x09;
inline constexpr std::uint8_t kReadRequest = 0x0A;
inline constexpr std::uint8_t kReadResponse = 0x0B;
inline constexpr std::uint8_t kReadBlobRequest = 0x0C;
inline constexpr std::uint8_t kReadBlobResponse = 0x0D;
inline constexpr std::uint8_t kReadByGroupTypeRequest = 0x10;
inline constexpr std::uint8_t kReadByGroupTypeResponse = 0x11;
inline constexpr std::uint8_t kWriteRequest = 0x12;
inline constexpr std::uint8_t kWriteResponse = 0x13;
inline constexpr std::uint8_t kHandleValueNotification = 0x1B;
inline constexpr std::uint8_t kHandleValueConfirmation = 0x1E;
inline constexpr std::uint8_t kWriteCommand = 0x52;
// Bit 6 of an opcode marks a command, which is never answered (3.3.1).
inline constexpr std::uint8_t kCommandFlag = 0x40;

// Error codes (3.4.1.1).
inline constexpr std::uint8_t kInvalidHandle = 0x01;
inline constexpr std::uint8_t kReadNotPermitted = 0x02;
inline constexpr std::uint8_t kWriteNotPermitted = 0x03;
inline constexpr std::uint8_t kInvalidPdu = 0x04;
inline constexpr std::uint8_t kRequestNotSupported = 0x06;
inline constexpr std::uint8_t kInvalidOffset = 0x07;
inline constexpr std::uint8_t kAttributeNotFound = 0x0A;
inline constexpr std::uint8_t kInvalidAttributeValueLength = 0x0D;
inline constexpr std::uint8_t kUnsupportedGroupType = 0x10;

inline constexpr std::uint16_t kDefaultMtu = 23;

Bytes ErrorResponse(std::uint8_t request_opcode, std::uint16_t handle, std::uint8_t code);
Bytes HandleValueNotification(std::uint16_t handle, ByteView value);
}  // namespace att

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
  };

  AttServer(const GattDatabase& database, Options options)
      : database_(database), options_(options) {}

  AttOutcome Handle(ByteView pdu);

  // The link's ATT MTU: 23 until an exchange, then the smaller of the two receive MTUs.
  std::uint16_t mtu() const { return mtu_; }
  bool notifications_enabled() const { return notifications_enabled_; }

 private:
  AttOutcome ExchangeMtu(ByteReader& in);
  AttOutcome FindInformation(ByteReader& in);
  AttOutcome FindByTypeValue(ByteReader& in);
  AttOutcome ReadByType(ByteReader& in);
  AttOutcome Read(std::uint8_t opcode, ByteReader& in);
  AttOutcome ReadByGroupType(ByteReader& in);
  AttOutcome Write(std::uint8_t opcode, ByteReader& in);

  const GattDatabase& database_;
  Options options_;
  std::uint16_t mtu_ = att::kDefaultMtu;
  bool notifications_enabled_ = false;
};

}  // namespace vorn::sim
