// SPDX-License-Identifier: Apache-2.0
#include "tools/mxw01-sim/printer_model.h"

#include "mxw01/command.h"
#include "tools/mxw01-sim/command_frames.h"
#include "tools/mxw01-sim/event_log.h"

namespace vorn::sim {
namespace {

// Takes an optional so that the result of WrongPayload or of a JobAssembler call can be passed
// straight in; an empty one leaves the log as it is.
void Note(Reaction& reaction, std::optional<std::string> note) {
  if (note) reaction.log.push_back({"note", *note});
}

// The cases below index the payload directly, so this check has to come first: it is what
// guarantees that payload[0] up to payload[wanted - 1] exist.
std::optional<std::string> WrongPayload(const CommandFrame& frame, std::size_t wanted) {
  if (frame.payload.size() == wanted) return std::nullopt;
  return "command " + Hex8(frame.code) + " with a payload of " +
         std::to_string(frame.payload.size()) + " bytes, not " + std::to_string(wanted) +
         ", not acted on";
}

}  // namespace

Reaction PrinterModel::OnCommand(ByteView value, const WriteRecord& write, std::uint16_t mtu) {
  Reaction reaction;
  auto frame = CheckCommandFrame(value);
  if (!frame) {
    reaction.log.push_back({"frame-bad", "bytes=" + Hex(value) + " reason=" + frame.error().text()});
    return reaction;
  }
  // Logged before the payload length is looked at, so a command that is then not acted on still
  // shows up with its bytes.
  reaction.log.push_back({"frame", "code=" + Hex8(frame->code) + " payload=" + Hex(frame->payload)});
  const Bytes& payload = frame->payload;

  switch (frame->code) {
    // The queries are answered whatever payload they carry; only the commands below check its
    // length.
    case mxw01::CmdGetStatus:
    case mxw01::CmdGetBattery:
    case mxw01::CmdGetPrintType:
    case mxw01::CmdGetVersion:
    case mxw01::CmdGetQueryCount:
      Answer(frame->code, reaction);
      break;
    case mxw01::CmdEjectPaper:
    case mxw01::CmdRetractPaper: {
      if (auto wrong = WrongPayload(*frame, 2)) {
        Note(reaction, wrong);
        break;
      }
      const char* event = frame->code == mxw01::CmdEjectPaper ? "eject" : "retract";
      // The line count comes low byte first: payload 2C 01 is 0x2C | 0x01 << 8 = 44 + 256 = 300
      // lines.
      reaction.log.push_back({event, "lines=" + std::to_string(payload[0] | payload[1] << 8)});
      break;
    }
    case mxw01::CmdSetIntensity:
      if (auto wrong = WrongPayload(*frame, 1)) {
        Note(reaction, wrong);
        break;
      }
      reaction.log.push_back({"intensity", "value=" + std::to_string(payload[0])});
      Note(reaction, jobs_.Intensity(payload[0], write));
      break;
    case mxw01::CmdPrint: {
      if (auto wrong = WrongPayload(*frame, 4)) {
        Note(reaction, wrong);
        break;
      }
      auto height = static_cast<std::uint16_t>(payload[0] | payload[1] << 8);
      reaction.log.push_back({"job-start", "height=" + std::to_string(height) + " mode=" +
                                               std::to_string(payload[3]) + " mtu=" +
                                               std::to_string(mtu)});
      // Unlike a wrong length, an unexpected byte here is only noted, and the job starts all the
      // same.
      if (payload[2] != 0x30) Note(reaction, "print command byte 2 is " + Hex8(payload[2]) + ", not 0x30");
      Note(reaction, jobs_.Start(height, payload[3], mtu, write));
      break;
    }
    case mxw01::CmdFlush: {
      std::string note;
      auto job = jobs_.Flush(write, note);
      // Logged before the test for a job, so that a flush with no open job still leaves its note.
      if (!note.empty()) Note(reaction, note);
      if (!job) break;
      reaction.log.push_back({"job-end", "height=" + std::to_string(job->height) + " mode=" +
                                             std::to_string(job->mode) + " raster_bytes=" +
                                             std::to_string(job->raster_received)});
      // The log entry above reads the job, so the move has to come after it.
      reaction.finished_job = std::move(job);
      break;
    }
    default:
      Note(reaction, "unknown command " + Hex8(frame->code) + ", not acted on");
      break;
  }
  return reaction;
}

void PrinterModel::Answer(std::uint8_t code, Reaction& reaction) const {
  // Silence wins over the other answer faults: no malformed or foreign notification goes out
  // either.
  if (faults_.silent) {
    reaction.log.push_back({"query-unanswered", "code=" + Hex8(code)});
    return;
  }
  const std::chrono::milliseconds delay(faults_.answer_delay_ms);
  // The list order is malformed, foreign, then the real answer, all with the same delay, so the
  // sequence rests on the caller keeping the order of the list.
  for (Bytes& value : MalformedAnswers(code, faults_.malformed_first)) {
    reaction.notifications.push_back({delay, std::move(value), "malformed"});
  }
  for (Bytes& value : ForeignAnswers(code, faults_.foreign_first, state_)) {
    reaction.notifications.push_back({delay, std::move(value), "foreign"});
  }
  const Bytes answer = BuildAnswer(code, state_);
  // The answer is built once and copied for each repeat, so a burst of 3 gives three identical
  // entries.
  for (std::uint32_t i = 0; i < faults_.burst; ++i) {
    reaction.notifications.push_back({delay, answer, "answer"});
  }
}

Reaction PrinterModel::OnRaster(ByteView value, const WriteRecord& write) {
  Reaction reaction;
  Note(reaction, jobs_.Raster(value, write));
  return reaction;
}

Reaction PrinterModel::OnLinkLost() {
  Reaction reaction;
  // The test is on the optional, not on the number in it: a job dropped before its first raster
  // byte is logged with raster_bytes=0.
  if (auto held = jobs_.Abandon()) {
    reaction.log.push_back({"job-abandoned", "raster_bytes=" + std::to_string(*held)});
  }
  return reaction;
}

}  // namespace vorn::sim
