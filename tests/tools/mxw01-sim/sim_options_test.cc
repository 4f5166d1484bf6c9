// SPDX-License-Identifier: Apache-2.0
// The emulated printer's command line: defaults, every option reaching its field, the
// refusals, and help that names every option.

#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "tools/mxw01-sim/sim_options.h"

namespace vorn::sim {
namespace {

// Runs the simulator's command line parser on made-up arguments and checks what comes out. Parse
// puts a program name in front and hands the arguments to ParseSimOptions together with the
// environment's socket path, or null for none. The result is an error, a SimOptions or a
// HelpRequested. Tests of accepted values go through Options, which unwraps the SimOptions, while
// tests of refusals and of the help text look at Parse's result themselves. No state is kept
// between calls, so each test names the options it depends on.
Result<ParsedCommandLine> Parse(std::vector<const char*> args, const char* env = nullptr) {
  args.insert(args.begin(), "mxw01-sim");
  return ParseSimOptions(static_cast<int>(args.size()), args.data(), env);
}

SimOptions Options(std::vector<const char*> args, const char* env = nullptr) {
  auto parsed = Parse(std::move(args), env);
  EXPECT_TRUE(parsed.has_value()) << parsed.error().text();
  // A request for help is also a successful parse, but it holds the other type, so std::get would
  // throw without the second check. After a failed parse the caller gets default options, with the
  // failure already recorded above.
  if (!parsed || !std::holds_alternative<SimOptions>(*parsed)) return {};
  return std::get<SimOptions>(*parsed);
}

TEST(SimOptionsTest, DefaultsAreThoseOfTheRealPrinter) {
  SimOptions options = Options({});
  EXPECT_EQ(options.name, "MXW01");
  EXPECT_EQ(options.rx_mtu, 182);
  EXPECT_FALSE(options.name_in_scan_response);
  EXPECT_FALSE(options.random_address.has_value());
  EXPECT_FALSE(options.hci_socket.has_value());
  EXPECT_EQ(options.faults.burst, 1u);
}

TEST(SimOptionsTest, SocketComesFromTheOptionElseTheEnvironment) {
  EXPECT_EQ(Options({}, "/tmp/env").hci_socket, "/tmp/env");
  EXPECT_EQ(Options({"--hci-socket", "/tmp/opt"}, "/tmp/env").hci_socket, "/tmp/opt");
  // An empty environment value counts as not set, so it must not become an empty path.
  EXPECT_FALSE(Options({}, "").hci_socket.has_value());
}

TEST(SimOptionsTest, EveryOptionReachesItsField) {
  SimOptions o = Options({"--log", "l", "--btsnoop", "b", "--out-dir", "d", "--name", "X",
                          "--name-in-scan-response", "--random-address", "C0:12:34:AB:CD:EF",
                          "--mtu", "247", "--lines-per-second", "50", "--state", "1",
                          "--error-flag", "1", "--error-code", "0x09", "--battery", "255",
                          "--temperature", "40", "--version", "V2", "--version-print-type", "2",
                          "--print-type", "1", "--query-count", "01 02 03 04 05 06", "--silent",
                          "--answer-delay", "2500", "--foreign-first", "3", "--malformed-first", "2",
                          "--burst", "9", "--refuse-mtu", "--no-ae02", "--no-ae03", "--two-ae01",
                          "--ae30-128", "--short-name", "--conn-param-update", "--pairing-request",
                          "--drop-after", "5", "--cut-on-disconnect", "--run-out-after", "120",
                          "--no-print-complete"});
  EXPECT_EQ(o.log_path, "l");
  EXPECT_EQ(o.btsnoop_path, "b");
  EXPECT_EQ(o.out_dir, "d");
  EXPECT_EQ(o.name, "X");
  EXPECT_TRUE(o.name_in_scan_response);
  // The address is written with its highest byte first and stored with its lowest first, so C0
  // ends up last.
  EXPECT_EQ(o.random_address, (std::array<std::uint8_t, 6>{0xEF, 0xCD, 0xAB, 0x34, 0x12, 0xC0}));
  EXPECT_EQ(o.rx_mtu, 247);
  EXPECT_EQ(o.lines_per_second, 50u);
  EXPECT_EQ(o.state.state, 1);
  EXPECT_EQ(o.state.error_flag, 1);
  EXPECT_EQ(o.state.error_code, 9);
  EXPECT_EQ(o.state.battery, 255);
  // This is also the head's room temperature. 40 is accepted because it does not exceed the
  // default resume limit of 50.
  EXPECT_EQ(o.state.temperature, 40);
  EXPECT_EQ(o.state.version, "V2");
  // The version's print type is kept as the character '2', while --print-type below gives the
  // number 1.
  EXPECT_EQ(o.state.version_print_type, '2');
  EXPECT_EQ(o.state.print_type, 1);
  EXPECT_EQ(o.state.query_count, (std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6}));
  const Faults& f = o.faults;
  EXPECT_TRUE(f.silent);
  EXPECT_EQ(f.answer_delay_ms, 2500u);
  EXPECT_EQ(f.foreign_first, 3u);
  EXPECT_EQ(f.malformed_first, 2u);
  EXPECT_EQ(f.burst, 9u);
  // These eight switches take no value. A failure here says that one of them is off but not which.
  EXPECT_TRUE(f.refuse_mtu && f.omit_notify && f.omit_data && f.two_command_chars &&
              f.service_uuid_128 && f.short_name && f.request_connection_update &&
              f.send_pairing_request);
  EXPECT_EQ(f.drop_after_writes, 5u);
  EXPECT_TRUE(o.cut_on_disconnect);
  EXPECT_EQ(o.run_out_after, 120u);
  EXPECT_TRUE(f.no_print_complete);
}

TEST(SimOptionsTest, PaperLastsForEverUnlessARollLengthIsGiven) {
  EXPECT_FALSE(Options({}).run_out_after.has_value());
  // Zero is a roll that is empty from the start, not the same as no value, which means endless
  // paper.
  EXPECT_EQ(Options({"--run-out-after", "0"}).run_out_after, 0u);
  EXPECT_FALSE(Options({}).cut_on_disconnect);
}

TEST(SimOptionsTest, AttFaultOptions) {
  SimOptions o = Options({"--att-delay", "3000", "--extra-services", "30", "--report-mtu", "4",
                          "--mtu-request-after", "7"});
  EXPECT_EQ(o.att_faults.answer_delay_ms, 3000u);
  EXPECT_EQ(o.att_faults.extra_services, 30u);
  // A reported MTU of 4 is accepted although --mtu refuses 22: this option exists to announce a
  // false value, so it is bound only by what fits in 16 bits, and 65536 below does not.
  EXPECT_EQ(o.att_faults.reported_mtu, 4);
  EXPECT_EQ(o.att_faults.mtu_request_after_raster, 7u);
  const AttFaults none = Options({}).att_faults;
  EXPECT_EQ(none.answer_delay_ms, 0u);
  EXPECT_EQ(none.extra_services, 0u);
  EXPECT_FALSE(none.reported_mtu.has_value());
  EXPECT_EQ(none.mtu_request_after_raster, 0u);

  for (const std::vector<const char*>& bad :
       {std::vector<const char*>{"--report-mtu", "65536"}, {"--extra-services", "1001"},
        {"--att-delay", "soon"}}) {
    EXPECT_FALSE(Parse(bad).has_value()) << bad[0];
  }
  auto parsed = Parse({"--help"});
  ASSERT_TRUE(parsed.has_value());
  const std::string& help = std::get<HelpRequested>(*parsed).text;
  for (const char* option : {"--att-delay", "--extra-services", "--report-mtu", "--mtu-request-after"}) {
    EXPECT_NE(help.find(std::string(option) + " "), std::string::npos) << option;
  }
}

TEST(SimOptionsTest, HeatOptionsReachTheHeadAndItsRoomIsTheTemperatureGiven) {
  const HeatOptions defaults = Options({}).heat;
  EXPECT_EQ(defaults.room_c, 35);
  EXPECT_EQ(defaults.overheat_at_c, 70);
  EXPECT_EQ(defaults.resume_at_c, 50);
  // The limits can be compared only once the whole line is read. Here --overheat-at 45 comes
  // before --resume-at 30, and checked at once against the default resume limit of 50 it would be
  // refused.
  const HeatOptions given = Options({"--temperature", "20", "--heat-per-line", "0.5", "--cooling",
                                     "4", "--overheat-at", "45", "--resume-at", "30"}).heat;
  EXPECT_EQ(given.room_c, 20);
  EXPECT_EQ(given.per_black_line_c, 0.5);
  EXPECT_EQ(given.cooling_c_per_s, 4);
  EXPECT_EQ(given.overheat_at_c, 45);
  EXPECT_EQ(given.resume_at_c, 30);

  // A head that could never resume, or never cool, is refused with the reason.
  const struct {
    std::vector<const char*> args;
    // Part of the expected message. The two limits must differ, so 50 and 50 is refused, and a
    // room at 60 is refused against the default resume limit of 50.
    const char* says;
  } refused[] = {
      {{"--overheat-at", "50", "--resume-at", "50"}, "--resume-at: want a temperature below --overheat-at"},
      {{"--temperature", "60"}, "--resume-at: want a temperature no lower than --temperature"},
      {{"--cooling", "0"}, "--cooling"},
      {{"--heat-per-line", "-1"}, "--heat-per-line"},
  };
  for (const auto& c : refused) {
    auto parsed = Parse(c.args);
    ASSERT_FALSE(parsed.has_value()) << c.args[0];
    EXPECT_NE(parsed.error().text().find(c.says), std::string::npos) << parsed.error().text();
  }
}

TEST(SimOptionsTest, RefusesBadValues) {
  // Several rows sit just past a limit: 22 is one below the smallest ATT MTU, 23, and 256 is one
  // more than a byte holds. A static random address has its top two bits set, as in C0, which 00
  // lacks. A query count needs six bytes and the version's print type one character. Zero is
  // refused for --burst, though --run-out-after takes it.
  const std::vector<std::vector<const char*>> cases = {
      {"--mtu", "22"},
      {"--mtu", "518"},
      {"--battery", "256"},
      {"--battery", "many"},
      {"--random-address", "00:12:34:ab:cd:ef"},  // not static random
      {"--random-address", "c0:12:34:ab:cd"},
      {"--query-count", "0102"},
      {"--query-count", "zz0102030405"},
      {"--version-print-type", "12"},
      {"--name", ""},
      {"--name", "A-NAME-LONGER-THAN-21-BYTES"},
      {"--burst", "0"},
      {"--run-out-after", "-1"},
      {"--no-such-option"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    EXPECT_FALSE(Parse(args).has_value());
  }
}

TEST(SimOptionsTest, HelpNamesEveryOption) {
  auto parsed = Parse({"--help"});
  ASSERT_TRUE(parsed.has_value());
  ASSERT_TRUE(std::holds_alternative<HelpRequested>(*parsed));
  const std::string& help = std::get<HelpRequested>(*parsed).text;
  // This list is kept by hand, so a new option is checked only once it is added. The four ATT
  // fault options are looked up in AttFaultOptions.
  for (const char* option :
       {"--hci-socket", "--log", "--btsnoop", "--out-dir", "--name", "--name-in-scan-response",
        "--random-address", "--mtu", "--lines-per-second", "--state", "--error-flag", "--error-code",
        "--battery", "--temperature", "--version", "--version-print-type", "--print-type",
        "--query-count", "--silent", "--answer-delay", "--foreign-first", "--malformed-first",
        "--burst", "--refuse-mtu", "--no-ae02", "--no-ae03", "--two-ae01", "--ae30-128",
        "--short-name", "--conn-param-update", "--pairing-request", "--drop-after",
        "--cut-on-disconnect", "--run-out-after", "--no-print-complete", "--heat-per-line",
        "--cooling", "--overheat-at", "--resume-at"}) {
    // The space after the name stops a longer option from standing in for a shorter one:
    // --name-in-scan-response would otherwise satisfy the search for --name.
    EXPECT_NE(help.find(std::string(option) + " "), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace vorn::sim
