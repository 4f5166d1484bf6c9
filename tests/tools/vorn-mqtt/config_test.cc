// SPDX-License-Identifier: Apache-2.0
// The configuration file and the checks on the settings as a whole: every key read
// into its setting, each kind of fault named with its line, and the settings that
// cannot stand together refused.

#include "tools/vorn-mqtt/config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/scratch_dir.h"

namespace vorn::mqtt {
namespace {

// Covers the way from text to usable settings: ParseConfig turns lines into a Config,
// LoadConfigFile does so from disk, CheckConfig judges the settings together and EffectivePort
// settles the port. Parsing and checking are separate steps: a value can be well formed on its own
// line and still be refused beside another setting. Faults come back as errors whose text is
// compared here, so rewording a message means changing these tests. The file tests work in a
// scratch directory.
TEST(ConfigFile, ReadsEveryKeyOverTheDefaults) {
  auto config = ParseConfig(
      "# the house broker\n"
      "host = broker.home\n"
      "\n"
      "port = 8884\n"
      "tls = yes\n"
      "ca_file = /etc/ssl/house.pem\n"
      "username = printer\n"
      "password = s3cret with blanks\n"
      "client_id = kitchen-printer\n"
      "keepalive = 30\n"
      "base_topic = home/printers\n"
      "printer_name = kitchen\n"
      "discovery = no\n"
      "discovery_prefix = ha\n"
      "address = C0:12:34:AB:CD:EF\n"
      "socket = @vornd\n"
      "state_minutes = 5\n"
      "max_payload_kib = 512\n"
      "queue_limit = 3\n"
      "button_lines = 40\n"
      "cool_minutes = 0\n",
      "test.conf");
  // Streams the error text so that a refused key is named in the test output; the lines below
  // dereference the result and need it to hold a value.
  ASSERT_TRUE(config.has_value()) << config.error().text();
  EXPECT_EQ(config->host, "broker.home");
  EXPECT_EQ(config->port, 8884);
  EXPECT_TRUE(config->tls);
  EXPECT_EQ(config->ca_file, "/etc/ssl/house.pem");
  EXPECT_EQ(config->username, "printer");
  // Blanks inside a value are kept; only those around the equals sign are not part of it.
  EXPECT_EQ(config->password, "s3cret with blanks");
  EXPECT_EQ(config->client_id, "kitchen-printer");
  EXPECT_EQ(config->keepalive_seconds, 30);
  EXPECT_EQ(config->base_topic, "home/printers");
  EXPECT_EQ(config->printer_name, "kitchen");
  EXPECT_FALSE(config->discovery);
  EXPECT_EQ(config->discovery_prefix, "ha");
  EXPECT_EQ(config->address, "C0:12:34:AB:CD:EF");
  EXPECT_EQ(config->socket, "@vornd");
  EXPECT_EQ(config->state_minutes, 5);
  // The key counts KiB while the setting counts bytes: 512 becomes 524288.
  EXPECT_EQ(config->max_payload_bytes, 512u * 1024);
  EXPECT_EQ(config->queue_limit, 3);
  EXPECT_EQ(config->button_lines, 40);
  EXPECT_EQ(config->cool_minutes, 0);
  // The file pairs a CA file with TLS and a password with a user name, the two combinations
  // CheckConfig refuses when one half is absent.
  EXPECT_TRUE(CheckConfig(*config).has_value());
}

TEST(ConfigFile, KeepsWhatTheFileLeavesOutAndTheLastValueOfAKey) {
  Config base;
  base.host = "given";
  // The third argument supplies the starting values. The host comes through from it untouched, and
  // of the two state_minutes lines the later one wins, so the result is 20 and not 10.
  auto config = ParseConfig("state_minutes = 10\nstate_minutes = 20\n", "test.conf", base);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->host, "given");
  EXPECT_EQ(config->state_minutes, 20);
  EXPECT_EQ(config->base_topic, "vorn");
  EXPECT_TRUE(config->discovery);
  EXPECT_EQ(config->max_payload_bytes, 4u * 1024 * 1024);
}

TEST(ConfigFile, NamesTheLineAndTheFaultOfABadOne) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Comments and blank lines count towards the line number, which is why the third-line fault
  // follows "# c" and an empty line. A number must fill the whole value, so 18x3 is refused and
  // not read as 18. Lower bounds differ by key: queue_limit may be 0, but port and state_minutes
  // may not.
  const Case cases[] = {
      {"host = a\nprot = 1883\n", "test.conf line 2: unknown key \"prot\""},
      {"host broker\n", "test.conf line 1: expected \"key = value\""},
      {"port = 0\n", "test.conf line 1: port: \"0\" is not a whole number from 1 to 65535"},
      {"port = 18x3\n", "test.conf line 1: port: \"18x3\" is not a whole number from 1 to 65535"},
      {"# c\n\ntls = maybe\n", "test.conf line 3: tls: \"maybe\" is neither yes nor no"},
      {"state_minutes = 0\n", "test.conf line 1: state_minutes: \"0\" is not a whole number from 1 to 1440"},
      {"queue_limit = -1\n", "test.conf line 1: queue_limit: \"-1\" is not a whole number from 0 to 1000"},
  };
  for (const Case& c : cases) {
    auto config = ParseConfig(c.text, "test.conf");
    ASSERT_FALSE(config.has_value()) << c.text;
    EXPECT_EQ(config.error().text(), c.error);
  }
}

TEST(ConfigCheck, RefusesSettingsThatCannotStand) {
  struct Case {
    const char* name;
    void (*change)(Config&);
    const char* error_start;
  };
  // Topic settings are refused for the MQTT wildcards # and + and for empty levels, which a
  // leading slash also produces. A printer name is a single topic level, so it may not hold a
  // slash. The lambdas capture nothing, which lets them convert to the plain function pointer in
  // Case.
  const Case cases[] = {
      {"wildcard in the base topic", [](Config& c) { c.base_topic = "vorn/#"; }, "base_topic \"vorn/#\""},
      {"empty level in the base topic", [](Config& c) { c.base_topic = "home//vorn"; }, "base_topic"},
      {"leading slash", [](Config& c) { c.base_topic = "/vorn"; }, "base_topic"},
      {"plus in the prefix", [](Config& c) { c.discovery_prefix = "home+"; }, "discovery_prefix"},
      {"slash in the printer name", [](Config& c) { c.printer_name = "a/b"; }, "printer_name"},
      {"blank in the printer name", [](Config& c) { c.printer_name = "my printer"; }, "printer_name"},
      {"short address", [](Config& c) { c.address = "C0:12:34:AB:CD"; }, "address"},
      {"CA file without TLS", [](Config& c) { c.ca_file = "/ca.pem"; }, "a CA file is given but TLS is off"},
      {"password without user", [](Config& c) { c.password = "x"; }, "a password is given without a user name"},
      {"no host", [](Config& c) { c.host.clear(); }, "no broker host given"},
  };
  for (const Case& c : cases) {
    // A fresh Config for each case keeps one change from hiding behind the fault of the case
    // before.
    Config config;
    c.change(config);
    auto checked = CheckConfig(config);
    ASSERT_FALSE(checked.has_value()) << c.name;
    // Compares only the start of the message, so a case can pin the setting at fault without
    // fixing the rest of the wording.
    EXPECT_TRUE(checked.error().text().starts_with(c.error_start)) << c.name << ": " << checked.error().text();
  }
}

// With no port set, TLS decides between 1883 and 8883, the registered MQTT ports. A port that is
// set wins even with TLS on.
TEST(ConfigCheck, PortDefaultsFollowTls) {
  Config config;
  EXPECT_EQ(EffectivePort(config), 1883);
  config.tls = true;
  EXPECT_EQ(EffectivePort(config), 8883);
  config.port = 9000;
  EXPECT_EQ(EffectivePort(config), 9000);
}

TEST(ConfigFiles, AMissingDefaultFileIsNoFaultButAMissingGivenOneIs) {
  test::ScratchDir dir("vorn_mqtt_config");
  const std::string missing = (dir.path() / "none.conf").string();
  // The flag says whether the file must exist. With false a missing file yields the defaults, seen
  // here as the host localhost; with true the same path is an error carrying the system's reason.
  auto quiet = LoadConfigFile(missing, false);
  ASSERT_TRUE(quiet.has_value());
  EXPECT_EQ(quiet->host, "localhost");
  auto loud = LoadConfigFile(missing, true);
  ASSERT_FALSE(loud.has_value());
  EXPECT_EQ(loud.error().text(), "cannot read " + missing + ": No such file or directory");

  const std::string present = (dir.path() / "mqtt.conf").string();
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(present) << "host = from-file\nport = 1884\n";
  // An optional file that does exist is still read in full: its host and port replace the
  // defaults.
  auto read = LoadConfigFile(present, false);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->host, "from-file");
  EXPECT_EQ(read->port, 1884);
}

TEST(ConfigFiles, APasswordFileGivesItsFirstLineAndAnEmptyOneIsRefused) {
  test::ScratchDir dir("vorn_mqtt_secret");
  const std::string file = (dir.path() / "password").string();
  // The first line ends in CR LF and neither byte may reach the password, while the blank inside
  // it must stay.
  std::ofstream(file) << "pass word\r\nsecond line\n";
  auto password = ReadSecretFile(file);
  ASSERT_TRUE(password.has_value());
  EXPECT_EQ(*password, "pass word");

  // The file is not empty now, but its first line is. The refusal depends on that line and not on
  // the file's size.
  std::ofstream(file, std::ios::trunc) << "\n";
  auto empty = ReadSecretFile(file);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().text(), file + " holds no password on its first line");
}

}  // namespace
}  // namespace vorn::mqtt
