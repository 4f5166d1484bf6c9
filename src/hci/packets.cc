// SPDX-License-Identifier: Apache-2.0
#include "hci/packets.h"

#include <algorithm>
#include <cstdio>

namespace vorn::hci {
namespace {

// Converts between HCI structures and their bytes, in both directions. The Build and Parse
// functions handle whole H4 packets, with indicator, header and length; the others handle just the
// parameters that go inside, so sending an event means encoding its parameters and passing them to
// BuildEvent. Builders cut oversized data to what the length field or limit allows, while readers
// return nothing on short input instead of a partly filled result. Readers check that their fields
// were present before dereferencing them, and that order must be kept when fields are added.
ByteView Cut(ByteView data, std::size_t limit) {
  return data.subspan(0, std::min(data.size(), limit));
}

void Address(ByteWriter& out, const std::array<std::uint8_t, 6>& address) {
  out.Append(ByteView(address.data(), address.size()));
}

// On short input the address is left as it was, and callers drop the whole structure.
bool ReadAddress(ByteReader& in, std::array<std::uint8_t, 6>& address) {
  auto bytes = in.Take(6);
  if (!bytes) return false;
  std::copy(bytes->begin(), bytes->end(), address.begin());
  return true;
}

}  // namespace

Bytes BuildCommand(std::uint16_t opcode, ByteView parameters) {
  // The length field is one byte, so parameters are cut to 255 and the written length still
  // matches the data that follows.
  ByteView p = Cut(parameters, 255);
  ByteWriter out;
  out.U8(kCommandPacket).U16(opcode).U8(static_cast<std::uint8_t>(p.size())).Append(p);
  return out.Take();
}

Bytes BuildEvent(std::uint8_t code, ByteView parameters) {
  ByteView p = Cut(parameters, 255);
  ByteWriter out;
  out.U8(kEventPacket).U8(code).U8(static_cast<std::uint8_t>(p.size())).Append(p);
  return out.Take();
}

// Takes over `storage` and passes it to the writer, so a caller can hand in a buffer it no longer
// needs.
Bytes BuildAcl(std::uint16_t handle, std::uint8_t boundary, ByteView data,
               std::uint8_t broadcast, Bytes storage) {
  ByteView d = Cut(data, 0xFFFF);
  // Packs three fields into 16 bits: handle in bits 0-11, boundary in 12-13, broadcast in 14-15.
  // Handle 0x0040 with boundary 2 and broadcast 0 gives 0x2040. The masks keep an oversized value
  // from spilling into its neighbour.
  auto header = static_cast<std::uint16_t>((handle & 0x0FFF) | ((boundary & 0x3) << 12) |
                                           ((broadcast & 0x3) << 14));
  // The 5 bytes are the indicator (1), the handle and flags (2) and the length (2).
  ByteWriter out(5 + d.size(), std::move(storage));
  out.U8(kAclPacket).U16(header).U16(static_cast<std::uint16_t>(d.size())).Append(d);
  return out.Take();
}

std::optional<CommandPacket> ParseCommand(ByteView h4) {
  ByteReader in(h4);
  auto indicator = in.U8();
  auto opcode = in.U16();
  auto length = in.U8();
  // The length must equal what remains, so both a truncated packet and one with trailing bytes are
  // refused.
  if (!in.ok() || *indicator != kCommandPacket || in.remaining() != *length) return std::nullopt;
  ByteView rest = in.Rest();
  return CommandPacket{*opcode, Bytes(rest.begin(), rest.end())};
}

// Copies nothing: the parameters point into `h4`, so the result must not outlive those bytes.
// ParseEvent makes the same checks through this function and returns an owned copy.
std::optional<EventView> ViewEvent(ByteView h4) {
  ByteReader in(h4);
  auto indicator = in.U8();
  auto code = in.U8();
  auto length = in.U8();
  if (!in.ok() || *indicator != kEventPacket || in.remaining() != *length) return std::nullopt;
  return EventView{*code, in.Rest()};
}

std::optional<EventPacket> ParseEvent(ByteView h4) {
  auto event = ViewEvent(h4);
  if (!event) return std::nullopt;
  return EventPacket{event->code, Bytes(event->parameters.begin(), event->parameters.end())};
}

std::optional<AclPacket> ParseAcl(ByteView h4) {
  ByteReader in(h4);
  auto indicator = in.U8();
  auto header = in.U16();
  auto length = in.U16();
  if (!in.ok() || *indicator != kAclPacket || in.remaining() != *length) return std::nullopt;
  ByteView rest = in.Rest();
  // Undoes the packing in BuildAcl: 0x2040 splits into handle 0x040, boundary 2 and broadcast 0.
  return AclPacket{static_cast<std::uint16_t>(*header & 0x0FFF),
                   static_cast<std::uint8_t>((*header >> 12) & 0x3),
                   static_cast<std::uint8_t>((*header >> 14) & 0x3), Bytes(rest.begin(), rest.end())};
}

Bytes CommandCompleteParameters(const CommandComplete& event) {
  ByteWriter out;
  out.U8(event.num_command_packets).U16(event.opcode).Append(event.return_parameters);
  return out.Take();
}

Bytes CommandStatusParameters(const CommandStatus& event) {
  ByteWriter out;
  out.U8(event.status).U8(event.num_command_packets).U16(event.opcode);
  return out.Take();
}

Bytes DisconnectionCompleteParameters(const DisconnectionComplete& event) {
  ByteWriter out;
  out.U8(event.status).U16(event.handle).U8(event.reason);
  return out.Take();
}

Bytes NumberOfCompletedPacketsParameters(const std::vector<CompletedPackets>& entries) {
  ByteWriter out;
  out.U8(static_cast<std::uint8_t>(entries.size()));
  for (const auto& e : entries) out.U16(e.handle).U16(e.count);
  return out.Take();
}

// The subevent code is written first, but ReadLeConnectionComplete starts at the status, so that
// byte must be removed before these parameters are read back. The advertising report pair differs
// in the same way.
Bytes LeConnectionCompleteParameters(const LeConnectionComplete& event) {
  ByteWriter out;
  out.U8(ev::kLeConnectionComplete).U8(event.status).U16(event.handle).U8(event.role);
  out.U8(event.peer_address_type);
  Address(out, event.peer_address);
  out.U16(event.interval).U16(event.latency).U16(event.supervision_timeout);
  out.U8(event.clock_accuracy);
  return out.Take();
}

Bytes LeAdvertisingReportParameters(const std::vector<AdvertisingReport>& reports) {
  ByteWriter out;
  out.U8(ev::kLeAdvertisingReport).U8(static_cast<std::uint8_t>(reports.size()));
  for (const auto& r : reports) {
    // Cut to the same limit that ReadLeAdvertisingReports enforces, so an overlong payload is
    // shortened here rather than making the reader refuse the whole event.
    ByteView data = Cut(r.data, kMaxLegacyAdvertisingData);
    out.U8(r.event_type).U8(r.address_type);
    Address(out, r.address);
    out.U8(static_cast<std::uint8_t>(data.size())).Append(data);
    // The signed value travels as its two's complement byte: -60 becomes 0xC4, and the reader's
    // cast to int8_t restores it.
    out.U8(static_cast<std::uint8_t>(r.rssi));
  }
  return out.Take();
}

std::optional<CommandComplete> ReadCommandComplete(ByteView parameters) {
  ByteReader in(parameters);
  auto credits = in.U8();
  auto opcode = in.U16();
  if (!in.ok()) return std::nullopt;
  ByteView rest = in.Rest();
  // The return parameters depend on the command, so whatever is left is kept as is, even when
  // empty.
  return CommandComplete{*credits, *opcode, Bytes(rest.begin(), rest.end())};
}

// Status comes before the credits here, whereas Command Complete starts with the credits.
std::optional<CommandStatus> ReadCommandStatus(ByteView parameters) {
  ByteReader in(parameters);
  auto status = in.U8();
  auto credits = in.U8();
  auto opcode = in.U16();
  if (!in.ok()) return std::nullopt;
  return CommandStatus{*status, *credits, *opcode};
}

std::optional<DisconnectionComplete> ReadDisconnectionComplete(ByteView parameters) {
  ByteReader in(parameters);
  auto status = in.U8();
  auto handle = in.U16();
  auto reason = in.U8();
  if (!in.ok()) return std::nullopt;
  // A handle has 12 bits; masking off the upper four makes it comparable with the handles from
  // ParseAcl.
  return DisconnectionComplete{*status, static_cast<std::uint16_t>(*handle & 0x0FFF), *reason};
}

// A count of zero gives an empty list, which differs from the empty optional for malformed input.
// One short entry discards the entries read before it.
std::optional<std::vector<CompletedPackets>> ReadNumberOfCompletedPackets(ByteView parameters) {
  ByteReader in(parameters);
  auto count = in.U8();
  if (!count) return std::nullopt;
  std::vector<CompletedPackets> entries;
  for (std::uint8_t i = 0; i < *count; ++i) {
    auto handle = in.U16();
    auto completed = in.U16();
    if (!in.ok()) return std::nullopt;
    entries.push_back({static_cast<std::uint16_t>(*handle & 0x0FFF), *completed});
  }
  return entries;
}

std::optional<LeConnectionComplete> ReadLeConnectionComplete(ByteView parameters) {
  ByteReader in(parameters);
  LeConnectionComplete e;
  auto status = in.U8();
  auto handle = in.U16();
  auto role = in.U8();
  auto peer_type = in.U8();
  if (!in.ok() || !ReadAddress(in, e.peer_address)) return std::nullopt;
  auto interval = in.U16();
  auto latency = in.U16();
  auto timeout = in.U16();
  auto accuracy = in.U8();
  if (!in.ok()) return std::nullopt;
  e.status = *status;
  e.handle = static_cast<std::uint16_t>(*handle & 0x0FFF);
  e.role = *role;
  e.peer_address_type = *peer_type;
  e.interval = *interval;
  e.latency = *latency;
  e.supervision_timeout = *timeout;
  e.clock_accuracy = *accuracy;
  return e;
}

std::optional<LeConnectionComplete> ReadLeEnhancedConnectionComplete(ByteView parameters) {
  // The enhanced form carries the two resolvable private addresses (12 bytes) between
  // the peer address and the interval; drop them and read the legacy layout.
  if (parameters.size() < 30) return std::nullopt;
  // The first 11 bytes are status (1), handle (2), role (1), address type (1) and address (6).
  // Skipping 12 resumes at 23, where the last 7 hold interval, latency and timeout (2 each) and
  // accuracy (1). That makes the 18 bytes the legacy reader needs; bytes past 30 are ignored.
  Bytes legacy(parameters.begin(), parameters.begin() + 11);
  legacy.insert(legacy.end(), parameters.begin() + 23, parameters.begin() + 30);
  return ReadLeConnectionComplete(legacy);
}

std::optional<std::vector<AdvertisingReport>> ReadLeAdvertisingReports(ByteView parameters) {
  ByteReader in(parameters);
  auto count = in.U8();
  if (!count) return std::nullopt;
  std::vector<AdvertisingReport> reports;
  for (std::uint8_t i = 0; i < *count; ++i) {
    AdvertisingReport r;
    auto type = in.U8();
    auto address_type = in.U8();
    if (!in.ok() || !ReadAddress(in, r.address)) return std::nullopt;
    auto length = in.U8();
    // An overlong length rejects the whole event, since the next report's start depends on it.
    if (!length || *length > kMaxLegacyAdvertisingData) return std::nullopt;
    auto data = in.Take(*length);
    auto rssi = in.U8();
    if (!in.ok()) return std::nullopt;
    r.event_type = *type;
    r.address_type = *address_type;
    r.data.assign(data->begin(), data->end());
    r.rssi = static_cast<std::int8_t>(*rssi);
    reports.push_back(std::move(r));
  }
  return reports;
}

Bytes ScanParametersBytes(const ScanParameters& p) {
  ByteWriter out;
  out.U8(p.type).U16(p.interval).U16(p.window).U8(p.own_address_type).U8(p.filter_policy);
  return out.Take();
}

std::optional<ScanParameters> ReadScanParameters(ByteView parameters) {
  ByteReader in(parameters);
  auto type = in.U8();
  auto interval = in.U16();
  auto window = in.U16();
  auto own = in.U8();
  auto filter = in.U8();
  // Command parameters have a fixed size, here 7 bytes, so leftover bytes are refused too, unlike
  // in the event readers above.
  if (!in.ok() || !in.empty()) return std::nullopt;
  return ScanParameters{*type, *interval, *window, *own, *filter};
}

Bytes CreateConnectionBytes(const CreateConnectionParameters& p) {
  ByteWriter out;
  out.U16(p.scan_interval).U16(p.scan_window).U8(p.initiator_filter_policy);
  out.U8(p.peer_address_type);
  Address(out, p.peer_address);
  out.U8(p.own_address_type).U16(p.interval_min).U16(p.interval_max).U16(p.max_latency);
  out.U16(p.supervision_timeout).U16(p.min_ce_length).U16(p.max_ce_length);
  return out.Take();
}

// Expects exactly the 25 bytes that CreateConnectionBytes writes, in the same order; a change to
// one function needs the same change in the other.
std::optional<CreateConnectionParameters> ReadCreateConnection(ByteView parameters) {
  ByteReader in(parameters);
  CreateConnectionParameters p;
  auto scan_interval = in.U16();
  auto scan_window = in.U16();
  auto filter = in.U8();
  auto peer_type = in.U8();
  if (!in.ok() || !ReadAddress(in, p.peer_address)) return std::nullopt;
  auto own = in.U8();
  auto interval_min = in.U16();
  auto interval_max = in.U16();
  auto latency = in.U16();
  auto timeout = in.U16();
  auto ce_min = in.U16();
  auto ce_max = in.U16();
  if (!in.ok() || !in.empty()) return std::nullopt;
  p.scan_interval = *scan_interval;
  p.scan_window = *scan_window;
  p.initiator_filter_policy = *filter;
  p.peer_address_type = *peer_type;
  p.own_address_type = *own;
  p.interval_min = *interval_min;
  p.interval_max = *interval_max;
  p.max_latency = *latency;
  p.supervision_timeout = *timeout;
  p.min_ce_length = *ce_min;
  p.max_ce_length = *ce_max;
  return p;
}

Bytes ScanEnableBytes(bool enable, bool filter_duplicates) {
  return Bytes{static_cast<std::uint8_t>(enable), static_cast<std::uint8_t>(filter_duplicates)};
}

Bytes DisconnectBytes(std::uint16_t handle, std::uint8_t reason) {
  ByteWriter out;
  out.U16(handle).U8(reason);
  return out.Take();
}

}  // namespace vorn::hci
