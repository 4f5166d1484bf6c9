// SPDX-License-Identifier: Apache-2.0
#pragma once
// The bridge's settings: the broker and how to reach it, the topics, the printer, and
// the bounds on what it takes. They come from the configuration file
// (/etc/vorn/mqtt.conf), one "key = value" a line, and the command line overrides them.
// The password comes only from that file or from a file named on the command line, so
// that it never stands in a process list.
//
// Threading: pure functions; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace vorn::mqtt {

inline constexpr const char* kDefaultConfigPath = "/etc/vorn/mqtt.conf";

struct Config {
  // The broker.
  std::string host = "localhost";
  std::optional<int> port;  // absent: 1883, or 8883 with TLS
  bool tls = false;
  std::string ca_file;  // with TLS; empty: the system's certificate store
  std::string username;
  std::string password;
  std::string client_id;  // empty: "vorn-mqtt-" and the printer id
  int keepalive_seconds = 60;

  // The topics: BASE/ID/..., and Home Assistant's discovery under PREFIX/.
  std::string base_topic = "vorn";
  std::string printer_name;  // the ID when given; else the address without colons
  bool discovery = true;
  std::string discovery_prefix = "homeassistant";

  // The printer and vornd.
  std::optional<std::string> address;  // absent: the first printer that vornd finds
  std::string socket;                  // empty: vornctl's rule for vornd's socket
  int state_minutes = 30;              // the state is read this often, and after each job
  std::size_t max_payload_bytes = 4 * 1024 * 1024;
  int queue_limit = 16;   // requests waiting behind the one at the printer
  int button_lines = 120;  // what the eject and retract buttons move
  int cool_minutes = 10;   // how long a print waits for an overheated printer; 0: not at all
};

// The port that is used: the one given, else MQTT's default for plain or TLS.
int EffectivePort(const Config& config);

// Reads `text` (a configuration file's content) over `base`. `origin` names the file
// in errors: "/etc/vorn/mqtt.conf line 4: unknown key \"prot\"".
Result<Config> ParseConfig(std::string_view text, std::string_view origin, Config base = {});

// Reads the file at `path` over `base`. A missing file is an error only when `required`.
Result<Config> LoadConfigFile(const std::string& path, bool required, Config base = {});

// The first line of the file at `path`, without its line end: a password file.
Result<std::string> ReadSecretFile(const std::string& path);

// Checks what the file and the options cannot check one by one: topics that MQTT and
// Home Assistant accept, a certificate file only with TLS, a user for a password.
Result<void> CheckConfig(const Config& config);

// Whether `text` may stand as one level of a topic, and in Home Assistant's discovery
// topic and unique ids: letters, digits, "_" and "-".
bool IsTopicWord(std::string_view text);

}  // namespace vorn::mqtt
