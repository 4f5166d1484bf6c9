// SPDX-License-Identifier: Apache-2.0
#include "tools/mxw01-sim/command_frames.h"

#include <array>

#include "mxw01/command.h"
#include "tools/mxw01-sim/event_log.h"

namespace vorn::sim {
namespace {

// Checks command frames written to the printer and builds the notifications that go back, holding
// no state: answers draw on the PrinterState passed in. CheckCommandFrame turns raw bytes into a
// CommandFrame or a reason for refusal. BuildAnswer picks the payload by code and leaves the
// framing to mxw01::BuildCommand, except for the version answer, which is laid out by hand. The
// foreign and malformed answers supply notifications that do not fit the query just asked.
constexpr std::size_t kFrameOverhead = 8;
// The order here is also the order in which ForeignAnswers hands out answers.
constexpr std::array<std::uint8_t, 5> kQueries = {mxw01::CmdGetStatus, mxw01::CmdGetQueryCount,
                                                  mxw01::CmdGetBattery, mxw01::CmdGetPrintType,
                                                  mxw01::CmdGetVersion};

Bytes VersionAnswer(const PrinterState& state) {
  const std::size_t text = state.version.size();
  // Index 14 must exist whatever the text: no text gives 15 bytes, 3 characters give 17. The total
  // is larger than the 6 + text bytes written below, so the resize pads with zeros and cuts
  // nothing.
  const std::size_t total = std::max<std::size_t>(15, text + 14);
  ByteWriter out;
  out.Append(mxw01::PrintCommandHeader).U8(mxw01::CmdGetVersion).U8(0x00);
  out.U16(static_cast<std::uint16_t>(text));
  out.Append(ByteView(reinterpret_cast<const std::uint8_t*>(state.version.data()), text));
  Bytes bytes = out.Take();
  bytes.resize(total, 0x00);
  // The text starts at byte 6, so 8 characters end at byte 13 and leave byte 14 free. From 9
  // characters on, the text itself covers byte 14 and must not be overwritten.
  if (6 + text <= 14) bytes[14] = static_cast<std::uint8_t>(state.version_print_type);
  return bytes;
}

}  // namespace

Result<CommandFrame> CheckCommandFrame(ByteView value) {
  // Eight bytes surround the payload: header 2, code 1, zero byte 1, length 2, CRC 1, footer 1.
  // The checks below index up to byte 5, so this one comes first.
  if (value.size() < kFrameOverhead) {
    return Fail("too short: " + std::to_string(value.size()) + " bytes");
  }
  if (value[0] != mxw01::PrintCommandHeader[0] || value[1] != mxw01::PrintCommandHeader[1]) {
    return Fail("bad header " + Hex(value.first(2)));
  }
  if (value[3] != 0x00) return Fail("byte 3 is " + Hex8(value[3]) + ", not 0x00");
  const std::size_t length = static_cast<std::size_t>(value[4] | value[5] << 8);
  // A payload of 1 byte needs exactly 9 bytes. This equality also keeps the payload, CRC and
  // footer accesses below within the value.
  if (value.size() != length + kFrameOverhead) {
    return Fail("length field " + std::to_string(length) + " does not match a frame of " +
                std::to_string(value.size()) + " bytes");
  }
  ByteView payload = value.subspan(6, length);
  const std::uint8_t crc = mxw01::CalculateCRC8(payload);
  if (value[6 + length] != crc) {
    return Fail("bad CRC-8: frame has " + Hex8(value[6 + length]) + ", payload gives " + Hex8(crc));
  }
  if (value[7 + length] != mxw01::PrintCommandFooter) {
    return Fail("bad footer " + Hex8(value[7 + length]));
  }
  return CommandFrame{value[2], Bytes(payload.begin(), payload.end())};
}

bool IsQuery(std::uint8_t code) {
  return std::find(kQueries.begin(), kQueries.end(), code) != kQueries.end();
}

Bytes BuildAnswer(std::uint8_t code, const PrinterState& state) {
  switch (code) {
    case mxw01::CmdGetStatus: {
      // Bytes 6 to 13 of the notification; 7, 8 and 11 are not read by the daemon.
      const std::uint8_t payload[] = {state.state,       0x00, 0x00, state.battery,
                                      state.temperature, 0x00, state.error_flag, state.error_code};
      return mxw01::BuildCommand(code, payload);
    }
    case mxw01::CmdGetBattery: {
      const std::uint8_t payload[] = {state.battery};
      return mxw01::BuildCommand(code, payload);
    }
    case mxw01::CmdGetPrintType: {
      const std::uint8_t payload[] = {state.print_type};
      return mxw01::BuildCommand(code, payload);
    }
    case mxw01::CmdGetQueryCount:
      return mxw01::BuildCommand(code, state.query_count);
    case mxw01::CmdGetVersion:
      return VersionAnswer(state);
    default:
      return {};
  }
}

Bytes BuildPrintComplete() {
  const std::uint8_t payload[] = {0x00};
  return mxw01::BuildCommand(kCmdPrintComplete, payload);
}

std::vector<Bytes> ForeignAnswers(std::uint8_t code, std::uint32_t count, const PrinterState& state) {
  std::vector<std::uint8_t> others;
  for (std::uint8_t query : kQueries) {
    if (query != code) others.push_back(query);
  }
  std::vector<Bytes> answers;
  // With a query as `code` four others remain, with another code five, so the modulo never divides
  // by zero. For the status query and a count of 5 the codes are query count, battery, print type,
  // version, query count.
  for (std::uint32_t i = 0; i < count; ++i) answers.push_back(BuildAnswer(others[i % others.size()], state));
  return answers;
}

std::vector<Bytes> MalformedAnswers(std::uint8_t code, std::uint32_t count) {
  std::vector<Bytes> answers;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i % 2 == 0) {
      answers.push_back(Bytes{0x22, 0x21, code, 0x00, 0x01});
    } else {
      // Apart from the swapped header bytes this is a well-formed frame of 9 bytes, so the header
      // alone gives it away.
      answers.push_back(Bytes{0x21, 0x22, code, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF});
    }
  }
  return answers;
}

}  // namespace vorn::sim
