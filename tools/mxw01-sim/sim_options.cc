// SPDX-License-Identifier: Apache-2.0
#include "tools/mxw01-sim/sim_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "ble/address.h"
#include "common/bytes.h"
#include "common/hex_digit.h"

namespace vorn::sim {
namespace {

// Hex digit pairs, blanks and colons between them allowed.
std::optional<Bytes> ParseHexBytes(const std::string& text) {
  // Separators are dropped before the digits are paired, so they may stand anywhere, even inside a
  // pair. Text without digits gives an empty result, not a failure; the caller has to check the
  // length.
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ':') continue;
    if (HexDigitValue(c) < 0) return std::nullopt;
    digits += c;
  }
  // The loop below reads two digits a step, so an odd count would take it past the end.
  if (digits.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    // The shift binds tighter than the OR: "2C" becomes 0x20 | 0x0C = 0x2C.
    bytes.push_back(static_cast<std::uint8_t>(HexDigitValue(digits[i]) << 4 | HexDigitValue(digits[i + 1])));
  }
  return bytes;
}

const char kDescription[] =
    "An emulated MXW01 thermal printer: a Bluetooth LE peripheral on an HCI controller\n"
    "(an H4 Unix socket such as btvirt's, or a host controller through the kernel's user\n"
    "channel). It advertises as MXW01, serves the printer's GATT profile, answers the\n"
    "queries from the state given below, and writes each print job as a PNG and a JSON\n"
    "record. The fault options make it misbehave on purpose, for tests.";

}  // namespace

// The result keeps the order used over the air, the reverse of the text: c0:12:34:ab:cd:ef has
// 0xC0 in bytes[5], which passes the check. A first byte of 7f leaves 0x40 after the mask and is
// refused.
Result<std::array<std::uint8_t, 6>> ParseStaticRandomAddress(const std::string& text) {
  const auto address = ble::Address::Parse(text, true);
  if (!address) return Fail("invalid address " + text + " (want the form c0:12:34:ab:cd:ef)");
  // The most significant byte comes last over the air.
  if ((address->bytes[5] & 0xC0) != 0xC0) {
    return Fail("address " + text + " is no static random address (its top two bits must be 1)");
  }
  return address->bytes;
}

// Works in three steps: declare the options and the variables they fill, parse, then check what a
// single option's check cannot see and move the locals into the result. Returns the options, the
// help text when that was asked for, or a failure with a message for the user.
Result<ParsedCommandLine> ParseSimOptions(int argc, const char* const* argv,
                                          const char* hci_socket_env) {
  SimOptions options;
  CLI::App app(kDescription, "mxw01-sim");
  app.get_formatter()->column_width(34);

  // These start empty, and empty means not given in the checks after the parse.
  std::string hci_socket, log_path, btsnoop_path, random_address, query_count;
  // Numbers are parsed into int, starting from the defaults in SimOptions, and narrowed only after
  // the range checks have passed. The defaults must be in place before the options are declared,
  // because capture_default_str reads them at that moment for the help text.
  int mtu = options.rx_mtu;
  int state = options.state.state, error_flag = options.state.error_flag,
      error_code = options.state.error_code, battery = options.state.battery,
      temperature = options.state.temperature, print_type = options.state.print_type;
  // Held as a string so that a text of the wrong length can be refused with a message of its own.
  std::string version_print_type(1, options.state.version_print_type);
  // 0 is a real value here, paper out from the start, so a negative number has to stand for the
  // missing option.
  std::int64_t run_out_after = -1;  // not given
  // A reference, so the fault options write straight into the result and need no copying after the
  // parse.
  Faults& faults = options.faults;

  app.add_option("--hci-socket", hci_socket,
                 "H4 Unix socket of the controller (default: $VORND_HCI_SOCKET; without either, "
                 "the first host controller through the HCI user channel)");
  app.add_option("--log", log_path,
                 "append one line per frame and event to FILE (default: standard error)")
      ->type_name("FILE");
  app.add_option("--btsnoop", btsnoop_path, "record every HCI packet in a btsnoop capture FILE")
      ->type_name("FILE");
  app.add_option("--out-dir", options.out_dir,
                 "directory for job-NNNN.png and job-NNNN.json of each print job")
      ->type_name("DIR")
      ->capture_default_str();

  app.add_option("--name", options.name, "advertised complete local name")->capture_default_str();
  app.add_flag("--name-in-scan-response", options.name_in_scan_response,
               "put the name only in the scan response, not in the advertising data");
  app.add_option("--random-address", random_address,
                 "advertise from this static random address (c0:12:34:ab:cd:ef) instead of "
                 "the controller's public one")
      ->type_name("ADDR");
  // 23 is the smallest ATT MTU that Bluetooth LE allows. Both bounds fit the 16-bit field this is
  // cast to below.
  app.add_option("--mtu", mtu, "ATT receive MTU given in the Exchange MTU Response")
      ->check(CLI::Range(23, 517))
      ->capture_default_str();
  // PrintHead divides by its speed, so the lower bound of 1 matters. At 100 lines a second a job
  // of 250 lines completes after 2.5 seconds.
  app.add_option("--lines-per-second", options.lines_per_second,
                 "printing speed: the print-complete notification (0xAA) follows a flush "
                 "after height / this many seconds")
      ->check(CLI::Range(1, 100000))
      ->capture_default_str();
  app.add_flag("--cut-on-disconnect", options.cut_on_disconnect,
               "a link dropped before a job's print-complete notification cuts the job at "
               "the line reached (the JSON record and the PNG show the cut); without it the "
               "job prints to the end");

  const std::string state_group = "Printer state (the query answers)";
  app.add_option("--state", state, "status: state code (0 standby, 1 printing, 2 feeding, 3 ejecting)")
      ->check(CLI::Range(0, 255))
      ->capture_default_str()
      ->group(state_group);
  app.add_option("--error-flag", error_flag, "status: error flag, 0 for no error")
      ->check(CLI::Range(0, 255))
      ->capture_default_str()
      ->group(state_group);
  app.add_option("--error-code", error_code,
                 "status: error code (1 or 9 no paper, 4 overheated, 8 low battery)")
      ->check(CLI::Range(0, 255))
      ->capture_default_str()
      ->group(state_group);
  app.add_option("--battery", battery, "battery level, in the status and battery answers")
      ->check(CLI::Range(0, 255))
      ->capture_default_str()
      ->group(state_group);
  app.add_option("--temperature", temperature,
                 "the print head's temperature at rest, in the status (degrees C); printing "
                 "warms the head above it")
      ->check(CLI::Range(0, 255))
      ->capture_default_str()
      ->group(state_group);
  app.add_option("--version", options.state.version, "version answer: the version text")
      ->capture_default_str()
      ->group(state_group);
  app.add_option("--version-print-type", version_print_type,
                 "version answer: the print-type character at byte 14 ('1' low, '2' high "
                 "pressure); a version text of 9 or more bytes covers it")
      ->capture_default_str()
      ->group(state_group);
  app.add_option("--print-type", print_type,
                 "print-type answer: byte 6 (1 high pressure, 255 unknown, else low)")
      ->check(CLI::Range(0, 255))
      ->capture_default_str()
      ->group(state_group);
  // The check refuses negative numbers from the user, which keeps -1 free to mean not given.
  app.add_option("--run-out-after", run_out_after,
                 "the paper runs out after N printed lines (counted over the whole run, the "
                 "job in progress cut there): from then on the status reports no paper "
                 "(error flag 1, code 1) and nothing prints; 0: from the start")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber)
      ->group(state_group);
  const std::string heat_group = "Heat (the head warms as it prints and cools at rest)";
  HeatOptions& heat = options.heat;
  app.add_option("--heat-per-line", heat.per_black_line_c,
                 "degrees C a line of 384 black dots warms the head (fewer dots, or greys, in "
                 "proportion)")
      ->check(CLI::Range(0.0, 255.0))
      ->capture_default_str()
      ->group(heat_group);
  // 0 is refused too: a head that never cools could not get back down to --resume-at once it had
  // overheated.
  app.add_option("--cooling", heat.cooling_c_per_s,
                 "degrees C the head cools a second, down to --temperature")
      ->check(CLI::PositiveNumber)
      ->capture_default_str()
      ->group(heat_group);
  app.add_option("--overheat-at", heat.overheat_at_c,
                 "at this temperature the head stops, in mid-job if need be: the status says "
                 "overheated (error flag 1, code 4) and a job sent then is not printed")
      ->check(CLI::Range(0.0, 255.0))
      ->capture_default_str()
      ->group(heat_group);
  // The range check sees this value alone. How it must lie between --temperature and --overheat-at
  // is checked after the parse, when all three are known.
  app.add_option("--resume-at", heat.resume_at_c,
                 "an overheated head prints again once it has cooled to this temperature")
      ->check(CLI::Range(0.0, 255.0))
      ->capture_default_str()
      ->group(heat_group);

  // Taken as text and decoded after the parse. Left out, the default already in the state stands.
  app.add_option("--query-count", query_count,
                 "query-count answer: six bytes in hex (default 00 01 2C 00 00 0A)")
      ->type_name("HEX")
      ->group(state_group);

  const std::string fault_group = "Faults (for tests)";
  app.add_flag("--silent", faults.silent, "never answer a query")->group(fault_group);
  app.add_option("--answer-delay", faults.answer_delay_ms, "answer each query this late")
      ->type_name("MS")
      ->group(fault_group);
  app.add_option("--foreign-first", faults.foreign_first,
                 "before each answer, send N notifications answering other commands")
      ->type_name("N")
      ->group(fault_group);
  app.add_option("--malformed-first", faults.malformed_first,
                 "before each answer, send N malformed notifications (too short, or a wrong "
                 "header, in turn)")
      ->type_name("N")
      ->group(fault_group);
  // The lower bound keeps at least one copy of each answer; sending none is what --silent is for.
  app.add_option("--burst", faults.burst,
                 "send each answer N times at once (more than 8 overflows the daemon's queue)")
      ->type_name("N")
      ->check(CLI::Range(1, 1000))
      ->group(fault_group);
  app.add_flag("--refuse-mtu", faults.refuse_mtu,
               "answer Exchange MTU with Error Response Request Not Supported")
      ->group(fault_group);
  app.add_flag("--no-ae02", faults.omit_notify, "leave the notification characteristic out")
      ->group(fault_group);
  app.add_flag("--no-ae03", faults.omit_data, "leave the raster data characteristic out")
      ->group(fault_group);
  app.add_flag("--two-ae01", faults.two_command_chars,
               "declare a second AE01 after AE03; only the higher one acts on frames")
      ->group(fault_group);
  app.add_flag("--ae30-128", faults.service_uuid_128,
               "declare the service AE30 in its 128-bit form")
      ->group(fault_group);
  app.add_flag("--short-name", faults.short_name,
               "also advertise the shortened name \"MXW\" before the complete one")
      ->group(fault_group);
  app.add_flag("--conn-param-update", faults.request_connection_update,
               "send an L2CAP Connection Parameter Update Request after connecting")
      ->group(fault_group);
  app.add_flag("--pairing-request", faults.send_pairing_request,
               "send an SMP Pairing Request after connecting")
      ->group(fault_group);
  app.add_option("--drop-after", faults.drop_after_writes,
                 "disconnect after the Nth ATT write of a link (0: never)")
      ->type_name("N")
      ->group(fault_group);
  // Adds further options to the same app and fault group, so it has to run before the parse.
  AddAttFaultOptions(app, options.att_faults, fault_group);
  app.add_flag("--no-print-complete", faults.no_print_complete,
               "print jobs, but never send the print-complete notification (0xAA)")
      ->group(fault_group);

  try {
    // Writes into the variables bound above; from here on they hold what the user gave or their
    // defaults.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // CallForHelp derives from ParseError, so its handler has to stand first, or --help would come
    // out as a failure.
    return HelpRequested{app.help()};
  } catch (const CLI::ParseError& error) {
    return Fail(std::string(error.what()) + "\nRun with --help for more information.");
  }

  // The command line wins over the environment. An empty variable counts as unset, and with
  // neither given options.hci_socket keeps its default.
  if (!hci_socket.empty()) {
    options.hci_socket = hci_socket;
  } else if (hci_socket_env != nullptr && *hci_socket_env != '\0') {
    options.hci_socket = std::string(hci_socket_env);
  }
  // An empty path leaves the option's default untouched, the same as not giving it.
  if (!log_path.empty()) options.log_path = log_path;
  if (!btsnoop_path.empty()) options.btsnoop_path = btsnoop_path;
  if (!random_address.empty()) {
    auto address = ParseStaticRandomAddress(random_address);
    if (!address) return Fail("--random-address: " + address.error().text());
    options.random_address = *address;
  }
  // The length is in bytes, so a character that takes several in UTF-8 is refused as well. This
  // check also makes the [0] at the end valid for an empty argument.
  if (version_print_type.size() != 1) {
    return Fail("--version-print-type: want exactly one character");
  }
  if (!query_count.empty()) {
    auto bytes = ParseHexBytes(query_count);
    // std::copy does not check the room at its destination, so the length has to be settled first.
    // "00 01 2C 00 00 0A" has twelve digits and gives the six bytes wanted.
    if (!bytes || bytes->size() != 6) return Fail("--query-count: want six bytes in hex");
    std::copy(bytes->begin(), bytes->end(), options.state.query_count.begin());
  }
  // Counts bytes, not characters, and applies with --name-in-scan-response too.
  if (options.name.empty() || options.name.size() > 21) {
    return Fail("--name: want 1 to 21 bytes, to fit the advertising data");
  }

  // Equal temperatures are refused as well: the head would be fit to print again at the very
  // temperature that stops it. Written as a negation, the test also refuses NaN, which compares
  // false with everything.
  if (!(heat.resume_at_c < heat.overheat_at_c)) {
    return Fail("--resume-at: want a temperature below --overheat-at");
  }
  // At rest the head cools no further than --temperature. With 30 there and 25 to resume at, an
  // overheated head would never print again. Equality is allowed, so the rule kept is
  // --temperature <= --resume-at < --overheat-at.
  if (!(temperature <= heat.resume_at_c)) {
    return Fail("--resume-at: want a temperature no lower than --temperature, which the "
                "head cools to at rest");
  }
  // The resting temperature has no heat option of its own; --temperature sets both this and the
  // value in the status.
  heat.room_c = temperature;
  // Left unset, the limit does not exist; 0 is passed on as a limit already reached.
  if (run_out_after >= 0) options.run_out_after = static_cast<std::uint64_t>(run_out_after);
  // The range checks passed in the parse, at most 517 for the MTU and 255 for the others, so none
  // of these casts loses a bit.
  options.rx_mtu = static_cast<std::uint16_t>(mtu);
  options.state.state = static_cast<std::uint8_t>(state);
  options.state.error_flag = static_cast<std::uint8_t>(error_flag);
  options.state.error_code = static_cast<std::uint8_t>(error_code);
  options.state.battery = static_cast<std::uint8_t>(battery);
  options.state.temperature = static_cast<std::uint8_t>(temperature);
  options.state.print_type = static_cast<std::uint8_t>(print_type);
  options.state.version_print_type = version_print_type[0];
  return options;
}

}  // namespace vorn::sim
