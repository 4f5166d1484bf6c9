// SPDX-License-Identifier: Apache-2.0
#include "tools/mxw01-sim/att_faults.h"

#include <CLI/CLI.hpp>


namespace vorn::sim {

// Registers the command-line switches for the ATT faults and builds the UUIDs of the extra
// services. CLI11 binds each option to a field of the faults by reference, so that object must
// outlive the parsing, and a field whose switch is absent keeps its default. Two switches are
// range-checked while parsing.
void AddAttFaultOptions(CLI::App& app, AttFaults& faults, const std::string& group) {
  app.add_option("--att-delay", faults.answer_delay_ms,
                 "send every ATT response (MTU exchange, discovery, CCCD write) this late")
      ->type_name("MS")
      ->group(group);
  app.add_option("--extra-services", faults.extra_services,
                 "list N more primary services (128-bit UUIDs, one per discovery answer at "
                 "MTU 23) before AE30")
      ->type_name("N")
      ->check(CLI::Range(0, 1000))
      ->group(group);
  app.add_option("--report-mtu", faults.reported_mtu,
                 "give N as the Server Rx MTU of the Exchange MTU Response, even below the "
                 "minimum of 23 (the printer itself keeps to 23 or more)")
      ->type_name("N")
      ->check(CLI::Range(0, 65535))
      ->group(group);
  app.add_option("--mtu-request-after", faults.mtu_request_after_raster,
                 "after the Nth raster write of a link, send an Exchange MTU Request of the "
                 "printer's own (Client Rx MTU 23)")
      ->type_name("N")
      ->group(group);
}

ble::Uuid ExtraServiceUuid(std::uint32_t index) {
  // A private base of our own with the index in its first four bytes, least
  // significant byte first.
  Bytes bytes{0x00, 0x00, 0x00, 0x00, 0x57, 0x58, 0x4D, 0x2D,
              0x73, 0x69, 0x6D, 0x2D, 0x65, 0x78, 0x74, 0x72};
  // Index 0x0102 gives the leading bytes 02 01 00 00, so different indexes give different UUIDs.
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(index >> (8 * i));
  return ble::Uuid(std::move(bytes));
}

}  // namespace vorn::sim
