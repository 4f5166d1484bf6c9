// SPDX-License-Identifier: Apache-2.0
#pragma once
// HCI packets as the host and a controller exchange them over H4: builders that give
// the whole H4 packet (indicator byte first) and bounds-checked readers that refuse a
// packet whose lengths do not add up. Names and values follow the
// Bluetooth Core Specification, Vol 4, Part E.
//
// Pure functions; no Asio. The emulated printer uses these too, from the controller's
// side of the link.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace vorn::hci {

// H4 packet indicators (Vol 4, Part A, 2).
inline constexpr std::uint8_t kCommandPacket = 0x01;
inline constexpr std::uint8_t kAclPacket = 0x02;
inline constexpr std::uint8_t kScoPacket = 0x03;
inline constexpr std::uint8_t kEventPacket = 0x04;
inline constexpr std::uint8_t kIsoPacket = 0x05;

constexpr std::uint16_t MakeOpcode(std::uint16_t ogf, std::uint16_t ocf) {
  return static_cast<std::uint16_t>((ogf << 10) | ocf);
}

// Commands (Vol 4, Part E, 7.1, 7.3, 7.4, 7.8).
namespace op {
inline constexpr std::uint16_t kDisconnect = MakeOpcode(0x01, 0x0006);
inline constexpr std::uint16_t kSetEventMask = MakeOpcode(0x03, 0x0001);
inline constexpr std::uint16_t kReset = MakeOpcode(0x03, 0x0003);
inline constexpr std::uint16_t kWriteLeHostSupport = MakeOpcode(0x03, 0x006D);
inline constexpr std::uint16_t kReadBufferSize = MakeOpcode(0x04, 0x0005);
inline constexpr std::uint16_t kReadBdAddr = MakeOpcode(0x04, 0x0009);
inline constexpr std::uint16_t kLeSetEventMask = MakeOpcode(0x08, 0x0001);
inline constexpr std::uint16_t kLeReadBufferSize = MakeOpcode(0x08, 0x0002);
inline constexpr std::uint16_t kLeSetRandomAddress = MakeOpcode(0x08, 0x0005);
inline constexpr std::uint16_t kLeSetAdvertisingParameters = MakeOpcode(0x08, 0x0006);
inline constexpr std::uint16_t kLeSetAdvertisingData = MakeOpcode(0x08, 0x0008);
inline constexpr std::uint16_t kLeSetScanResponseData = MakeOpcode(0x08, 0x0009);
inline constexpr std::uint16_t kLeSetAdvertisingEnable = MakeOpcode(0x08, 0x000A);
inline constexpr std::uint16_t kLeSetScanParameters = MakeOpcode(0x08, 0x000B);
inline constexpr std::uint16_t kLeSetScanEnable = MakeOpcode(0x08, 0x000C);
inline constexpr std::uint16_t kLeCreateConnection = MakeOpcode(0x08, 0x000D);
inline constexpr std::uint16_t kLeCreateConnectionCancel = MakeOpcode(0x08, 0x000E);
inline constexpr std::uint16_t kLeConnectionUpdate = MakeOpcode(0x08, 0x0013);
}  // namespace op

// Events (Vol 4, Part E, 7.7).
namespace ev {
inline constexpr std::uint8_t kDisconnectionComplete = 0x05;
inline constexpr std::uint8_t kCommandComplete = 0x0E;
inline constexpr std::uint8_t kCommandStatus = 0x0F;
inline constexpr std::uint8_t kHardwareError = 0x10;
inline constexpr std::uint8_t kNumberOfCompletedPackets = 0x13;
inline constexpr std::uint8_t kLeMeta = 0x3E;
// LE Meta subevents (7.7.65).
inline constexpr std::uint8_t kLeConnectionComplete = 0x01;
inline constexpr std::uint8_t kLeAdvertisingReport = 0x02;
inline constexpr std::uint8_t kLeConnectionUpdateComplete = 0x03;
inline constexpr std::uint8_t kLeEnhancedConnectionComplete = 0x0A;
}  // namespace ev

// Error codes the stack acts on (Vol 1, Part F).
inline constexpr std::uint8_t kSuccess = 0x00;
inline constexpr std::uint8_t kUnknownConnectionIdentifier = 0x02;
inline constexpr std::uint8_t kCommandDisallowed = 0x0C;
inline constexpr std::uint8_t kRemoteUserTerminatedConnection = 0x13;

// Address types of LE commands and events (Vol 4, Part E, 7.8.12 and 7.7.65.2).
inline constexpr std::uint8_t kPublicDeviceAddress = 0x00;
inline constexpr std::uint8_t kRandomDeviceAddress = 0x01;

// The local role in LE Connection Complete (Vol 4, Part E, 7.7.65.1).
inline constexpr std::uint8_t kRoleCentral = 0x00;
inline constexpr std::uint8_t kRolePeripheral = 0x01;

// ACL packet boundary flags (Vol 4, Part E, 5.4.2).
inline constexpr std::uint8_t kFirstNonFlushable = 0x00;
inline constexpr std::uint8_t kContinuing = 0x01;
inline constexpr std::uint8_t kFirstFlushable = 0x02;

// --- Whole packets ---------------------------------------------------------------

struct CommandPacket {
  std::uint16_t opcode = 0;
  Bytes parameters;
  bool operator==(const CommandPacket&) const = default;
};
struct EventPacket {
  std::uint8_t code = 0;
  Bytes parameters;
  bool operator==(const EventPacket&) const = default;
};
// An event read in place: its parameters stay in the packet.
struct EventView {
  std::uint8_t code = 0;
  ByteView parameters;
};
struct AclPacket {
  std::uint16_t handle = 0;    // 12 bits
  std::uint8_t boundary = 0;   // 2 bits
  std::uint8_t broadcast = 0;  // 2 bits
  Bytes data;
  bool operator==(const AclPacket&) const = default;
};

// Builders give the H4 packet. Parameters over 255 bytes (command, event) or data
// over 65535 bytes (ACL) are cut to the field's limit; callers never build such.
Bytes BuildCommand(std::uint16_t opcode, ByteView parameters);
Bytes BuildEvent(std::uint8_t code, ByteView parameters);
// Builds in `storage` (see ByteWriter), so a sender that hands back its last packet
// allocates nothing.
Bytes BuildAcl(std::uint16_t handle, std::uint8_t boundary, ByteView data,
               std::uint8_t broadcast = 0, Bytes storage = {});

// Readers take the H4 packet; empty when the indicator is another or the length
// field disagrees with the bytes present.
std::optional<CommandPacket> ParseCommand(ByteView h4);
std::optional<EventPacket> ParseEvent(ByteView h4);
// As ParseEvent, without copying the parameters: how the stack reads every event.
std::optional<EventView> ViewEvent(ByteView h4);
std::optional<AclPacket> ParseAcl(ByteView h4);

// --- Event parameters ------------------------------------------------------------

struct CommandComplete {
  std::uint8_t num_command_packets = 0;
  std::uint16_t opcode = 0;
  Bytes return_parameters;
  bool operator==(const CommandComplete&) const = default;
};
struct CommandStatus {
  std::uint8_t status = 0;
  std::uint8_t num_command_packets = 0;
  std::uint16_t opcode = 0;
  bool operator==(const CommandStatus&) const = default;
};
struct DisconnectionComplete {
  std::uint8_t status = 0;
  std::uint16_t handle = 0;
  std::uint8_t reason = 0;
  bool operator==(const DisconnectionComplete&) const = default;
};
struct CompletedPackets {
  std::uint16_t handle = 0;
  std::uint16_t count = 0;
  bool operator==(const CompletedPackets&) const = default;
};
// LE Connection Complete (7.7.65.1); the enhanced form (7.7.65.10) reads into it too.
struct LeConnectionComplete {
  std::uint8_t status = 0;
  std::uint16_t handle = 0;
  std::uint8_t role = 0;  // 0x00 central, 0x01 peripheral
  std::uint8_t peer_address_type = 0;
  std::array<std::uint8_t, 6> peer_address{};
  std::uint16_t interval = 0;
  std::uint16_t latency = 0;
  std::uint16_t supervision_timeout = 0;
  std::uint8_t clock_accuracy = 0;
  bool operator==(const LeConnectionComplete&) const = default;
};
// One report of LE Advertising Report (7.7.65.2).
struct AdvertisingReport {
  std::uint8_t event_type = 0;
  std::uint8_t address_type = 0;
  std::array<std::uint8_t, 6> address{};
  Bytes data;
  std::int8_t rssi = 0;
  bool operator==(const AdvertisingReport&) const = default;
};
// Legacy advertising report event types.
inline constexpr std::uint8_t kAdvInd = 0x00;
inline constexpr std::uint8_t kAdvDirectInd = 0x01;
inline constexpr std::uint8_t kAdvScanInd = 0x02;
inline constexpr std::uint8_t kAdvNonconnInd = 0x03;
inline constexpr std::uint8_t kScanRsp = 0x04;
inline constexpr std::size_t kMaxLegacyAdvertisingData = 31;

Bytes CommandCompleteParameters(const CommandComplete& event);
Bytes CommandStatusParameters(const CommandStatus& event);
Bytes DisconnectionCompleteParameters(const DisconnectionComplete& event);
Bytes NumberOfCompletedPacketsParameters(const std::vector<CompletedPackets>& entries);
// LE Meta parameters, subevent code first.
Bytes LeConnectionCompleteParameters(const LeConnectionComplete& event);
Bytes LeAdvertisingReportParameters(const std::vector<AdvertisingReport>& reports);

// Readers of event parameters; empty when malformed. Trailing bytes are tolerated
// where later versions of the standard may append fields.
std::optional<CommandComplete> ReadCommandComplete(ByteView parameters);
std::optional<CommandStatus> ReadCommandStatus(ByteView parameters);
std::optional<DisconnectionComplete> ReadDisconnectionComplete(ByteView parameters);
std::optional<std::vector<CompletedPackets>> ReadNumberOfCompletedPackets(ByteView parameters);
// These take the LE Meta parameters after the subevent code.
std::optional<LeConnectionComplete> ReadLeConnectionComplete(ByteView parameters);
std::optional<LeConnectionComplete> ReadLeEnhancedConnectionComplete(ByteView parameters);
// The whole event is refused when any report is malformed (a length that runs past the
// end, or more than 31 bytes of data), since the rest cannot be found after it.
std::optional<std::vector<AdvertisingReport>> ReadLeAdvertisingReports(ByteView parameters);

// --- Command parameters the host sends -------------------------------------------

struct ScanParameters {
  std::uint8_t type = 0x01;  // active
  std::uint16_t interval = 0x0004;
  std::uint16_t window = 0x0004;
  std::uint8_t own_address_type = 0x00;
  std::uint8_t filter_policy = 0x00;
  bool operator==(const ScanParameters&) const = default;
};
struct CreateConnectionParameters {
  std::uint16_t scan_interval = 0x0004;
  std::uint16_t scan_window = 0x0004;
  std::uint8_t initiator_filter_policy = 0x00;
  std::uint8_t peer_address_type = 0x00;
  std::array<std::uint8_t, 6> peer_address{};
  std::uint8_t own_address_type = 0x00;
  std::uint16_t interval_min = 0x0006;
  std::uint16_t interval_max = 0x0006;
  std::uint16_t max_latency = 0x0000;
  std::uint16_t supervision_timeout = 0x0048;
  std::uint16_t min_ce_length = 0x0000;
  std::uint16_t max_ce_length = 0x0000;
  bool operator==(const CreateConnectionParameters&) const = default;
};

Bytes ScanParametersBytes(const ScanParameters& parameters);
std::optional<ScanParameters> ReadScanParameters(ByteView parameters);
Bytes CreateConnectionBytes(const CreateConnectionParameters& parameters);
std::optional<CreateConnectionParameters> ReadCreateConnection(ByteView parameters);
Bytes ScanEnableBytes(bool enable, bool filter_duplicates);
Bytes DisconnectBytes(std::uint16_t handle, std::uint8_t reason);

// The name the Core Specification (Vol 1, Part F) gives an HCI error code, or
// "Unknown HCI Error (0xNN)" for one it does not list.
std::string HciErrorName(std::uint8_t code);

}  // namespace vorn::hci
