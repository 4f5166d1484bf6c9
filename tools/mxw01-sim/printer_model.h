// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the printer does with what it is sent, apart from the radio: it checks each
// command frame, answers queries (with the faults asked for), moves paper and assembles
// print jobs. The caller sends the notifications it asks for and hands each flushed job
// to the print head (print_head.h), which prints it.
//
// Threading: one per link, used from the event-loop thread only.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "tools/mxw01-sim/print_job.h"
#include "tools/mxw01-sim/sim_options.h"

namespace vorn::sim {

struct LogEntry {
  std::string event;
  std::string details;
};

// A notification to send on AE02, `delay` after the write that caused it.
struct Outgoing {
  std::chrono::milliseconds delay{0};
  Bytes value;
  std::string what;  // "answer", "foreign", "malformed", "print-complete"
};

struct Reaction {
  std::vector<LogEntry> log;
  std::vector<Outgoing> notifications;
  std::optional<PrintJob> finished_job;
};

class PrinterModel {
 public:
  PrinterModel(PrinterState state, Faults faults) : state_(std::move(state)), faults_(faults) {}

  // The printer's state changed during the run (the paper ran out): later answers
  // report `state`.
  void SetState(PrinterState state) { state_ = std::move(state); }

  // A value written to the command characteristic; `mtu` is the link's ATT MTU.
  Reaction OnCommand(ByteView value, const WriteRecord& write, std::uint16_t mtu);
  // A value written to the raster data characteristic.
  Reaction OnRaster(ByteView value, const WriteRecord& write);
  // The link went down.
  Reaction OnLinkLost();

 private:
  void Answer(std::uint8_t code, Reaction& reaction) const;

  PrinterState state_;
  Faults faults_;
  JobAssembler jobs_;
};

}  // namespace vorn::sim
