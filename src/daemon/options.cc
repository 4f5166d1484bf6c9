// SPDX-License-Identifier: Apache-2.0
#include "daemon/options.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include "common/error.h"

namespace vorn::daemon {
namespace {

// Stores a value into the options, or says why it cannot.
using Setter = Result<void> (*)(Options&, std::string_view);

// One row drives both the parser and the usage text. The default here is only text to show; the
// value in force is the member initialiser in Options, so the two must be changed together.
struct OptionDefinition {
  std::string_view name;
  std::string_view type;  // as the usage text shows it
  std::string_view usage;
  std::string_view default_value;  // quoted in the usage text when a string
  Setter set;
};

// Takes decimal digits and nothing else: the unsigned from_chars accepts no sign or leading space,
// and the check on where it stopped refuses trailing text, so "12x" is a parse error.
Result<std::uint64_t> ParseCount(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) return Fail("value out of range");
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return Fail("parse error");
  }
  return value;
}

// A whole number and a unit: "10s", "1500ms", "2m".
Result<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  // Splits the text after its leading digits. "1500ms" gives 1500 and "ms"; "1.5s" gives 1 and
  // ".5s", which matches no unit; "s" leaves no digits, which ParseCount refuses.
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  auto amount = ParseCount(text.substr(0, digits));
  if (!amount) return Fail("parse error");
  const std::string_view unit = text.substr(digits);
  std::uint64_t per_unit;
  if (unit == "ms") {
    per_unit = 1;
  } else if (unit == "s") {
    per_unit = 1000;
  } else if (unit == "m") {
    per_unit = 60 * 1000;
  } else if (unit == "h") {
    per_unit = 60 * 60 * 1000;
  } else {
    return Fail("parse error (a whole number and ms, s, m or h, as in 10s)");
  }
  constexpr std::uint64_t kMost = std::numeric_limits<std::int64_t>::max() / 1000;
  // Dividing the limit instead of multiplying the amount keeps the test itself from overflowing.
  // For hours the largest amount accepted is 9223372036854775 / 3600000 = 2562047788. The limit
  // also leaves room for the result times 1000 in an int64.
  if (*amount > kMost / per_unit) return Fail("value out of range");
  return std::chrono::milliseconds(static_cast<std::int64_t>(*amount * per_unit));
}

Result<void> SetSocket(Options& options, std::string_view value) {
  options.socket = std::string(value);
  return {};
}

Result<void> SetGroup(Options& options, std::string_view value) {
  options.group = std::string(value);
  return {};
}

Result<void> SetMaxConnections(Options& options, std::string_view value) {
  auto count = ParseCount(value);
  if (!count) return Fail(count.error());
  if (*count < 1) return Fail("must be at least 1");
  options.max_connections = static_cast<std::size_t>(*count);
  return {};
}

Result<void> SetLineTimeout(Options& options, std::string_view value) {
  auto timeout = ParseDuration(value);
  if (!timeout) return Fail(timeout.error());
  // Refuses a zero with any unit, such as "0s".
  if (timeout->count() < 1) return Fail("must be at least 1ms");
  options.line_timeout = *timeout;
  return {};
}

Result<void> SetMaxQueuedMiB(Options& options, std::string_view value) {
  auto mib = ParseCount(value);
  if (!mib) return Fail(mib.error());
  if (*mib < 1) return Fail("must be at least 1");
  // Checked before the shift, which would silently lose the high bits of a larger count. A value
  // of 64 becomes 64 << 20 = 67108864 bytes.
  if (*mib > (std::numeric_limits<std::size_t>::max() >> 20)) return Fail("value out of range");
  options.max_queued_bytes = static_cast<std::size_t>(*mib) << 20;
  return {};
}

// In name order, which is also the order of the usage text.
constexpr std::array<OptionDefinition, 5> kOptionDefinitions = {{
    {"group", "string", "Group name to own the socket", "vorn", SetGroup},
    {"line-timeout", "duration",
     "Longest a request line may stay unfinished before its connection is closed", "10s",
     SetLineTimeout},
    {"max-connections", "int",
     "Most client connections served at once; connections over it are closed at once", "1024",
     SetMaxConnections},
    {"max-queued-mib", "int",
     "Most memory in MiB that requests waiting for the printer may hold; over it a printer "
     "request fails with \"daemon busy\"",
     "64", SetMaxQueuedMiB},
    {"socket", "string", "Unix socket path (default: auto-detect)", "", SetSocket},
}};

// Exact match on the name without its dashes; null for an unknown one, which the caller may still
// take as a request for help.
const OptionDefinition* FindOption(std::string_view name) {
  for (const auto& definition : kOptionDefinitions) {
    if (definition.name == name) return &definition;
  }
  return nullptr;
}

// Options set before the error are not carried over: the result holds the defaults beside the
// error text.
ParsedOptions BadOption(std::string error) {
  ParsedOptions parsed;
  parsed.outcome = ParseOutcome::kBadOption;
  parsed.error = std::move(error);
  return parsed;
}

}  // namespace

// Applies options from left to right, so a repeated one keeps its last value, and the first error
// or help request ends the parse.
ParsedOptions ParseOptions(std::span<const std::string_view> args) {
  ParsedOptions parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "-" or an empty argument counts as an operand and ends the options too.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the options
    }
    std::string_view name = arg.substr(dashes);
    // Catches forms such as "---socket" and "-=x", which have no usable name after one or two
    // dashes.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return BadOption("bad flag syntax: " + std::string(arg));
    }
    std::optional<std::string_view> value;
    // Only the first '=' splits, so "-socket=/run/a=b" gives the value "/run/a=b". With "-group="
    // the value is present but empty, and the next argument is not consumed.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const OptionDefinition* definition = FindOption(name);
    if (definition == nullptr) {
      if (name == "h" || name == "help") {
        parsed.outcome = ParseOutcome::kHelp;
        return parsed;
      }
      return BadOption("flag provided but not defined: -" + std::string(name));
    }
    if (!value) {
      if (i + 1 == args.size()) return BadOption("flag needs an argument: -" + std::string(name));
      // The next argument is the value whatever it looks like: "-group -socket" sets the group to
      // "-socket". Advancing the index keeps it from being read again as an option.
      value = args[++i];
    }
    if (auto set = definition->set(parsed.options, *value); !set) {
      return BadOption("invalid value \"" + std::string(*value) + "\" for flag -" +
                       std::string(name) + ": " + set.error().text());
    }
  }
  return parsed;
}

std::string UsageText(std::string_view program) {
  std::string text = "Usage of ";
  text += program;
  text += ":\n";
  for (const auto& definition : kOptionDefinitions) {
    text += "  -";
    text += definition.name;
    text += ' ';
    text += definition.type;
    text += "\n    \t";
    text += definition.usage;
    // An empty default leaves the whole clause out, as for the socket path. Otherwise strings show
    // as (default "vorn") and other types bare, as (default 10s).
    if (!definition.default_value.empty()) {
      const bool quoted = definition.type == "string";
      text += " (default ";
      if (quoted) text += '"';
      text += definition.default_value;
      if (quoted) text += '"';
      text += ')';
    }
    text += '\n';
  }
  return text;
}

}  // namespace vorn::daemon
