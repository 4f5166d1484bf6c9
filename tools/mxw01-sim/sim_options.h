// SPDX-License-Identifier: Apache-2.0
#pragma once
// Everything the emulated printer can be told on its command line: where its controller
// is, what it advertises, the shape of its GATT profile, the state its answers report,
// and the faults it puts on for tests.
//
// Threading: plain values, built once before the event loop starts.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/error.h"
#include "tools/mxw01-sim/att_faults.h"
#include "tools/mxw01-sim/head_heat.h"

namespace vorn::sim {

// What the printer reports in its answers to the five queries.
struct PrinterState {
  std::uint8_t state = 0x00;        // status byte 6: 0 standby, 1 printing, ...
  std::uint8_t error_flag = 0x00;   // status byte 12: 0 means no error
  std::uint8_t error_code = 0x00;   // status byte 13
  std::uint8_t battery = 80;        // status byte 9 and the battery answer's byte 6
  std::uint8_t temperature = 35;    // status byte 10
  std::string version = "V1.0.0";   // the version answer's payload
  char version_print_type = '1';    // the version answer's byte 14, '1' low pressure
  std::uint8_t print_type = 0x00;   // the print-type answer's byte 6, 0x01 high pressure
  std::array<std::uint8_t, 6> query_count{0x00, 0x01, 0x2C, 0x00, 0x00, 0x0A};
};

// How the printer misbehaves to order.
struct Faults {
  bool silent = false;                  // never answer a query
  std::uint32_t answer_delay_ms = 0;    // answer this late
  std::uint32_t foreign_first = 0;      // notifications answering other commands first
  std::uint32_t malformed_first = 0;    // malformed notifications first
  std::uint32_t burst = 1;              // send each answer this many times at once
  bool refuse_mtu = false;              // Error Response to Exchange MTU
  bool omit_notify = false;             // no AE02
  bool omit_data = false;               // no AE03
  bool two_command_chars = false;       // a second AE01 (the lower one acts on nothing)
  bool service_uuid_128 = false;        // AE30 declared in 128-bit form
  bool short_name = false;              // also advertise the shortened name "MXW"
  bool request_connection_update = false;
  bool send_pairing_request = false;
  std::uint32_t drop_after_writes = 0;  // 0: never drop the link
  bool no_print_complete = false;       // print, but never send the print-complete
};

struct SimOptions {
  std::optional<std::string> hci_socket;  // H4 socket; else the kernel's user channel
  std::optional<std::string> log_path;    // event log; else standard error
  std::optional<std::string> btsnoop_path;
  std::string out_dir = ".";
  std::string name = "MXW01";
  bool name_in_scan_response = false;
  // Static random address, most significant byte first as typed; empty: public.
  std::optional<std::array<std::uint8_t, 6>> random_address;  // over-the-air order
  std::uint16_t rx_mtu = 182;
  std::uint32_t lines_per_second = 100;
  // A link dropped before a job's print-complete notification cuts the job at the line
  // reached, as real printers do; without it the job prints on regardless.
  bool cut_on_disconnect = false;
  // The paper runs out after this many printed lines (over the whole run); from then on
  // the status reports no paper and nothing prints. 0: out of paper from the start.
  std::optional<std::uint64_t> run_out_after;
  // The head's heat (its room temperature is the state's); the status reports the head's
  // temperature, and overheated (error flag 1, code 4) while it is.
  HeatOptions heat;
  PrinterState state;
  Faults faults;
  AttFaults att_faults;
};

// What the command line asked for: a run, or the help text (already complete).
struct HelpRequested {
  std::string text;
};
using ParsedCommandLine = std::variant<SimOptions, HelpRequested>;

// `hci_socket_env` is the VORND_HCI_SOCKET variable, used when no --hci-socket is given.
// Errors carry a message for standard error and mean exit status 2.
Result<ParsedCommandLine> ParseSimOptions(int argc, const char* const* argv,
                                          const char* hci_socket_env);

// "c0:12:34:ab:cd:ef" into over-the-air order; a static random address has its two top
// bits set.
Result<std::array<std::uint8_t, 6>> ParseStaticRandomAddress(const std::string& text);

}  // namespace vorn::sim
