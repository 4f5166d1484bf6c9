// SPDX-License-Identifier: Apache-2.0
#pragma once
// The printer's side of the command language: checking each frame written to AE01,
// and building the notifications it answers with.
//
//   frame:  22 21 | code | 00 | length (16-bit LE) | payload | CRC-8 of the payload | FF
//
// Pure functions; no I/O.

#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"
#include "tools/mxw01-sim/sim_options.h"

namespace vorn::sim {

inline constexpr std::uint8_t kCmdPrintComplete = 0xAA;

struct CommandFrame {
  std::uint8_t code = 0;
  Bytes payload;
};

// The frame, or why it is refused ("bad CRC-8: frame has 0x12, payload gives 0x34").
Result<CommandFrame> CheckCommandFrame(ByteView value);

bool IsQuery(std::uint8_t code);

// The notification answering the query `code`, laid out as the daemon reads it:
//   status 0xA1: byte 6 state, 9 battery, 10 temperature, 12 error flag, 13 error code
//   battery 0xAB: byte 6; print type 0xB0: byte 6; query count 0xA7: bytes 6 to 11
//   version 0xB1: the text as payload, the print-type character at byte 14 (unless the
//   text reaches that far), at least max(15, text length + 14) bytes
// Each but the version answer is a whole frame (CRC-8 and footer included). Empty for
// a code that is no query.
Bytes BuildAnswer(std::uint8_t code, const PrinterState& state);

// The frame 22 21 AA 00 01 00 00 00 FF that tells a job has printed.
Bytes BuildPrintComplete();

// `count` answers to queries other than `code`, taking the other four in turn.
std::vector<Bytes> ForeignAnswers(std::uint8_t code, std::uint32_t count, const PrinterState& state);
// `count` notifications the daemon must skip: in turn one too short (5 bytes that
// start 22 21) and one with a wrong header (21 22 ...), both naming `code`.
std::vector<Bytes> MalformedAnswers(std::uint8_t code, std::uint32_t count);

}  // namespace vorn::sim
