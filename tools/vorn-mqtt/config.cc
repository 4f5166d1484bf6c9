// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-mqtt/config.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <type_traits>

#include "ble/address.h"

namespace vorn::mqtt {
namespace {

// Turns "key = value" text into a Config and checks the result. ParseConfig cuts the text into
// lines, trims them and looks each key up in the table from Keys, whose setter converts the value
// and stores it. Parsing starts from a given base, so sources can be layered, with later ones
// overriding earlier ones. Rules that span several settings are kept apart in CheckConfig, which
// belongs after the last layer, since a single file may be incomplete.
std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Both bounds are inclusive. from_chars reports empty text, a leading + and overflow as errors,
// and the end check refuses trailing characters, so "12x" fails instead of giving 12.
Result<long long> ParseWhole(std::string_view text, long long low, long long high) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return Fail("\"" + std::string(text) + "\" is not a whole number from " + std::to_string(low) +
                " to " + std::to_string(high));
  }
  return value;
}

// Case matters: "Yes" and "1" are refused.
Result<bool> ParseYesNo(std::string_view text) {
  if (text == "yes" || text == "true" || text == "on") return true;
  if (text == "no" || text == "false" || text == "off") return false;
  return Fail("\"" + std::string(text) + "\" is neither yes nor no");
}

using Setter = std::function<Result<void>(Config&, std::string_view)>;

// Makes a setter for one string member. An empty value is accepted, so "username =" clears a name
// that came from the base.
template <class Member>
Setter Text(Member member) {
  return [member](Config& config, std::string_view value) -> Result<void> {
    config.*member = std::string(value);
    return {};
  };
}

template <class Member>
Setter Whole(Member member, long long low, long long high) {
  return [member, low, high](Config& config, std::string_view value) -> Result<void> {
    auto number = ParseWhole(value, low, high);
    if (!number) return std::unexpected(number.error());
    // The cast to the member's own type is unchecked, so low and high must lie within what that
    // type holds.
    config.*member = static_cast<std::remove_reference_t<decltype(config.*member)>>(*number);
    return {};
  };
}

template <class Member>
Setter Flag(Member member) {
  return [member](Config& config, std::string_view value) -> Result<void> {
    auto flag = ParseYesNo(value);
    if (!flag) return std::unexpected(flag.error());
    config.*member = *flag;
    return {};
  };
}

const std::map<std::string, Setter, std::less<>>& Keys() {
  // Built once, on first use. std::less<> lets ParseConfig search by string_view without making a
  // string for each lookup.
  static const std::map<std::string, Setter, std::less<>> keys{
      {"host", Text(&Config::host)},
      {"port",
       [](Config& config, std::string_view value) -> Result<void> {
         auto number = ParseWhole(value, 1, 65535);
         if (!number) return std::unexpected(number.error());
         // Giving a port, even the usual one, fixes it: EffectivePort then no longer follows tls.
         config.port = static_cast<int>(*number);
         return {};
       }},
      {"tls", Flag(&Config::tls)},
      {"ca_file", Text(&Config::ca_file)},
      {"username", Text(&Config::username)},
      {"password", Text(&Config::password)},
      {"client_id", Text(&Config::client_id)},
      {"keepalive", Whole(&Config::keepalive_seconds, 5, 3600)},
      {"base_topic", Text(&Config::base_topic)},
      {"printer_name", Text(&Config::printer_name)},
      {"discovery", Flag(&Config::discovery)},
      {"discovery_prefix", Text(&Config::discovery_prefix)},
      {"address",
       [](Config& config, std::string_view value) -> Result<void> {
         // Stored unchecked; CheckConfig parses it later.
         config.address = std::string(value);
         return {};
       }},
      {"socket", Text(&Config::socket)},
      {"state_minutes", Whole(&Config::state_minutes, 1, 24 * 60)},
      {"max_payload_kib",
       [](Config& config, std::string_view value) -> Result<void> {
         auto number = ParseWhole(value, 1, 256 * 1024);
         if (!number) return std::unexpected(number.error());
         // Given in KiB and kept in bytes: 64 becomes 65536, and the upper limit of 262144 comes
         // to 256 MiB. The cast comes first so the product is computed as size_t.
         config.max_payload_bytes = static_cast<std::size_t>(*number) * 1024;
         return {};
       }},
      {"queue_limit", Whole(&Config::queue_limit, 0, 1000)},
      {"button_lines", Whole(&Config::button_lines, 1, 65535)},
      {"cool_minutes", Whole(&Config::cool_minutes, 0, 120)},
  };
  return keys;
}

// A topic of one or more levels, each a topic word.
bool IsTopicPath(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = text.find('/', start);
    // At the last level slash is npos, which as a length means the rest of the text.
    // "home/printer" is checked as "home" and then, from 5, as "printer". A leading, trailing or
    // doubled slash yields an empty level, which IsTopicWord refuses.
    if (!IsTopicWord(text.substr(start, slash == std::string_view::npos ? slash : slash - start))) {
      return false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

int EffectivePort(const Config& config) { return config.port.value_or(config.tls ? 8883 : 1883); }

bool IsTopicWord(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    // The cast matters: isalnum is undefined for negative values, which bytes above 127 have where
    // char is signed. MQTT's wildcards + and # fail here as well.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  }
  return true;
}

Result<Config> ParseConfig(std::string_view text, std::string_view origin, Config base) {
  Config config = std::move(base);
  std::size_t number = 0;
  while (!text.empty()) {
    // Blank and comment lines count too, so the number in an error matches the one an editor
    // shows.
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // line is a view of the underlying characters, so moving text past it leaves it intact.
    // Without a newline the rest is consumed, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    line = Trim(line);
    // A # starts a comment at the beginning of a line alone; later in a line it is part of the
    // value.
    if (line.empty() || line.front() == '#') continue;
    const std::string where = std::string(origin) + " line " + std::to_string(number);
    // Splits at the first =, so a value may itself contain one: "client_id = a=b" stores "a=b".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return Fail(where + ": expected \"key = value\"");
    }
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));
    const auto setter = Keys().find(key);
    if (setter == Keys().end()) return Fail(where + ": unknown key \"" + std::string(key) + "\"");
    // A key given twice takes its last value. The first bad line ends parsing, and the caller gets
    // the error instead of a partly filled Config.
    if (auto set = setter->second(config, value); !set) {
      return Fail(set.error().Wrap(where + ": " + std::string(key)));
    }
  }
  return config;
}

Result<Config> LoadConfigFile(const std::string& path, bool required, Config base) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // Saved at once, before the string building below can change errno.
    const int error = errno;
    // Just a missing file is forgiven, and then the base comes back unchanged; a file that exists
    // but cannot be opened is an error even when optional.
    if (error == ENOENT && !required) return base;
    return Fail("cannot read " + path + ": " + std::strerror(error));
  }
  std::ostringstream content;
  content << file.rdbuf();
  // Tests the file and not content: inserting an empty file's buffer sets content's failbit, yet
  // an empty file is valid.
  if (file.bad()) return Fail("cannot read " + path);
  return ParseConfig(content.str(), path, std::move(base));
}

Result<std::string> ReadSecretFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Fail("cannot read " + path + ": " + std::strerror(errno));
  std::string line;
  std::getline(file, line);
  // getline removes the \n, so a file with Windows line ends leaves a \r that would become part of
  // the password. Spaces are kept, unlike in ParseConfig.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return Fail(path + " holds no password on its first line");
  return line;
}

Result<void> CheckConfig(const Config& config) {
  if (config.host.empty()) return Fail("no broker host given");
  if (!IsTopicPath(config.base_topic)) {
    return Fail("base_topic \"" + config.base_topic +
                "\" must be levels of letters, digits, _ and - separated by /");
  }
  if (!IsTopicPath(config.discovery_prefix)) {
    return Fail("discovery_prefix \"" + config.discovery_prefix +
                "\" must be levels of letters, digits, _ and - separated by /");
  }
  // An empty printer_name passes and counts as not given.
  if (!config.printer_name.empty() && !IsTopicWord(config.printer_name)) {
    return Fail("printer_name \"" + config.printer_name +
                "\" may hold only letters, digits, _ and -");
  }
  if (config.address && !ble::Address::Parse(*config.address)) {
    return Fail("address \"" + *config.address +
                "\" is not a Bluetooth address (six pairs of hex digits, such as "
                "C0:00:00:00:01:02)");
  }
  // The reverse is allowed: TLS without a CA file passes.
  if (!config.ca_file.empty() && !config.tls) {
    return Fail("a CA file is given but TLS is off (tls = yes, or --tls)");
  }
  // A user name without a password passes.
  if (!config.password.empty() && config.username.empty()) {
    return Fail("a password is given without a user name");
  }
  return {};
}

}  // namespace vorn::mqtt
